/* The entry points of tovi's modules, each the one export of its shared
** object. A host that links tovi in statically registers them, e.g. in
** package.preload["tovi"] and package.preload["tovi.string"]. */
#ifndef TOVI_H
#define TOVI_H

/* The release, written here alone: CMake, the rockspec, the Debian
** changelog and tovi.string's _VERSION read it (tests/version_test.sh
** checks that they agree). */
#define TOVI_VERSION "0.1.0"

struct lua_State;

/* What a module exports: its luaopen_ function alone, with C linkage, whatever
** the language of the Lua it is built for, visible from a module built
** with hidden visibility. */
#if defined(__GNUC__)
#define TOVI_EXPORT __attribute__((visibility("default")))
#else
#define TOVI_EXPORT
#endif
#ifdef __cplusplus
#define TOVI_API extern "C" TOVI_EXPORT
#else
#define TOVI_API extern TOVI_EXPORT
#endif

TOVI_API int luaopen_tovi(struct lua_State *L);

/* tovi.string, the string-library operations; it opens tovi through
** require, so register both. */
TOVI_API int luaopen_tovi_string(struct lua_State *L);

#endif

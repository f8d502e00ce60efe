/* tovi's one exported function. A host that links tovi in statically
** registers it, e.g. in package.preload["tovi"] or with luaL_requiref. */
#ifndef TOVI_H
#define TOVI_H

struct lua_State;

/* What the module exports: luaopen_tovi alone, with C linkage, whatever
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

#endif

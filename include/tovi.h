/* For hosts that link tovi in statically: register luaopen_tovi, e.g. in
** package.preload["tovi"] or with luaL_requiref. */
#ifndef TOVI_H
#define TOVI_H

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif
int luaopen_tovi(struct lua_State *L);
#ifdef __cplusplus
}
#endif

#endif

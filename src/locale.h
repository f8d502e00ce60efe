/*
** Whether the locale that regcomp reads (LC_CTYPE and LC_COLLATE) is
** still the one a cache of compiled patterns, or a pattern's literal
** shortcuts, were made in.
*/
#ifndef TOVI_LOCALE_H
#define TOVI_LOCALE_H

#include <locale.h>

/* Long enough for any single category's name seen in practice; a longer
** one is never taken as the same. */
#define LOCALE_NAME_MAX 64

/* The locale a cache was filled in. Zeroed, it names none. */
struct LocaleKey {
  int known;   /* the names below are set */
  int counter; /* glibc's count of locale changes when they were read */
  char ctype[LOCALE_NAME_MAX];
  char collate[LOCALE_NAME_MAX];
};

/* What locale_check finds. */
enum LocaleState {
  LOCALE_SAME,    /* the locale in force is the one k names */
  LOCALE_CHANGED, /* another: k now names it */
  LOCALE_PRIVATE  /* a thread's own locale (uselocale), or a name too long
                  ** to keep: nothing compiled now can be reused later */
};

LocaleState locale_check(LocaleKey *k);

/* Whether the locale in force is still the one k names, without changing
** what k names: false under a thread's own locale, or for a zeroed k. */
bool locale_same(LocaleKey *k);

/* Whether a and b name one locale: both known, the same names. */
bool locale_equal(const LocaleKey *a, const LocaleKey *b);

/* glibc's count of locale changes, for gettext's catalogue cache; absent
** (null) on other C libraries. */
extern "C" int _nl_msg_cat_cntr __attribute__((weak, visibility("default")));

/* locale_same, where glibc's count has moved or is absent. */
bool locale_same_named(LocaleKey *k);

/* locale_same for the searches of a call that began with locale_same
** true. A script's function called between them can have moved either
** the global locale or the thread's own (a host's uselocale, LuaJIT's
** FFI), so both are asked again. Inline: every search asks, and the
** common case is two loads and a call of the C library's. */
static inline bool locale_still(LocaleKey *k) {
  if (uselocale(static_cast<locale_t>(0)) != LC_GLOBAL_LOCALE) return false;
  if (k->known && &_nl_msg_cat_cntr != nullptr && _nl_msg_cat_cntr == k->counter) return true;
  return locale_same_named(k);
}

#endif

/*
** The locale check a string pattern's cache makes on every call. On glibc
** a counter that every successful setlocale increments answers the common
** case, an unchanged locale, with one load; elsewhere, and whenever the
** counter moved, the two categories' names are read and compared.
*/
#include "locale.h"

#include <locale.h>
#include <string.h>

/* Copy name into to; false when it does not fit. */
static bool locale_copy(char *to, const char *name) {
  size_t n = strlen(name);
  if (n >= LOCALE_NAME_MAX) return false;
  memcpy(to, name, n + 1);
  return true;
}

/* Whether the global locale in force is the one k names; counter is
** glibc's count now. A match found by name refreshes k's count. */
static bool locale_unchanged(LocaleKey *k, bool counted, int counter) {
  if (!k->known) return false;
  if (counted && counter == k->counter) return true;
  const char *ctype = setlocale(LC_CTYPE, nullptr);
  const char *collate = setlocale(LC_COLLATE, nullptr);
  if (ctype == nullptr || collate == nullptr || strcmp(ctype, k->ctype) != 0 || strcmp(collate, k->collate) != 0)
    return false;
  k->counter = counter; /* another category changed: still the same */
  return true;
}

LocaleState locale_check(LocaleKey *k) {
  if (uselocale(static_cast<locale_t>(0)) != LC_GLOBAL_LOCALE) return LOCALE_PRIVATE;
  bool counted = &_nl_msg_cat_cntr != nullptr;
  int counter = counted ? _nl_msg_cat_cntr : 0;
  if (locale_unchanged(k, counted, counter)) return LOCALE_SAME;
  const char *ctype = setlocale(LC_CTYPE, nullptr);
  const char *collate = setlocale(LC_COLLATE, nullptr);
  if (ctype == nullptr || collate == nullptr) return LOCALE_PRIVATE;
  k->known = locale_copy(k->ctype, ctype) && locale_copy(k->collate, collate);
  k->counter = counter;
  return k->known ? LOCALE_CHANGED : LOCALE_PRIVATE;
}

bool locale_same_named(LocaleKey *k) {
  bool counted = &_nl_msg_cat_cntr != nullptr;
  return locale_unchanged(k, counted, counted ? _nl_msg_cat_cntr : 0);
}

bool locale_equal(const LocaleKey *a, const LocaleKey *b) {
  return a->known && b->known && strcmp(a->ctype, b->ctype) == 0 && strcmp(a->collate, b->collate) == 0;
}

bool locale_same(LocaleKey *k) { return locale_still(k); }

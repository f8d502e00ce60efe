/*
** The locale check a string pattern's cache makes on every call. On glibc
** a counter that every successful setlocale increments answers the common
** case, an unchanged locale, with one load; elsewhere, and whenever the
** counter moved, the two categories' names are read and compared.
*/
#include "locale.h"

#include <locale.h>
#include <string.h>

/* glibc's, for gettext's catalogue cache; absent (null) on other C
** libraries. */
extern "C" int _nl_msg_cat_cntr __attribute__((weak, visibility("default")));

/* Copy name into to; false when it does not fit. */
static bool locale_copy(char *to, const char *name) {
  size_t n = strlen(name);
  if (n >= LOCALE_NAME_MAX) return false;
  memcpy(to, name, n + 1);
  return true;
}

LocaleState locale_check(LocaleKey *k) {
  if (uselocale(static_cast<locale_t>(0)) != LC_GLOBAL_LOCALE) return LOCALE_PRIVATE;
  bool counted = &_nl_msg_cat_cntr != nullptr;
  int counter = counted ? _nl_msg_cat_cntr : 0;
  if (k->known && counted && counter == k->counter) return LOCALE_SAME;
  const char *ctype = setlocale(LC_CTYPE, nullptr);
  const char *collate = setlocale(LC_COLLATE, nullptr);
  if (ctype == nullptr || collate == nullptr) return LOCALE_PRIVATE;
  if (k->known && strcmp(ctype, k->ctype) == 0 && strcmp(collate, k->collate) == 0) {
    k->counter = counter; /* another category changed: still the same */
    return LOCALE_SAME;
  }
  k->known = locale_copy(k->ctype, ctype) && locale_copy(k->collate, collate);
  k->counter = counter;
  return k->known ? LOCALE_CHANGED : LOCALE_PRIVATE;
}

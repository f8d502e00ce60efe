/*
** The locale's quirks, from the C library's own tables: its case
** mappings.
*/
#include "quirks.h"

#include <ctype.h>
#include <stdlib.h>
#include <wctype.h>

bool quirks_case_beyond(void) {
  for (int c = 'A'; c <= 'z'; c++) {
    if (!isalpha(c) || c > 0x7F) continue;
    if (toupper(c) > 0x7F || tolower(c) > 0x7F) return true;
    if (MB_CUR_MAX > 1 && (towupper(static_cast<wint_t>(c)) > 0x7F || towlower(static_cast<wint_t>(c)) > 0x7F))
      return true;
  }
  return false;
}


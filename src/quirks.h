/*
** What the locale in force does that reading a pattern's atoms byte by
** byte misses, asked of the C library: case partners of ASCII letters
** beyond ASCII (Turkish and Azeri "i"). No Lua call, no allocation.
*/
#ifndef TOVI_QUIRKS_H
#define TOVI_QUIRKS_H

#include <stddef.h>

/* Whether an ASCII letter's upper or lower case is a character beyond
** ASCII. */
bool quirks_case_beyond(void);

#endif

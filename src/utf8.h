/*
** UTF-8 as glibc's mbrtowc decodes it: a character is the shortest form of
** a code point up to U+10FFFF that is not a surrogate; any other byte is
** one that does not decode. No Lua call, no allocation.
*/
#ifndef TOVI_UTF8_H
#define TOVI_UTF8_H

#include <stddef.h>

/* The length of the character at p, before end (1 for ASCII), or 0 where
** the bytes there do not decode (a stray, overlong, surrogate or too high
** sequence, or one cut short by end). */
static inline size_t utf8_length(const unsigned char *p, const unsigned char *end) {
  unsigned c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F; /* not a surrogate */
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F; /* not past U+10FFFF */
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < n || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

/* The first byte at or after at, before end, where the text does not
** decode, or end; at must begin a character or be ASCII. */
const char *utf8_broken(const char *at, const char *end);

/*
** Under REG_ICASE glibc's regexec reads UTF-8 text as each character's
** upper case (towupper), and where that is longer or shorter in bytes its
** answers after it are not the text's (ɐ, whose upper case is three bytes,
** hides an "error" after it; ſ and ı are S and I). Text whose characters
** keep their length is read byte for byte as it stands: an ASCII byte is
** then never part of a character beyond ASCII. The table of which
** characters keep it, asked of towupper in the locale in force: a bit for
** each two-byte character, and one for each 64 three-byte characters
** that share their first two bytes, set where all of them do (the others
** and four-byte characters are asked about where they are met); then one
** for each first byte of two or three whose characters all keep it (not
** E0 or ED, whose second byte has a narrower range), for a quick pass.
*/
#define UTF8_CASE_TWO 240
#define UTF8_CASE_LEAD (UTF8_CASE_TWO + 128)
#define UTF8_CASE_SIZE (UTF8_CASE_LEAD + 32)
void utf8_case_table(unsigned char table[UTF8_CASE_SIZE]);

/* The first byte at or after at, before end, that begins a character
** which does not keep its length in upper case, or does not decode; or
** end. */
const char *utf8_case_stop(const char *at, const char *end, const unsigned char *table);

/* The characters beyond ASCII from at, before end: the first that
** utf8_case_stop stops at, with *stopped true, or the first ASCII byte
** (or end) after them, with *stopped false. */
const char *utf8_case_run(const char *at, const char *end, const unsigned char *table, bool *stopped);

#endif

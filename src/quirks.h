/*
** What the locale in force does that reading a pattern's atoms byte by
** byte misses, asked of the C library: case partners of ASCII letters
** beyond ASCII (Turkish and Azeri "i"), and collating elements of more
** than one byte (glibc's "l·" in en_US, every character of a multibyte
** collation). No Lua call, no allocation.
*/
#ifndef TOVI_QUIRKS_H
#define TOVI_QUIRKS_H

#include <stddef.h>

/* Whether an ASCII letter's upper or lower case is a character beyond
** ASCII. */
bool quirks_case_beyond(void);

/* The bytes that begin a collating element of more than one byte, into
** starts (1 for each): whether there is any. */
bool quirks_element_starts(unsigned char starts[256]);

/* The elements of more than one byte that begin with byte b, each of
** room bytes or fewer, into seq (each as its length, then its bytes, the
** first b, one after another in len bytes): how many, or -1 where they
** cannot be listed (a range of them, or more than fit). */
int quirks_elements(unsigned char b, unsigned char *seq, size_t len);

/* A set atom as quirks_atom_bails asks about it: its text, its flags,
** and whether the locale is UTF-8. */
struct QuirksAtom {
  const char *text;
  int cflags;
  bool utf8;
};

/* The bytes of bits, the set atom matches alone,
** where the atom's answer at the byte differs once a collating element
** begins there (the element matched whole, or not matched where the byte
** is), into bail, by asking regexec about each element the collation
** lists; starts are quirks_element_starts's. In UTF-8 (utf8), where the
** byte is a member and the element goes on beyond ASCII, the reader of
** the byte stops at the next byte anyway, and the byte is not marked.
** False when the atom does not compile. */
bool quirks_atom_bails(const QuirksAtom *atom, const unsigned char starts[256], const unsigned char bits[32],
                       unsigned char bail[32]);

#endif

/*
** The bytes one atom of a pattern matches, as the C library says: the
** atom alone is compiled with the pattern's flags in the locale in force,
** and regexec is asked about every byte. Ranges, classes and case folding
** are then the locale's own, exactly. No Lua call, no allocation of Lua's.
*/
#ifndef TOVI_BYTESET_H
#define TOVI_BYTESET_H

/* The set of the atom whose text is atom (a byte escaped where special, a
** bracket expression, "." ...), under cflags, into bits (bit c of byte
** c >> 3 for byte c): of the bytes below 0x80 only when ascii, of all
** otherwise. With alone, each byte is asked about in a subject of its
** own: where glibc's answer at one byte can move what it finds at the
** next (REG_ICASE where "i" folds beyond ASCII, a collating element of
** two bytes). False when the C library refused the atom or answered other
** than yes or no; bits are then not meaningful. */
bool byteset_ask(const char *atom, int cflags, bool ascii, unsigned char bits[32], bool alone = false);

/* The text of an atom of the one byte c, into buf: c, escaped when it is
** special. */
void byteset_text(char c, char buf[3]);

/* Whether byte c is in bits. */
static inline bool byteset_has(const unsigned char bits[32], unsigned c) { return (bits[c >> 3] >> (c & 7)) & 1u; }

#endif

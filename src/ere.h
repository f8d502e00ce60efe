/*
** Reading POSIX extended expression text into a small syntax tree, as
** regcomp reads it under the flags and locale in force: the one reader of
** pattern text, which the literal analysis and the footprint estimate read
** instead of the text. It allocates nothing and calls no Lua function; the
** tree lives in a block its caller owns. Wherever it cannot be sure what
** regcomp makes of the text it says so, and nothing is read from it.
*/
#ifndef TOVI_ERE_H
#define TOVI_ERE_H

#include <stddef.h>

/* The characters POSIX makes special in an extended expression: escaped
** with a backslash, each stands for itself under every C library. */
#define ERE_SPECIAL ".[\\()*+?{|^$"

/* What a node is. */
enum EreKind {
  ERE_CHAR,    /* one character, its bytes at text[pos, pos + len) */
  ERE_ANY,     /* "." */
  ERE_SET,     /* a bracket expression, text[pos, pos + len) */
  ERE_OTHER,   /* an atom this reading leaves uninterpreted: a GNU escape
               ** ("\w", "\<", "\b", ...), "]" or "}" */
  ERE_BOL,     /* "^" */
  ERE_EOL,     /* "$" */
  ERE_BACKREF, /* "\1" to "\9", its number in min */
  ERE_CAT,     /* its children one after another; none: the empty string */
  ERE_ALT,     /* its children as alternatives */
  ERE_GROUP,   /* its one child, parenthesised: a subexpression */
  ERE_REPEAT   /* its one child, min to max times */
};

/* Flags of a node. */
#define ERE_SET_NEGATED 0x01   /* "[^" */
#define ERE_SET_RANGE 0x02     /* holds a range */
#define ERE_SET_CLASS 0x04     /* holds a "[:class:]" */
#define ERE_SET_COLL 0x08      /* holds a "[.x.]" or "[=x=]" */
#define ERE_SET_WIDE 0x10      /* holds a character of more than one byte */
#define ERE_REPEAT_BRACE 0x20  /* an interval, "{m,n}", not "*", "+" or "?" */

/* An unbounded max. */
#define ERE_INF 0xFFFF

/* What a node holds: its kind and flags, its text, its bounds (REPEAT),
** and its first child and next sibling (-1: none). */
struct EreNode {
  unsigned char kind, flags;
  unsigned short pos, len;
  unsigned short min, max;
  short first, next;
};

/* How the locale in force makes characters of bytes. */
enum EreEncoding {
  ERE_BYTES,    /* a character a byte */
  ERE_UTF8,     /* UTF-8 (musl's one multibyte encoding) */
  ERE_MULTIBYTE /* another multibyte encoding */
};

/* The tree: root is its top node, or -1 when the text was not understood;
** nodes[0..count) hold it; encoding is the one it was read in. */
struct EreTree {
  int root, count, room;
  unsigned char encoding;
  EreNode *nodes;
};

/* Nodes a pattern of len bytes may need; a tree given fewer says "not
** understood" for a pattern that would need more. */
size_t ere_room(size_t len);

/* Read source under cflags into t, whose nodes and room the caller set.
** Returns t->root. */
int ere_read(EreTree *t, const char *source, int cflags);

#endif

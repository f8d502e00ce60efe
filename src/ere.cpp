/*
** The reader of extended expression text. It reads as glibc's regcomp
** does, and narrowly: a construct whose meaning depends on more than this
** reading knows (a range's order outside the C locale, a collating element
** of more than one character, a C library's own extension elsewhere) makes
** the whole text "not understood" rather than a guess.
*/
#include "ere.h"

#include <sys/types.h>
#include <langinfo.h>
#include <locale.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "libc.h"

/* glibc's RE_DUP_MAX, the largest count an interval may give. */
#define ERE_DUP_MAX 0x7fff
/* Groups nested deeper, or quantifiers stacked higher, are not read. */
#define ERE_DEPTH_MAX 64
#define ERE_STACK_MAX 8

/* The text being read, where the reading stands, and how the locale and
** the flags read it. */
struct Reader {
  EreTree *t;
  const char *s;
  size_t n, i;
  bool utf8;      /* characters of more than one byte, in UTF-8 */
  bool newline;   /* REG_NEWLINE */
  bool ok;
  int depth;      /* groups open */
  int opened;     /* groups opened so far: the next one's number */
  unsigned done;  /* the groups a back-reference may name here, as glibc
                  ** counts them: closed, and not in another alternative */
};

size_t ere_room(size_t len) {
  size_t room = 3 * len + 4;
  return room > 0x7fff ? 0x7fff : room;
}

/* A new node of kind, or -1 when the tree is full (the text is then not
** understood). */
static int ere_node(Reader *r, int kind, size_t pos, size_t len) {
  EreTree *t = r->t;
  if (t->count >= t->room) {
    r->ok = false;
    return -1;
  }
  EreNode *x = &t->nodes[t->count];
  memset(x, 0, sizeof *x);
  x->kind = static_cast<unsigned char>(kind);
  x->pos = static_cast<unsigned short>(pos);
  x->len = static_cast<unsigned short>(len);
  x->first = x->next = -1;
  return t->count++;
}

/* Append child to parent's children; last is parent's last child so far. */
static void ere_append(Reader *r, int parent, int *last, int child) {
  if (child < 0) return;
  if (*last < 0) r->t->nodes[parent].first = static_cast<short>(child);
  else r->t->nodes[*last].next = static_cast<short>(child);
  *last = child;
}

/* The length of the character at s[i]: 1, or in UTF-8 its bytes; 0 when
** it does not decode. */
static size_t ere_charlen(const Reader *r, size_t i) {
  unsigned char c = static_cast<unsigned char>(r->s[i]);
  if (c < 0x80 || !r->utf8) return 1;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t k = mbrlen(r->s + i, r->n - i, &st);
  return k == 0 || k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2) ? 0 : k;
}

/* The class names every C library knows. */
static bool ere_class_name(const char *p, size_t len) {
  static const char *const names[] = {"alpha", "upper", "lower", "digit", "xdigit", "space",
                                      "print", "punct", "graph", "cntrl", "blank", "alnum"};
  for (const char *name : names)
    if (strlen(name) == len && memcmp(name, p, len) == 0) return true;
  return false;
}

/* One element of a bracket expression at s[i]: a "[:class:]" (*kind ':'),
** a one-character "[.x.]" or "[=x=]" ('.' or '='), or a character (0),
** its first byte in *c and its length in *clen. Returns where it ends,
** or 0 when it is not understood. */
static size_t ere_element(const Reader *r, size_t i, char *kind, unsigned char *c, size_t *clen) {
  const char *s = r->s;
  *kind = 0;
  if (s[i] == '[' && i + 1 < r->n && (s[i + 1] == ':' || s[i + 1] == '.' || s[i + 1] == '=')) {
    char d = s[i + 1];
    size_t j = i + 2;
    while (j + 1 < r->n && !(s[j] == d && s[j + 1] == ']')) j++;
    if (j + 1 >= r->n) return 0;
    size_t len = j - (i + 2);
    if (d == ':' ? !ere_class_name(s + i + 2, len) : (len == 0 || ere_charlen(r, i + 2) != len)) return 0;
    *kind = d;
    *c = static_cast<unsigned char>(s[i + 2]);
    *clen = len;
    return j + 2;
  }
  *clen = ere_charlen(r, i);
  *c = static_cast<unsigned char>(s[i]);
  return *clen == 0 ? 0 : i + *clen;
}

/* Whether lo-hi is a range every locale takes: the same kind of ASCII
** character (digits, lower or upper case letters) in order, or any two
** bytes in order where a character is a byte and collates as one (C). */
static bool ere_range(unsigned char lo, size_t lolen, unsigned char hi, size_t hilen) {
  if (lolen != 1 || hilen != 1 || lo > hi) return false;
  const char *kinds[] = {"0123456789", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
  for (const char *k : kinds)
    if (memchr(k, lo, strlen(k)) != nullptr && memchr(k, hi, strlen(k)) != nullptr) return true;
  const char *collate = setlocale(LC_COLLATE, nullptr);
  return MB_CUR_MAX == 1 && collate != nullptr && (strcmp(collate, "C") == 0 || strcmp(collate, "POSIX") == 0);
}

/* The bracket expression opening at s[i], as a SET node. */
static int ere_bracket(Reader *r) {
  size_t start = r->i, i = r->i + 1;
  unsigned flags = 0;
  if (i < r->n && r->s[i] == '^') {
    flags |= ERE_SET_NEGATED;
    i++;
  }
  bool first = true;
  for (;;) {
    if (i >= r->n) return r->ok = false, -1;
    if (r->s[i] == ']' && !first) break;
    char kind;
    unsigned char lo;
    size_t lolen, next = ere_element(r, i, &kind, &lo, &lolen);
    if (next == 0) return r->ok = false, -1;
    flags |= kind == ':' ? ERE_SET_CLASS : kind != 0 ? ERE_SET_COLL : lolen > 1 ? ERE_SET_WIDE : 0;
    first = false;
    /* a "-" before "]" is a member; otherwise it makes a range */
    if (next + 1 < r->n && r->s[next] == '-' && r->s[next + 1] != ']') {
      if (kind == ':' || kind == '=') return r->ok = false, -1;
      unsigned char hi;
      size_t hilen, end = ere_element(r, next + 1, &kind, &hi, &hilen);
      if (end == 0 || kind == ':' || kind == '=' || !ere_range(lo, lolen, hi, hilen))
        return r->ok = false, -1;
      flags |= ERE_SET_RANGE | (kind != 0 ? ERE_SET_COLL : 0);
      next = end;
    } else if (r->s[i] == '-' && !(next < r->n && r->s[next] == ']') && i != start + 1 &&
               !(i == start + 2 && (flags & ERE_SET_NEGATED))) {
      return r->ok = false, -1; /* a "-" inside, not making a range */
    }
    i = next;
  }
  int x = ere_node(r, ERE_SET, start, i + 1 - start);
  if (x >= 0) r->t->nodes[x].flags = static_cast<unsigned char>(flags);
  r->i = i + 1;
  return x;
}

static int ere_alt(Reader *r);

/* The group opening at s[i]. */
static int ere_group(Reader *r) {
  size_t start = r->i;
  if (++r->depth > ERE_DEPTH_MAX) return r->ok = false, -1;
  int number = ++r->opened;
  r->i++;
  int x = ere_node(r, ERE_GROUP, start, 0);
  int inner = ere_alt(r);
  if (!r->ok || x < 0) return -1;
  if (r->i >= r->n || r->s[r->i] != ')') return r->ok = false, -1;
  r->i++;
  r->depth--;
  if (number < 32) r->done |= 1u << number;
  r->t->nodes[x].first = static_cast<short>(inner);
  r->t->nodes[x].len = static_cast<unsigned short>(r->i - start);
  return x;
}

/* The escape at s[i]: an escaped special character, a back-reference, or
** a GNU escape left uninterpreted. */
static int ere_escape(Reader *r) {
  size_t i = r->i;
  if (i + 1 >= r->n) return r->ok = false, -1;
  unsigned char d = static_cast<unsigned char>(r->s[i + 1]);
  r->i = i + 2;
  if (d >= '1' && d <= '9') {
    /* a group not closed where it is named is the C library's to refuse;
    ** C libraries other than glibc have their own rules */
#if !LIBC_BACKREF
    return r->ok = false, -1;
#endif
    if (!(r->done & (1u << (d - '0')))) return r->ok = false, -1;
    int x = ere_node(r, ERE_BACKREF, i, 2);
    if (x >= 0) r->t->nodes[x].min = static_cast<unsigned short>(d - '0');
    return x;
  }
  if (d == '0' || d >= 0x80) return r->ok = false, -1;
  if (strchr(ERE_SPECIAL, d) != nullptr) return ere_node(r, ERE_CHAR, i + 1, 1);
#if !LIBC_GNU_ESCAPES
  return r->ok = false, -1; /* GNU's escapes are glibc's */
#endif
  return ere_node(r, ERE_OTHER, i, 2);
}

/* The atom at s[i], or -1 (with r->ok false when it is not understood). */
static int ere_atom(Reader *r) {
  size_t i = r->i;
  unsigned char c = static_cast<unsigned char>(r->s[i]);
  switch (c) {
    case '.': r->i++; return ere_node(r, ERE_ANY, i, 1);
    case '^': r->i++; return ere_node(r, ERE_BOL, i, 1);
    case '$': r->i++; return ere_node(r, ERE_EOL, i, 1);
    case ']': case '}': r->i++; return ere_node(r, ERE_OTHER, i, 1);
    case '[': return ere_bracket(r);
    case '(': return ere_group(r);
    case '\\': return ere_escape(r);
    /* a quantifier with nothing to repeat, and an unmatched ")", are the
    ** C library's to refuse or take as it likes */
    case '*': case '+': case '?': case '{': case ')': return r->ok = false, -1;
    case '\n':
      if (r->newline) return r->ok = false, -1;
      break;
    default:
      break;
  }
  size_t len = ere_charlen(r, i);
  if (len == 0) return r->ok = false, -1;
  r->i += len;
  return ere_node(r, ERE_CHAR, i, len);
}

/* A count of an interval at s[*i], read past; -1 when there is none, -2
** when it is past RE_DUP_MAX. */
static long ere_count(const Reader *r, size_t *i) {
  long v = -1;
  for (; *i < r->n && r->s[*i] >= '0' && r->s[*i] <= '9'; (*i)++) {
    v = (v < 0 ? 0 : v) * 10 + (r->s[*i] - '0');
    if (v > ERE_DUP_MAX) return -2;
  }
  return v;
}

/* The quantifier at s[i], if any, into *min and *max: "*", "+", "?",
** "{m}", "{m,}", "{m,n}" and glibc's "{,n}". Returns 1 when there is one,
** 0 when there is none, -1 when it is not understood. */
static int ere_quantifier(Reader *r, unsigned *min, unsigned *max, bool *brace) {
  if (r->i >= r->n) return 0;
  char c = r->s[r->i];
  *brace = c == '{';
  if (c == '*' || c == '+' || c == '?') {
    *min = c == '+' ? 1 : 0;
    *max = c == '?' ? 1 : ERE_INF;
    r->i++;
    return 1;
  }
  if (c != '{') return 0;
  size_t i = r->i + 1;
  long m = ere_count(r, &i), n = m;
  if (i < r->n && r->s[i] == ',') {
    i++;
    n = ere_count(r, &i);
#if !LIBC_BRACE_NO_MIN
    if (m < 0) return -1;
#endif
    if (m == -1 && n == -1) return -1;
    if (m == -1) m = 0;
    if (n == -1) n = ERE_INF;
  }
  if (m < 0 || n < 0 || i >= r->n || r->s[i] != '}' || (n != ERE_INF && n < m)) return -1;
  *min = static_cast<unsigned>(m);
  *max = static_cast<unsigned>(n);
  r->i = i + 1;
  return 1;
}

/* An atom and the quantifiers after it. */
static int ere_item(Reader *r) {
  int x = ere_atom(r);
  if (x < 0) return -1;
  for (int stacked = 0;; stacked++) {
    unsigned min, max;
    bool brace;
    int q = ere_quantifier(r, &min, &max, &brace);
    if (q < 0) return r->ok = false, -1;
    if (q == 0) return x;
    const EreNode *a = &r->t->nodes[x];
    /* an anchor repeated (GNU's word and buffer anchors too: "\b", "\<",
    ** ...), and quantifiers stacked (glibc's own), are left alone */
    bool anchor = a->kind == ERE_BOL || a->kind == ERE_EOL ||
                  (a->kind == ERE_OTHER && a->len == 2 && strchr("wWsS", r->s[a->pos + 1]) == nullptr);
    if (anchor || stacked >= ERE_STACK_MAX) return r->ok = false, -1;
#if !LIBC_STACKED_REPEATS
    if (stacked > 0) return r->ok = false, -1;
#endif
    int rep = ere_node(r, ERE_REPEAT, r->t->nodes[x].pos, 0);
    if (rep < 0) return -1;
    EreNode *n = &r->t->nodes[rep];
    n->min = static_cast<unsigned short>(min);
    n->max = static_cast<unsigned short>(max);
    n->flags = brace ? ERE_REPEAT_BRACE : 0;
    n->first = static_cast<short>(x);
    x = rep;
  }
}

/* A sequence, up to "|", ")" or the end. */
static int ere_cat(Reader *r) {
  int cat = ere_node(r, ERE_CAT, r->i, 0), last = -1;
  while (r->ok && r->i < r->n && r->s[r->i] != '|' && !(r->s[r->i] == ')' && r->depth > 0)) {
    int x = ere_item(r);
    if (x < 0) break;
    ere_append(r, cat, &last, x);
  }
  return r->ok ? cat : -1;
}

/* Alternatives, up to ")" or the end: a CAT alone when there is no "|".
** Each alternative may name the groups closed before the alternation and
** in itself; after it, those of every alternative. */
static int ere_alt(Reader *r) {
  unsigned before = r->done;
  int first = ere_cat(r);
  if (!r->ok || r->i >= r->n || r->s[r->i] != '|') return first;
  int alt = ere_node(r, ERE_ALT, r->i, 0), last = -1;
  ere_append(r, alt, &last, first);
  while (r->ok && r->i < r->n && r->s[r->i] == '|') {
    r->i++;
    unsigned all = r->done;
    r->done = before;
    ere_append(r, alt, &last, ere_cat(r));
    r->done |= all;
  }
  return r->ok ? alt : -1;
}

int ere_read(EreTree *t, const char *source, int cflags) {
  t->count = 0;
  t->root = -1;
  t->encoding = ERE_BYTES;
#if LIBC_CODESETS
  if (MB_CUR_MAX > 1) t->encoding = strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? ERE_UTF8 : ERE_MULTIBYTE;
#else
  if (MB_CUR_MAX > 1) t->encoding = ERE_UTF8;
#endif
  Reader r = {t, source, strlen(source), 0, t->encoding == ERE_UTF8, (cflags & REG_NEWLINE) != 0, true, 0, 0, 0};
  if (r.n > 0xFFFF) return -1;
  /* other encodings' bytes of 0x80 and above begin characters whose later
  ** bytes may look like anything */
  if (t->encoding == ERE_MULTIBYTE)
    for (size_t i = 0; i < r.n; i++)
      if (static_cast<unsigned char>(source[i]) >= 0x80) return -1;
  int root = ere_alt(&r);
  if (!r.ok || r.i != r.n) return -1;
  t->root = root;
  return root;
}

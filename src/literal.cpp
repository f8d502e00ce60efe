/*
** A pattern's literal shortcuts, read from its syntax tree. The reading is
** deliberately narrow: only what every C library's regcomp reads the same
** way counts as a literal byte (an ordinary character, or one of the
** special characters escaped), and a tree that was not understood gives no
** shortcut rather than a guess. No Lua call happens here.
*/
#include "literal.h"

#include <sys/types.h>
#include <regex.h>
#include <string.h>

#include "byteset.h"
#include "libc.h"
#include "quirks.h"

/* A run of literal bytes that a match must hold one after another; cut
** when it outgrew the room, so that it holds the run's first bytes. */
struct Run {
  size_t len;
  bool cut;
  char b[LIT_PIECE_MAX];
};

static void run_add(Run *r, const char *p, size_t n) {
  if (r->cut) return;
  if (r->len + n > LIT_PIECE_MAX) {
    r->cut = true;
    return;
  }
  memcpy(r->b + r->len, p, n);
  r->len += n;
}

/*
** A whole pattern that is literal alternatives, "GET|POST" or "(a|b|c)",
** or one group of a literal, "(abc)": into lit, true. A plain sequence
** without "|" is left to literal_sequence.
*/
static bool literal_alternation(Literal *lit, const EreTree *t, const char *s) {
  const EreNode *nodes = t->nodes;
  int inner = t->root;
  bool grouped = false;
  const EreNode *root = &nodes[inner];
  if (root->kind == ERE_CAT && root->first >= 0 && nodes[root->first].next < 0 &&
      nodes[root->first].kind == ERE_GROUP) {
    inner = nodes[root->first].first;
    grouped = true;
  }
  int alt = nodes[inner].kind == ERE_ALT ? nodes[inner].first : inner;
  size_t used = 0;
  unsigned nalt = 0;
  for (; alt >= 0; alt = nodes[inner].kind == ERE_ALT ? nodes[alt].next : -1) {
    /* an empty alternative matches anywhere */
    if (nalt == LIT_MAXALT || nodes[alt].kind != ERE_CAT || nodes[alt].first < 0) return false;
    size_t cur = 0;
    for (int x = nodes[alt].first; x >= 0; x = nodes[x].next) {
      if (nodes[x].kind != ERE_CHAR || used + nodes[x].len > LIT_PIECE_MAX) return false;
      memcpy(lit->bytes + used, s + nodes[x].pos, nodes[x].len);
      used += nodes[x].len;
      cur += nodes[x].len;
    }
    lit->off[nalt] = static_cast<unsigned char>(used - cur);
    lit->len[nalt] = static_cast<unsigned char>(cur);
    nalt++;
  }
  if (!grouped && nalt == 1) return false;
  lit->kind = LIT_ALT;
  lit->nalt = static_cast<unsigned char>(nalt);
  return true;
}

/* The runs of a sequence as literal_sequence reads them: the current one,
** the longest so far, the first, and whether the pattern is one run. */
struct Runs {
  Run cur, best, prefix;
  bool opening, pure;
};

/* The current run ends: the first one is what every match begins with. */
static void literal_end_run(Runs *r) {
  if (r->opening) r->prefix = r->cur;
  r->opening = false;
  if (r->cur.len > r->best.len) r->best = r->cur;
  r->cur.len = 0;
  r->cur.cut = false;
}

/* One item of the top-level sequence into r; false when it rules out
** every shortcut. */
static bool literal_item(Runs *r, const EreNode *nodes, int x, const char *s) {
  const EreNode *n = &nodes[x];
  if (n->kind == ERE_CHAR) {
    run_add(&r->cur, s + n->pos, n->len);
    return true;
  }
  r->pure = false;
  const EreNode *c = n->kind == ERE_REPEAT ? &nodes[n->first] : nullptr;
  if (c != nullptr && c->kind == ERE_REPEAT) return false; /* stacked */
  if (c == nullptr || c->kind != ERE_CHAR) {
    literal_end_run(r);
    return true;
  }
  /* A byte repeated at least once ends one run and begins the next; a
  ** longer character repeats whole, so the runs end before it. */
  bool again = n->min >= 1 && c->len == 1;
  if (again) run_add(&r->cur, s + c->pos, 1);
  literal_end_run(r);
  if (again) run_add(&r->cur, s + c->pos, 1);
  return true;
}

/* The runs into lit: one run is the whole pattern, else the first one
** and the longest one. */
static int literal_runs(Literal *lit, const Runs *r, unsigned char anchor) {
  if (r->pure && !r->best.cut && r->best.len > 0) {
    lit->kind = LIT_PURE;
    lit->len[0] = static_cast<unsigned char>(r->best.len);
    memcpy(lit->bytes, r->best.b, r->best.len);
    return LIT_PURE;
  }
  lit->len[0] = static_cast<unsigned char>(r->prefix.len);
  memcpy(lit->bytes, r->prefix.b, r->prefix.len);
  if (r->best.len > r->prefix.len) {
    lit->off[1] = static_cast<unsigned char>(r->prefix.len);
    lit->len[1] = static_cast<unsigned char>(r->best.len);
    memcpy(lit->bytes + r->prefix.len, r->best.b, r->best.len);
  }
  if (lit->len[0] == 0 && lit->len[1] == 0 && anchor != LIT_START) return LIT_NONE;
  lit->kind = LIT_REQUIRED;
  lit->anchor = anchor;
  return LIT_REQUIRED;
}

/* A pattern without "|" at its top level: literal runs outside groups,
** the one it begins with, and whether it is one run. */
static int literal_sequence(Literal *lit, const EreTree *t, const char *s, bool newline) {
  const EreNode *nodes = t->nodes;
  if (nodes[t->root].kind != ERE_CAT) return LIT_NONE;
  Runs r;
  r.cur.len = r.best.len = r.prefix.len = 0;
  r.cur.cut = r.best.cut = r.prefix.cut = false;
  r.opening = r.pure = true;
  unsigned char anchor = LIT_FREE;
  int x = nodes[t->root].first;
  if (x >= 0 && nodes[x].kind == ERE_BOL) {
    r.pure = false;
    anchor = newline ? LIT_LINE : LIT_START;
    x = nodes[x].next;
  }
  for (; x >= 0; x = nodes[x].next)
    if (!literal_item(&r, nodes, x, s)) return LIT_NONE;
  literal_end_run(&r);
  return literal_runs(lit, &r, anchor);
}

/* How common a byte is in text, roughly (higher: more common): English
** letters in their usual order, digits and the punctuation of logs and
** code, capitals less, control bytes least. Only speed depends on it. */
static int literal_commonness(unsigned char c) {
  static const char letters[] = "zqjxkvbpygfwmucldrhsnioate";
  if (c == ' ') return 300;
  if (c >= 'a' && c <= 'z') return 150 + 4 * static_cast<int>(strchr(letters, c) - letters);
  if (c >= 'A' && c <= 'Z') return 100 + 2 * static_cast<int>(strchr(letters, c - 'A' + 'a') - letters);
  if (c >= '0' && c <= '9') return 230;
  if (c == '\n' || strchr("=:./-_,\"'[]()", c) != nullptr) return 215;
  if (c >= 0x80) return 120;
  if (c < ' ' || c == 127) return 40;
  return 90;
}

/* How many pieces lit has. */
static unsigned literal_pieces(const Literal *lit) {
  return lit->kind == LIT_ALT ? lit->nalt : lit->kind == LIT_PURE ? 1 : 2;
}

/* Where lit's last piece ends. */
static size_t literal_ends(const Literal *lit) {
  size_t end = 0;
  for (unsigned k = 0; k < literal_pieces(lit); k++)
    if (static_cast<size_t>(lit->off[k]) + lit->len[k] > end) end = static_cast<size_t>(lit->off[k]) + lit->len[k];
  return end;
}

size_t literal_size(const Literal *lit) {
  if (lit->until_high) return offsetof(Literal, bytes) + lit->table + UTF8_CASE_SIZE;
  return offsetof(Literal, bytes) + static_cast<size_t>(lit->ends) * (lit->cased ? 2 : 1);
}

void literal_rarest(const char *p, const char *other, size_t len, size_t at[3]) {
  for (unsigned x = 0; x < 3; x++) {
    at[x] = 0; /* below three bytes, offset 0 stands for the rest */
    if (len <= x) continue;
    int best = 1000;
    for (size_t i = 0; i < len; i++) {
      bool taken = (x > 0 && at[0] == i) || (x > 1 && at[1] == i);
      int c = literal_commonness(static_cast<unsigned char>(p[i]));
      int d = other != nullptr ? literal_commonness(static_cast<unsigned char>(other[i])) : c;
      if (d > c) c = d;
      if (!taken && c < best) {
        best = c;
        at[x] = i;
      }
    }
  }
}

/* The rarest bytes of each piece, for the search to look for first. */
static void literal_rare(Literal *lit) {
  unsigned n = literal_pieces(lit);
  for (unsigned k = 0; k < n; k++) {
    size_t at[3];
    literal_rarest(lit->bytes + lit->off[k], lit->cased ? lit->bytes + lit->ends + lit->off[k] : nullptr, lit->len[k],
                   at);
    for (unsigned x = 0; x < 3; x++) lit->rare[k][x] = static_cast<unsigned char>(at[x]);
  }
}

/*
** Under REG_ICASE, what the C library matches for each byte of the
** pieces, asked of it byte by byte: a shortcut only where that is the
** byte and at most one other, whose bytes then follow the pieces. Where a
** byte is a character, every byte is asked about; in UTF-8 only ASCII
** pieces are taken, and only ASCII bytes asked about.
*/
static bool literal_cases(Literal *lit, int cflags, bool utf8) {
  short other[256];
  for (unsigned c = 0; c < 256; c++) other[c] = -1;
  char *to = lit->bytes + lit->ends;
  for (size_t i = 0; i < lit->ends; i++) {
    unsigned char b = static_cast<unsigned char>(lit->bytes[i]);
    if (utf8 && b >= 0x80) return false;
    if (other[b] < 0) {
      char text[3];
      unsigned char bits[32];
      byteset_text(static_cast<char>(b), text);
      if (!byteset_ask(text, cflags, utf8, bits) || !byteset_has(bits, b)) return false;
      other[b] = b;
      for (unsigned c = 0; c < 256; c++) {
        if (c == b || !byteset_has(bits, c)) continue;
        if (other[b] != b) return false; /* a third byte */
        other[b] = static_cast<short>(c);
      }
    }
    to[i] = static_cast<char>(other[b]);
  }
  lit->cased = true;
  lit->until_high = utf8;
  if (utf8) {
    lit->table = static_cast<unsigned short>(2 * lit->ends);
    utf8_case_table(reinterpret_cast<unsigned char *>(lit->bytes + lit->table));
  }
  return true;
}

int literal_analyse(Literal *lit, const EreTree *t, const char *source, int cflags, const LocaleKey *key) {
  memset(lit, 0, sizeof *lit);
  /* A thread's own locale cannot be told apart later. */
  if (!key->known || t->root < 0) return LIT_NONE;
  /* Case folding is the locale's, and asked of it where a byte is a
  ** character, or in UTF-8 about ASCII. */
  if ((cflags & REG_ICASE) && t->encoding != ERE_BYTES && t->encoding != ERE_UTF8) return LIT_NONE;
  /* Where an ASCII letter's case partner is beyond ASCII (Turkish and
  ** Azeri "i"), glibc's REG_ICASE misplaces matches after it, and its
  ** answers about one byte move with what stands before: regexec alone
  ** gives them. */
  if ((cflags & REG_ICASE) && quirks_case_beyond()) return LIT_NONE;
  /* In UTF-8 a character's bytes never occur inside another character;
  ** in other multibyte encodings they can. Other C libraries than glibc
  ** (musl) answer no match for a whole search that meets a byte that does
  ** not decode, which no byte comparison reproduces. */
#if LIBC_UNDECODABLE_BYTES
  if (t->encoding == ERE_MULTIBYTE) return LIT_NONE;
#else
  if (t->encoding != ERE_BYTES) return LIT_NONE;
#endif
  /* A back-reference anywhere leaves the whole pattern to regexec. */
  for (int i = 0; i < t->count; i++)
    if (t->nodes[i].kind == ERE_BACKREF) return LIT_NONE;
  int kind = LIT_ALT;
  if (!literal_alternation(lit, t, source)) {
    /* what a failed reading left */
    memset(lit->off, 0, sizeof lit->off);
    memset(lit->len, 0, sizeof lit->len);
    lit->nalt = 0;
    kind = literal_sequence(lit, t, source, (cflags & REG_NEWLINE) != 0);
  }
  lit->ends = static_cast<unsigned short>(literal_ends(lit));
  for (unsigned k = 0; k < literal_pieces(lit); k++)
    if (lit->len[k] > lit->longest) lit->longest = lit->len[k];
  if (kind != LIT_NONE && (cflags & REG_ICASE) && !literal_cases(lit, cflags, t->encoding == ERE_UTF8))
    kind = LIT_NONE;
  lit->kind = static_cast<unsigned char>(kind);
  if (kind != LIT_NONE) literal_rare(lit);
  return kind;
}

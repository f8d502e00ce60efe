/*
** The matcher: a Thompson program compiled from the reader's tree, run as
** a DFA whose states (sets of the program's instructions) are built as a
** search first needs them, in a block of fixed size; when that fills, it
** is emptied and the search goes on. A search tries each start in turn,
** as regexec does, skipping the bytes no match can begin with, and takes
** the longest match at the first start that has one.
*/
#include "matcher.h"

#include <sys/types.h>
#include <regex.h>
#include <stdint.h>
#include <string.h>

#include "bytescan.h"
#include "byteset.h"
#include "onepass.h"
#include "pairscan.h"
#include "program.h"
#include "quirks.h"
#include "utf8.h"
#include "wide.h"

/* What a transition holds besides a state's number. */
#define ST_WIDE 0xFFFB    /* (returned only) a character beyond ASCII: its
                          ** class decides (wide.h) */
#define ST_FULL 0xFFFC    /* (returned only) no room for the new state */
#define ST_BAIL 0xFFFD    /* a byte left to the C library */
#define ST_DEAD 0xFFFE    /* no match goes on */
#define ST_UNBUILT 0xFFFF /* not built yet */

/* A built transition, as the search loop reads it: the target's row of
** transitions (its number times the classes) above 8 bits, its flags
** below; the values above are kept as they are, beyond any row. */
#define TR_SPECIAL 0xFFFFFF00u
#define TR_BAIL (TR_SPECIAL + (ST_BAIL - ST_FULL))
#define TR_DEAD (TR_SPECIAL + (ST_DEAD - ST_FULL))
#define TR_UNBUILT (TR_SPECIAL + (ST_UNBUILT - ST_FULL))
#define TR_WIDE (TR_SPECIAL + 0x10)

/* A state's flags. */
#define SF_ACC 0x01    /* a match ends here */
#define SF_ACCEOL 0x02 /* one ends here where "$" holds */
#define SF_ACCNL 0x04  /* one ends here before a newline (REG_NEWLINE) */
#define SF_EOL 0x08    /* it holds a "$" still to pass */
#define SF_FRESH 0x10  /* its loop is still to look for (try_loop) */
#define SF_LOOP 0x20   /* it has one: State.leave says which bytes end it */

/* A state: its instructions, pool[at, at + n), sorted. */
struct State {
  unsigned at, hash;
  unsigned short n;
  unsigned char flags, bol;
  ByteRanges leave; /* SF_LOOP: the bytes whose transition is not back here */
};

/* The block. Its arrays follow the header, at the offsets it records. */
struct Matcher {
  unsigned size;
  unsigned short ninst, nsets, ncls, entry;
  unsigned short nstates, maxstates;
  unsigned pool_used, pool_max;
  unsigned short start[2];
  unsigned char newline, utf8, anchors;
  unsigned char bails;      /* the sets' bail bytes are kept (after them) */
  unsigned char captures;   /* the capture pass is built (cap_at, rows_at) */
  unsigned short cap_entry; /* where the capture program begins */
  unsigned short ngroups;   /* the groups it marks */
  unsigned char ready; /* first[] is made (1), or could not be (2) */
  short firstbyte;     /* the one byte of first[], or -1 */
  unsigned char cls[256];   /* each byte's class */
  unsigned char first[256]; /* whether a match may begin at the byte,
                            ** at a start where "^" does not hold */
  ByteScan firsts;          /* first[] as ranges, when it can be */
  uint32_t loop;            /* the transition of the last SF_LOOP state a */
  ByteScan leave;           /* search met, and the bytes that leave it */
  unsigned inst_at, sets_at, states_at, trans_at, pool_at, marks_at, stack_at, list_at;
  unsigned cap_at, rows_at;
  unsigned char wide;       /* characters beyond ASCII are read whole, their
                            ** classes after the bytes' (wide_at, atoms_at) */
  unsigned short bcls;      /* the bytes' classes, below the characters' */
  int cflags;               /* the pattern's, for asking about characters */
  unsigned wide_at, atoms_at;
};

#define AT(mt, type, off) reinterpret_cast<type *>(reinterpret_cast<char *>(mt) + (off))

static inline Inst *m_inst(Matcher *mt) { return AT(mt, Inst, mt->inst_at); }
static inline const unsigned char *m_set(Matcher *mt, unsigned k) {
  return AT(mt, unsigned char, mt->sets_at) + 32 * k;
}
static inline const unsigned char *m_bail(Matcher *mt, unsigned k) {
  return AT(mt, unsigned char, mt->sets_at) + 32 * (mt->nsets + k);
}
static inline State *m_states(Matcher *mt) { return AT(mt, State, mt->states_at); }
static inline uint32_t *m_trans(Matcher *mt) { return AT(mt, uint32_t, mt->trans_at); }
static inline unsigned short *m_pool(Matcher *mt) { return AT(mt, unsigned short, mt->pool_at); }


/* ---- What the compile asks of the C library ---- */

/* The tree and text being judged. */
struct Judge {
  const EreTree *t;
  const char *s;
  MatcherPlan *plan;
  bool ok;
};

/* Whether node x can read a byte. */
static bool consumes(const EreTree *t, int x) {
  const EreNode *n = &t->nodes[x];
  switch (n->kind) {
    case ERE_BOL: case ERE_EOL: return false;
    case ERE_CAT: case ERE_ALT: case ERE_GROUP:
      for (int y = n->first; y >= 0; y = t->nodes[y].next)
        if (consumes(t, y)) return true;
      return false;
    case ERE_REPEAT: return n->max > 0 && consumes(t, n->first);
    default: return true;
  }
}

/* Whether the atom node n reads bytes the C library must be asked about:
** all but an ordinary character outside REG_ICASE. */
static bool judged(const MatcherPlan *plan, const EreNode *n) {
  return n->kind == ERE_ANY || n->kind == ERE_SET || n->kind == ERE_OTHER || (n->kind == ERE_CHAR && plan->icase);
}

/* The text regcomp is given for atom n alone, into buf (room bytes);
** false when it does not fit. An ordinary character stands for itself,
** a special one escaped. */
static bool atom_text(const Judge *j, const EreNode *n, char *buf, size_t room) {
  if (n->kind == ERE_CHAR) {
    byteset_text(j->s[n->pos], buf);
    return true;
  }
  if (n->len + 1u > room) return false;
  memcpy(buf, j->s + n->pos, n->len);
  buf[n->len] = '\0';
  return true;
}

/* The set atom n has in the plan, or -1. */
static int atom_find(const Judge *j, const EreNode *n) {
  const MatcherPlan *plan = j->plan;
  for (int k = 0; k < plan->nsets; k++) {
    if (n->kind == ERE_CHAR ? plan->len[k] == 0 && plan->pos[k] == static_cast<unsigned char>(j->s[n->pos])
                            : plan->len[k] == n->len && memcmp(j->s + plan->pos[k], j->s + n->pos, n->len) == 0)
      return k;
  }
  return -1;
}

/* Atom n into the plan, asked about once for each distinct text. */
static bool atom_add(Judge *j, const EreNode *n, int cflags) {
  MatcherPlan *plan = j->plan;
  if (atom_find(j, n) >= 0) return true;
  if (plan->nsets == MATCHER_SETS_MAX) return false;
  char buf[258];
  int k = plan->nsets;
  if (!atom_text(j, n, buf, sizeof buf) || !byteset_ask(buf, cflags, plan->utf8, plan->bits[k], plan->alone))
    return false;
  /* where the collation has elements of more than one byte, the bytes at
  ** which they change this atom's answer */
  if (plan->alone && !quirks_atom_bails(buf, cflags, plan->utf8, plan->starts, plan->bits[k], plan->bail[k]))
    return false;
  if (!plan->alone) memset(plan->bail[k], 0, 32);
  for (unsigned c = 0; c < 32; c++) plan->bails = plan->bails || plan->bail[k][c] != 0;
  plan->pos[k] = n->kind == ERE_CHAR ? static_cast<unsigned char>(j->s[n->pos]) : n->pos;
  plan->len[k] = n->kind == ERE_CHAR ? 0 : n->len;
  plan->nsets++;
  return true;
}

/* Whether the matcher reads atom n exactly as regcomp does. */
static bool atom_taken(const Judge *j, const EreNode *n) {
  const char *text = j->s + n->pos;
  switch (n->kind) {
    case ERE_CHAR: return n->len == 1; /* a byte, ASCII in UTF-8 */
    case ERE_ANY: return true;
    case ERE_SET:
      if (n->flags & (ERE_SET_COLL | ERE_SET_WIDE)) return false;
      if (j->plan->utf8)
        for (unsigned i = 0; i < n->len; i++)
          if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
      return true;
    case ERE_OTHER: /* "]", "}", an escaped punctuation character ("\]"),
                    ** and GNU's classes; not its assertions ("\<", "\>",
                    ** "\`", "\'", "\b" ...) */
      return n->len == 1 ||
             (n->len == 2 && (strchr("wWsS", text[1]) != nullptr || strchr("]}!\"#%&,-/:;=@_~", text[1]) != nullptr));
    default: return false;
  }
}

/* Whether anchor x stands where every C library reads it as glibc does:
** anywhere for glibc; elsewhere only in the top-level sequence, outside
** every group and alternation (musl's regexec gives other than the
** leftmost match for "()$|()" and the like). */
static bool anchor_taken(const Judge *j, int x) {
#ifdef __GLIBC__
  (void)j, (void)x;
  return true;
#else
  const EreNode *root = &j->t->nodes[j->t->root];
  if (root->kind != ERE_CAT) return false;
  for (int y = root->first; y >= 0; y = j->t->nodes[y].next)
    if (y == x) return true;
  return false;
#endif
}

/*
** Node x, where rep says it is repeated, and pre and post whether a byte
** can be read before it and after it. An anchor is taken outside any
** repetition, and outside REG_NEWLINE only where nothing can stand before
** "^" or after "$": glibc judges other anchors by a neighbouring byte.
*/
static void judge(Judge *j, int x, bool rep, bool pre, bool post) {
  const EreTree *t = j->t;
  const EreNode *n = &t->nodes[x];
  bool nl = j->plan->newline;
  switch (n->kind) {
    case ERE_BOL: j->ok = j->ok && !rep && (nl || !pre) && anchor_taken(j, x); return;
    case ERE_EOL: j->ok = j->ok && !rep && (nl || !post) && anchor_taken(j, x); return;
    case ERE_CAT: {
      int total = 0, before = 0;
      for (int y = n->first; y >= 0; y = t->nodes[y].next) total += consumes(t, y);
      for (int y = n->first; y >= 0 && j->ok; y = t->nodes[y].next) {
        int c = consumes(t, y);
        judge(j, y, rep, pre || before > 0, post || total - before - c > 0);
        before += c;
      }
      return;
    }
    case ERE_ALT: case ERE_GROUP:
      for (int y = n->first; y >= 0 && j->ok; y = t->nodes[y].next) judge(j, y, rep, pre, post);
      return;
    case ERE_REPEAT: judge(j, n->first, true, pre, post); return;
    default: j->ok = j->ok && atom_taken(j, n); return;
  }
}

/* The instructions node x compiles to, saturating past the most taken. */
static size_t count(const EreTree *t, int x) {
  const EreNode *n = &t->nodes[x];
  size_t sum = 0;
  switch (n->kind) {
    case ERE_CAT: case ERE_ALT:
      for (int y = n->first; y >= 0; y = t->nodes[y].next) sum += count(t, y) + (n->kind == ERE_ALT);
      return n->kind == ERE_ALT ? sum - 1 : sum == 0 ? 1 : sum;
    case ERE_GROUP: return count(t, n->first);
    case ERE_REPEAT: {
      size_t c = count(t, n->first);
      if (c > MATCHER_INST_MAX) return MATCHER_INST_MAX + 1;
      if (n->max == 0) return 1;
      if (n->max == ERE_INF) return n->min == 0 ? c + 1 : n->min * c + 1;
      return n->min * c + (static_cast<size_t>(n->max) - n->min) * (c + 1);
    }
    default: return 1;
  }
}

/* The plan's flags, and whether the structure is taken. */
static bool plan_begin(MatcherPlan *plan, const EreTree *t, const char *source, int cflags) {
  plan->taken = false;
  plan->nsets = 0;
  plan->newline = (cflags & REG_NEWLINE) != 0;
  plan->icase = (cflags & REG_ICASE) != 0;
  plan->cflags = cflags;
  plan->utf8 = t->encoding == ERE_UTF8;
  if (t->root < 0 || t->encoding == ERE_MULTIBYTE) return false;
  /* glibc's REG_ICASE misplaces matches after such a letter (Turkish and
  ** Azeri "i"): regexec alone gives its answers */
  if (plan->icase && quirks_case_beyond()) return false;
#ifndef __GLIBC__
  /* musl answers no match for a whole search that meets a byte that does
  ** not decode, wherever it lies */
  if (t->encoding != ERE_BYTES) return false;
#endif
  Judge j = {t, source, plan, true};
  judge(&j, t->root, false, false, false);
  return j.ok && count(t, t->root) + 1 <= MATCHER_INST_MAX;
}

bool matcher_takes(const EreTree *t, const char *source, int cflags) {
  MatcherPlan plan;
  return plan_begin(&plan, t, source, cflags);
}

/* Whether every group of node x (inside a repetition of more than one
** copy, or of none, when rep) is passed at most once by a match, counting
** them into *n: the capture pass keeps no group's last copy, and musl
** gives a group repeated no times an empty match where glibc gives none. */
static bool groups_once(const EreTree *t, int x, bool rep, unsigned *n) {
  const EreNode *node = &t->nodes[x];
  if (node->kind == ERE_GROUP) {
    if (rep) return false;
    ++*n;
  }
  bool inner = rep || (node->kind == ERE_REPEAT && node->max != 1);
  for (int y = node->first; y >= 0; y = t->nodes[y].next)
    if (!groups_once(t, y, inner, n)) return false;
  return true;
}

static unsigned classify(unsigned char *cls, const MatcherPlan *plan, const EreTree *t, const char *source);

void matcher_plan(MatcherPlan *plan, const EreTree *t, const char *source, int cflags) {
  if (!plan_begin(plan, t, source, cflags)) return;
  /* where glibc's answer at one byte can move what it finds at the next:
  ** case beyond ASCII, or collating elements of more than one byte */
  plan->bails = false;
  plan->alone = quirks_element_starts(plan->starts) || quirks_case_beyond();
  Judge j = {t, source, plan, true};
  for (int x = 0; x < t->count; x++) {
    const EreNode *n = &t->nodes[x];
    if (judged(plan, n) && !atom_add(&j, n, cflags)) return;
  }
  /* UTF-8 characters read whole where asking each atom about one
  ** character alone is its answer in any pattern: no collating element of
  ** several bytes begins beyond ASCII, and no case folding (glibc reads
  ** the text as its upper case under REG_ICASE) */
  plan->wide = false;
#ifdef __GLIBC__
  if (plan->utf8 && !plan->icase) {
    plan->wide = true;
    for (unsigned c = 0x80; c < 0x100; c++) plan->wide = plan->wide && !plan->starts[c];
  }
#endif
  plan->ninst = static_cast<unsigned>(count(t, t->root) + 1);
  plan->ngroups = 0;
  plan->captures = groups_once(t, t->root, false, &plan->ngroups) && plan->ngroups > 0 &&
                   plan->ninst + 2 * plan->ngroups <= ONEPASS_INST_MAX;
  plan->ncls = classify(plan->cls, plan, t, source);
  plan->taken = true;
}

/* ---- The program ---- */

/* A compiled piece: its first instruction and the list of its holes
** (fields to point at what follows), linked through the fields. */
struct Frag {
  unsigned short entry, holes;
};

struct Builder {
  Judge j;
  Inst *in;
  unsigned n;
  bool saves; /* groups mark where they begin and end (the capture
              ** program) */
};

static unsigned short b_inst(Builder *b, int op, unsigned arg) {
  Inst *i = &b->in[b->n];
  i->op = static_cast<unsigned char>(op);
  i->arg = static_cast<unsigned char>(arg);
  i->x = i->y = NOHOLE;
  return static_cast<unsigned short>(b->n++);
}

static unsigned short *b_field(Builder *b, unsigned hole) {
  Inst *i = &b->in[hole >> 1];
  return (hole & 1) ? &i->y : &i->x;
}

static void b_patch(Builder *b, unsigned hole, unsigned short to) {
  while (hole != NOHOLE) {
    unsigned short *f = b_field(b, hole);
    hole = *f;
    *f = to;
  }
}

static unsigned short b_join(Builder *b, unsigned short h1, unsigned short h2) {
  if (h1 == NOHOLE) return h2;
  unsigned short h = h1;
  while (*b_field(b, h) != NOHOLE) h = *b_field(b, h);
  *b_field(b, h) = h2;
  return h1;
}

/* One instruction whose x is the piece's hole. */
static Frag b_one(Builder *b, int op, unsigned arg) {
  unsigned short i = b_inst(b, op, arg);
  return {i, static_cast<unsigned short>(2 * i)};
}

/* f then g; f's entry NOHOLE is the empty piece. */
static Frag b_seq(Builder *b, Frag f, Frag g) {
  if (f.entry == NOHOLE) return g;
  b_patch(b, f.holes, g.entry);
  return {f.entry, g.holes};
}

static Frag b_node(Builder *b, int x);

/* Node x repeated min to max times: the copies it must have, then the
** loop or the optional copies. */
static Frag b_repeat(Builder *b, const EreNode *n) {
  if (n->max == 0) return b_one(b, OP_JMP, 0);
  Frag f = {NOHOLE, NOHOLE};
  for (unsigned i = 0; i < n->min; i++) {
    Frag g = b_node(b, n->first);
    if (n->max == ERE_INF && i + 1 == n->min) { /* the last one loops */
      unsigned short s = b_inst(b, OP_SPLIT, 0);
      b->in[s].x = g.entry;
      b_patch(b, g.holes, s);
      g.holes = static_cast<unsigned short>(2 * s + 1);
    }
    f = b_seq(b, f, g);
  }
  if (n->max == ERE_INF) {
    if (n->min > 0) return f;
    unsigned short s = b_inst(b, OP_SPLIT, 0);
    Frag g = b_node(b, n->first);
    b->in[s].x = g.entry;
    b_patch(b, g.holes, s);
    return b_seq(b, f, {s, static_cast<unsigned short>(2 * s + 1)});
  }
  for (unsigned i = n->min; i < n->max; i++) {
    unsigned short s = b_inst(b, OP_SPLIT, 0);
    Frag g = b_node(b, n->first);
    b->in[s].x = g.entry;
    f = b_seq(b, f, {s, b_join(b, g.holes, static_cast<unsigned short>(2 * s + 1))});
  }
  return f;
}

static Frag b_node(Builder *b, int x) {
  const EreNode *n = &b->j.t->nodes[x];
  switch (n->kind) {
    case ERE_BOL: return b_one(b, OP_BOL, 0);
    case ERE_EOL: return b_one(b, OP_EOL, 0);
    case ERE_GROUP: {
      if (!b->saves) return b_node(b, n->first);
      /* groups are numbered as their "(" stand, the reader's order */
      unsigned k = 0;
      for (int y = 0; y < x; y++) k += b->j.t->nodes[y].kind == ERE_GROUP;
      Frag f = b_seq(b, b_one(b, OP_SAVE, 2 * k), b_node(b, n->first));
      return b_seq(b, f, b_one(b, OP_SAVE, 2 * k + 1));
    }
    case ERE_REPEAT: return b_repeat(b, n);
    case ERE_CAT: {
      Frag f = {NOHOLE, NOHOLE};
      for (int y = n->first; y >= 0; y = b->j.t->nodes[y].next) f = b_seq(b, f, b_node(b, y));
      return f.entry == NOHOLE ? b_one(b, OP_JMP, 0) : f;
    }
    case ERE_ALT: {
      Frag f = b_node(b, n->first);
      for (int y = b->j.t->nodes[n->first].next; y >= 0; y = b->j.t->nodes[y].next) {
        Frag g = b_node(b, y);
        unsigned short s = b_inst(b, OP_SPLIT, 0);
        b->in[s].x = f.entry;
        b->in[s].y = g.entry;
        f = {s, b_join(b, f.holes, g.holes)};
      }
      return f;
    }
    default:
      if (judged(b->j.plan, n)) return b_one(b, OP_SET, static_cast<unsigned>(atom_find(&b->j, n)));
      return b_one(b, OP_BYTE, static_cast<unsigned char>(b->j.s[n->pos]));
  }
}

/* The whole program of the tree into b, ending in OP_MATCH: its entry. */
static unsigned short b_program(Builder *b) {
  Frag f = b_node(b, b->j.t->root);
  b_patch(b, f.holes, b_inst(b, OP_MATCH, 0));
  return f.entry;
}

/* ---- The block ---- */

/* Split the classes (n of them) by whether each byte is a member
** (in[c]); returns how many there are now. */
static unsigned refine(unsigned char *cls, const unsigned char *in) {
  short remap[512];
  unsigned char next[256];
  for (short &r : remap) r = -1;
  unsigned n = 0;
  for (unsigned c = 0; c < 256; c++) {
    unsigned k = 2u * cls[c] + (in[c] != 0);
    if (remap[k] < 0) remap[k] = static_cast<short>(n++);
    next[c] = static_cast<unsigned char>(remap[k]);
  }
  memcpy(cls, next, 256);
  return n;
}

/* The byte classes into cls: bytes that no atom, no byte of the pattern
** and no rule tells apart share one, so a state's row of transitions is
** short. Returns how many there are. */
static unsigned classify(unsigned char *cls, const MatcherPlan *plan, const EreTree *t, const char *source) {
  unsigned char in[256];
  memset(cls, 0, 256);
  unsigned n = 1;
  if (plan->newline) {
    memset(in, 0, 256);
    in[static_cast<unsigned char>('\n')] = 1;
    n = refine(cls, in);
  }
  if (plan->utf8) {
    for (unsigned c = 0; c < 256; c++) in[c] = c >= 0x80;
    n = refine(cls, in);
  }
  for (int k = 0; k < plan->nsets; k++) {
    for (unsigned c = 0; c < 256; c++) in[c] = byteset_has(plan->bits[k], c);
    n = refine(cls, in);
    if (!plan->bails) continue;
    for (unsigned c = 0; c < 256; c++) in[c] = byteset_has(plan->bail[k], c);
    n = refine(cls, in);
  }
  unsigned char seen[256];
  memset(seen, 0, 256);
  for (int x = 0; x < t->count; x++) {
    const EreNode *node = &t->nodes[x];
    unsigned char c = static_cast<unsigned char>(source[node->pos]);
    if (node->kind != ERE_CHAR || judged(plan, node) || seen[c]) continue;
    seen[c] = 1;
    memset(in, 0, 256);
    in[c] = 1;
    n = refine(cls, in);
  }
  return n;
}

/* Sizes of the block's parts, from the plan. */
struct Layout {
  unsigned ninst, ncls, maxstates, pool_max;
  size_t inst, sets, states, trans, pool, marks, stack, list, cap, rows, wide, atoms, size;
};

static size_t up8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

static void layout(Layout *l, const MatcherPlan *plan) {
  l->ninst = plan->ninst;
  l->ncls = plan->ncls + (plan->wide ? WIDE_CLASSES : 0);
  /* room for what most searches need; more is built again after a flush */
  unsigned ms = l->ninst + 8;
  if (ms < 16) ms = 16;
  if (ms > 1024) ms = 1024;
  /* the transitions within 64 KiB */
  if (ms * l->ncls > 16384) ms = 16384 / l->ncls > 24 ? 16384 / l->ncls : 24;
  l->maxstates = ms;
  l->pool_max = 4 * ms + 2 * l->ninst;
  size_t at = up8(sizeof(Matcher));
  l->inst = at;
  at = up8(at + sizeof(Inst) * l->ninst);
  l->sets = at;
  at = up8(at + 32 * static_cast<size_t>(plan->nsets) * (plan->bails ? 2 : 1));
  l->states = at;
  at = up8(at + sizeof(State) * ms);
  l->trans = at;
  at = up8(at + 4 * static_cast<size_t>(ms) * l->ncls);
  l->pool = at;
  at = up8(at + 2 * static_cast<size_t>(l->pool_max));
  l->marks = at;
  at = up8(at + l->ninst);
  l->stack = at;
  at = up8(at + 2 * static_cast<size_t>(l->ninst));
  l->list = at;
  at = up8(at + 2 * static_cast<size_t>(l->ninst));
  unsigned ncap = plan->captures ? l->ninst + 2 * plan->ngroups : 0;
  l->cap = at;
  at = up8(at + sizeof(Inst) * ncap);
  l->rows = at;
  at = up8(at + (ncap > 0 ? onepass_rows(ncap, plan->ncls) : 0));
  l->wide = at;
  at = up8(at + (plan->wide ? sizeof(WideTable) : 0));
  l->atoms = at;
  size_t texts = 0;
  if (plan->wide)
    for (int k = 0; k < plan->nsets; k++) texts += (plan->len[k] == 0 ? 2 : plan->len[k]) + 1;
  l->size = up8(at + texts);
}

/* The pass over the capture program, the program again with its groups
** marked, where the layout made room for it. */
static OnePass onepass_of(const Matcher *mt) {
  Matcher *m = const_cast<Matcher *>(mt);
  return {AT(m, Inst, mt->cap_at), mt->cap_entry, mt->bcls, mt->cls, AT(m, unsigned char, mt->sets_at),
          AT(m, unsigned char, mt->rows_at)};
}

/* The capture program, kept where it has one way through. */
static void build_captures(Matcher *mt, const MatcherPlan *plan, const EreTree *t, const char *source,
                           const Layout *l) {
  mt->cap_at = static_cast<unsigned>(l->cap);
  mt->rows_at = static_cast<unsigned>(l->rows);
  Builder b = {{t, source, const_cast<MatcherPlan *>(plan), true}, AT(mt, Inst, mt->cap_at), 0, true};
  mt->cap_entry = b_program(&b);
  mt->ngroups = static_cast<unsigned short>(plan->ngroups);
  OnePass op = onepass_of(mt);
  mt->captures = onepass_analyse(&op, b.in, b.n) ? 1 : 0;
}

bool matcher_has_captures(const Matcher *mt, size_t nsub) { return mt->captures != 0 && mt->ngroups == nsub; }

bool matcher_captures(const Matcher *mt, const char *s, size_t nmatch, regmatch_t *m) {
  if (!mt->captures) return false;
  /* the pass reads bytes: a match with characters beyond ASCII is left to
  ** regexec */
  if (mt->wide && pairscan_high(s + m[0].rm_so, s + m[0].rm_eo) != s + m[0].rm_eo) return false;
  OnePass op = onepass_of(mt);
  return onepass_run(&op, s, nmatch, m);
}

size_t matcher_size(const MatcherPlan *plan) {
  Layout l;
  layout(&l, plan);
  return l.size;
}

void matcher_build(void *mem, const MatcherPlan *plan, const EreTree *t, const char *source) {
  Layout l;
  layout(&l, plan);
  Matcher *mt = static_cast<Matcher *>(mem);
  memset(mt, 0, sizeof *mt);
  mt->size = static_cast<unsigned>(l.size);
  mt->inst_at = static_cast<unsigned>(l.inst);
  mt->sets_at = static_cast<unsigned>(l.sets);
  mt->states_at = static_cast<unsigned>(l.states);
  mt->trans_at = static_cast<unsigned>(l.trans);
  mt->pool_at = static_cast<unsigned>(l.pool);
  mt->marks_at = static_cast<unsigned>(l.marks);
  mt->stack_at = static_cast<unsigned>(l.stack);
  mt->list_at = static_cast<unsigned>(l.list);
  mt->newline = plan->newline;
  mt->utf8 = plan->utf8;
  mt->nsets = static_cast<unsigned short>(plan->nsets);
  memcpy(AT(mt, unsigned char, mt->sets_at), plan->bits, 32 * static_cast<size_t>(plan->nsets));
  mt->bails = plan->bails;
  if (plan->bails) memcpy(AT(mt, unsigned char, mt->sets_at) + 32 * plan->nsets, plan->bail, 32 * static_cast<size_t>(plan->nsets));
  Builder b = {{t, source, const_cast<MatcherPlan *>(plan), true}, m_inst(mt), 0, false};
  mt->entry = b_program(&b);
  mt->ninst = static_cast<unsigned short>(b.n);
  for (unsigned i = 0; i < b.n; i++)
    if (b.in[i].op == OP_BOL) mt->anchors = 1;
  mt->ncls = static_cast<unsigned short>(l.ncls);
  mt->bcls = static_cast<unsigned short>(plan->ncls);
  mt->cflags = plan->cflags;
  mt->wide = plan->wide;
  mt->wide_at = static_cast<unsigned>(l.wide);
  mt->atoms_at = static_cast<unsigned>(l.atoms);
  if (plan->wide) {
    memset(AT(mt, WideTable, mt->wide_at), 0, sizeof(WideTable));
    char *to = AT(mt, char, mt->atoms_at);
    Judge j = {t, source, const_cast<MatcherPlan *>(plan), true};
    for (int k = 0; k < plan->nsets; k++) {
      EreNode n;
      memset(&n, 0, sizeof n);
      n.kind = plan->len[k] == 0 ? ERE_CHAR : ERE_SET; /* a byte, or the atom's text as it stands */
      n.pos = plan->pos[k];
      n.len = plan->len[k];
      char buf[258];
      if (plan->len[k] == 0) {
        char one[2] = {static_cast<char>(plan->pos[k]), '\0'};
        byteset_text(one[0], buf);
      } else {
        atom_text(&j, &n, buf, sizeof buf);
      }
      size_t bl = strlen(buf);
      memcpy(to, buf, bl + 1);
      to += bl + 1;
    }
  }
  memcpy(mt->cls, plan->cls, 256);
  mt->maxstates = static_cast<unsigned short>(l.maxstates);
  mt->pool_max = l.pool_max;
  mt->start[0] = mt->start[1] = ST_UNBUILT;
  mt->loop = TR_SPECIAL;
  if (plan->captures) build_captures(mt, plan, t, source, &l);
}

/* ---- States ---- */

/* Mark with bit every instruction reached from i without reading a byte,
** where "^" holds when bol does, and "$" is passed when eol says so. */
static void closure(Matcher *mt, unsigned i, bool bol, bool eol, unsigned char bitv) {
  const Inst *p = m_inst(mt);
  unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  unsigned short *stack = AT(mt, unsigned short, mt->stack_at);
  unsigned sp = 0;
  if (marks[i] & bitv) return;
  marks[i] |= bitv;
  stack[sp++] = static_cast<unsigned short>(i);
  while (sp > 0) {
    const Inst *in = &p[stack[--sp]];
    unsigned short to[2];
    unsigned k = 0;
    switch (in->op) {
      case OP_JMP: to[k++] = in->x; break;
      case OP_SPLIT: to[k++] = in->y; to[k++] = in->x; break;
      case OP_BOL: if (bol) to[k++] = in->x; break;
      case OP_EOL: if (eol) to[k++] = in->x; break;
      default: break;
    }
    for (unsigned j = 0; j < k; j++) {
      if (marks[to[j]] & bitv) continue;
      marks[to[j]] |= bitv;
      stack[sp++] = to[j];
    }
  }
}

/* Whether a match is reached from state st's "$"s once they hold. */
static bool accepts_at_eol(Matcher *mt, const unsigned short *set, unsigned n, bool bol) {
  const Inst *p = m_inst(mt);
  unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  memset(marks, 0, mt->ninst);
  for (unsigned i = 0; i < n; i++)
    if (p[set[i]].op == OP_EOL) closure(mt, p[set[i]].x, bol, true, 1);
  for (unsigned i = 0; i < mt->ninst; i++)
    if ((marks[i] & 1) && p[i].op == OP_MATCH) return true;
  return false;
}

/* The state of the instructions marked with bitv that read a byte, match
** or wait for "$", where bol held: found, or added (ST_FULL: no room). */
static unsigned state_of(Matcher *mt, unsigned char bitv, bool bol) {
  const Inst *p = m_inst(mt);
  const unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  unsigned short *list = AT(mt, unsigned short, mt->list_at);
  if (!mt->anchors) bol = false; /* then nothing depends on it */
  unsigned n = 0, hash = 2166136261u ^ bol;
  for (unsigned i = 0; i < mt->ninst; i++) {
    if (!(marks[i] & bitv)) continue;
    unsigned op = p[i].op;
    if (op == OP_BYTE || op == OP_SET || op == OP_MATCH || op == OP_EOL) {
      list[n++] = static_cast<unsigned short>(i);
      hash = (hash ^ i) * 16777619u;
    }
  }
  State *st = m_states(mt);
  unsigned short *pool = m_pool(mt);
  for (unsigned k = 0; k < mt->nstates; k++)
    if (st[k].hash == hash && st[k].n == n && st[k].bol == bol && memcmp(pool + st[k].at, list, 2 * n) == 0)
      return k;
  if (mt->nstates == mt->maxstates || mt->pool_used + n > mt->pool_max) return ST_FULL;
  unsigned k = mt->nstates++;
  State *s = &st[k];
  s->at = mt->pool_used;
  s->n = static_cast<unsigned short>(n);
  s->hash = hash;
  s->bol = bol;
  memcpy(pool + s->at, list, 2 * n);
  mt->pool_used += n;
  unsigned char flags = 0;
  for (unsigned i = 0; i < n; i++) {
    if (p[list[i]].op == OP_MATCH) flags |= SF_ACC | SF_ACCEOL;
    if (p[list[i]].op == OP_EOL) flags |= SF_EOL;
  }
  if ((flags & SF_EOL) && accepts_at_eol(mt, pool + s->at, n, bol)) flags |= SF_ACCEOL;
  if ((flags & SF_ACCEOL) && mt->newline) flags |= SF_ACCNL;
  s->flags = static_cast<unsigned char>(flags | SF_FRESH);
  uint32_t *row = m_trans(mt) + static_cast<size_t>(k) * mt->ncls;
  for (unsigned c = 0; c < mt->ncls; c++) row[c] = TR_UNBUILT;
  return k;
}

/* The state a search begins in where "^" holds or not. */
static unsigned start_state(Matcher *mt, bool bol) {
  unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  memset(marks, 0, mt->ninst);
  closure(mt, mt->entry, bol, false, 1);
  unsigned k = state_of(mt, 1, bol);
  if (k != ST_FULL) mt->start[bol] = static_cast<unsigned short>(k);
  return k;
}

/* A state, or what stands for none, as a transition holds it. */
static inline uint32_t encode(Matcher *mt, unsigned k) {
  if (k >= ST_FULL) return TR_SPECIAL + (k - ST_FULL);
  return (static_cast<uint32_t>(k) * mt->ncls) << 8 | m_states(mt)[k].flags;
}

static inline unsigned decode(const Matcher *mt, uint32_t v) {
  return v >= TR_SPECIAL ? ST_FULL + (v - TR_SPECIAL) : (v >> 8) / mt->ncls;
}

/* Whether instruction in reads byte c. */
static inline bool reads(Matcher *mt, const Inst *in, unsigned c) {
  return (in->op == OP_BYTE && in->arg == c) || (in->op == OP_SET && byteset_has(m_set(mt, in->arg), c));
}

/* The transition of state k on class cls, built and kept. Before a
** newline under REG_NEWLINE, "$" holds: what follows it reads the
** newline too. After one, "^" holds. */
/* The transition of state k on a character beyond ASCII of class cls
** (from mt->bcls), whose answers wide.h keeps. */
__attribute__((noinline, cold)) static unsigned step_wide(Matcher *mt, unsigned k, unsigned cls) {
  uint32_t *slot = m_trans(mt) + static_cast<size_t>(k) * mt->ncls + cls;
  const WideTable *w = AT(mt, WideTable, mt->wide_at);
  if (cls - mt->bcls >= w->nclasses) return ST_UNBUILT; /* no such class yet */
  uint64_t answer = w->answer[cls - mt->bcls];
  const Inst *p = m_inst(mt);
  unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  const State s = m_states(mt)[k];
  const unsigned short *set = m_pool(mt) + s.at;
  memset(marks, 0, mt->ninst);
  bool any = false;
  for (unsigned i = 0; i < s.n; i++) {
    const Inst *in = &p[set[i]];
    if (in->op == OP_SET && ((answer >> in->arg) & 1u)) {
      closure(mt, in->x, false, false, 2);
      any = true;
    }
  }
  if (!any) return *slot = TR_DEAD, ST_DEAD;
  unsigned t = state_of(mt, 2, false);
  if (t == ST_FULL) return t;
  *slot = encode(mt, t);
  return t;
}

static unsigned step(Matcher *mt, unsigned k, unsigned cls) {
  if (cls >= mt->bcls) return step_wide(mt, k, cls);
  unsigned c = 0;
  while (mt->cls[c] != cls) c++; /* the class's first byte */
  uint32_t *slot = m_trans(mt) + static_cast<size_t>(k) * mt->ncls + cls;
  /* a byte beyond ASCII begins a character, which its class decides, or
  ** is handed back */
  if (mt->utf8 && c >= 0x80) return mt->wide ? (*slot = TR_WIDE, ST_WIDE) : (*slot = TR_BAIL, ST_BAIL);
  const Inst *p = m_inst(mt);
  unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  const State s = m_states(mt)[k];
  const unsigned short *set = m_pool(mt) + s.at;
  bool nl = mt->newline && c == '\n';
  if (mt->bails)
    for (unsigned i = 0; i < s.n; i++)
      if (p[set[i]].op == OP_SET && byteset_has(m_bail(mt, p[set[i]].arg), c)) return *slot = TR_BAIL, ST_BAIL;
  memset(marks, 0, mt->ninst);
  /* bit 1: what "$" lets read the newline; bit 2: the next state */
  for (unsigned i = 0; i < s.n; i++) {
    const Inst *in = &p[set[i]];
    if (nl && in->op == OP_EOL) closure(mt, in->x, s.bol, true, 1);
    else if (reads(mt, in, c)) closure(mt, in->x, nl, false, 2);
  }
  if (nl)
    for (unsigned i = 0; i < mt->ninst; i++)
      if ((marks[i] & 1) && reads(mt, &p[i], c)) closure(mt, p[i].x, true, false, 2);
  bool any = false;
  for (unsigned i = 0; i < mt->ninst && !any; i++) any = (marks[i] & 2) != 0;
  if (!any) return *slot = TR_DEAD, ST_DEAD;
  unsigned t = state_of(mt, 2, nl);
  if (t == ST_FULL) return t;
  /* state_of may not move the block's arrays, so slot is still the slot */
  *slot = encode(mt, t);
  return t;
}

/* State k, met in its own loop: every transition of it built and, where
** the bytes that leave the loop are a few ranges, those kept, so that a
** search passes the others many a turn. Once a state; the state's
** transition, with its new flags, is returned and replaces the old
** everywhere. Not where a match can end before a newline: each newline
** in the loop would count. */
static uint32_t try_loop(Matcher *mt, unsigned k) {
  State *s = &m_states(mt)[k];
  uint32_t *trans = m_trans(mt), *row = trans + static_cast<size_t>(k) * mt->ncls;
  unsigned char flags = static_cast<unsigned char>(s->flags & ~SF_FRESH);
  for (unsigned c = 0; c < mt->ncls; c++)
    if (row[c] == TR_UNBUILT) step(mt, k, c); /* one that finds no room stays unbuilt */
  uint32_t self = encode(mt, k);
  unsigned char leave[256];
  bool built = true;
  for (unsigned c = 0; c < 256; c++) {
    leave[c] = row[mt->cls[c]] != self;
    built = built && row[mt->cls[c]] != TR_UNBUILT;
  }
  if (built && !(flags & SF_ACCNL) && bytescan_ranges(&s->leave, leave)) flags |= SF_LOOP;
  s->flags = flags;
  uint32_t now = encode(mt, k);
  for (size_t i = 0, n = static_cast<size_t>(mt->nstates) * mt->ncls; i < n; i++)
    if (trans[i] == self) trans[i] = now;
  return now;
}

/* Empty the states; what they were built from stays. */
static void flush(Matcher *mt) {
  mt->nstates = 0;
  mt->pool_used = 0;
  mt->start[0] = mt->start[1] = ST_UNBUILT;
  mt->loop = TR_SPECIAL;
}

/* The bytes a match can begin with where "^" does not hold: those the
** start state's instructions read (a newline under REG_NEWLINE, where
** "^" holds after it, and in UTF-8 every byte handed back, stop there
** too), made once for the pattern's life. */
static bool ready(Matcher *mt) {
  unsigned k = start_state(mt, false);
  if (k == ST_FULL) {
    flush(mt);
    k = start_state(mt, false);
    if (k == ST_FULL) return mt->ready = 2, false;
  }
  const State s = m_states(mt)[k];
  const unsigned short *set = m_pool(mt) + s.at;
  const Inst *p = m_inst(mt);
  bool always = (s.flags & SF_ACC) != 0;
  /* In UTF-8 a match that must begin with an ASCII byte of the pattern's
  ** own cannot begin at a byte from 0x80 on: the search passes those
  ** bytes as any other, and hands back only one its match would read. */
  bool plain = true;
  for (unsigned i = 0; i < s.n; i++) plain = plain && p[set[i]].op != OP_SET;
  unsigned members = 0;
  mt->firstbyte = -1;
  for (unsigned c = 0; c < 256; c++) {
    bool live = always || (mt->newline && c == '\n') || (mt->utf8 && c >= 0x80 && !plain);
    for (unsigned i = 0; i < s.n && !live; i++)
      live = reads(mt, &p[set[i]], c) || (mt->bails && p[set[i]].op == OP_SET && byteset_has(m_bail(mt, p[set[i]].arg), c));
    mt->first[c] = live;
    if (live && members++ == 0) mt->firstbyte = static_cast<short>(c);
  }
  if (members != 1) mt->firstbyte = -1;
  ByteRanges r;
  if (mt->firstbyte < 0 && bytescan_ranges(&r, mt->first)) bytescan_prepare(&mt->firsts, &r);
  mt->ready = 1;
  return true;
}

/* ---- The search ---- */

enum { RUN_MATCH, RUN_DEAD, RUN_BAIL, RUN_FULL, RUN_WIDE };

#define NOEND (~static_cast<size_t>(0))

/* The subject of a search, and the bytes its runs have read so far. */
struct Subject {
  const unsigned char *u;
  size_t end, work;
};

/* Where state *v is to read byte i: the first place from i, before end,
** whose byte does not lead back to it, passed many a turn where the state
** has a loop (once it is looked for), else i. */
static inline size_t loop(Matcher *mt, uint32_t *v, const unsigned char *u, size_t i, size_t end) {
  if (*v & SF_FRESH) *v = try_loop(mt, decode(mt, *v));
  if (!(*v & SF_LOOP)) return i;
  if (*v != mt->loop) {
    /* the last loop met, kept spread for its scans: found again with no
    ** division, and spread once */
    mt->loop = *v;
    bytescan_prepare(&mt->leave, &m_states(mt)[decode(mt, *v)].leave);
  }
  return bytescan_find(&mt->leave, u, i, end);
}

/* State v's transition on the character beyond ASCII at p, before end,
** into *t, and its length into *n: RUN_MATCH, RUN_DEAD where none goes on,
** or RUN_BAIL or RUN_FULL. Out of line, so that the loop of run keeps its
** registers. */
__attribute__((noinline, cold)) static int run_wide(Matcher *mt, uint32_t v, const unsigned char *p,
                                              const unsigned char *end, uint32_t *t, size_t *n) {
  *n = utf8_length(p, end);
  if (*n == 0) return RUN_BAIL; /* a byte that does not decode */
  WideAtoms a = {AT(mt, const char, mt->atoms_at), mt->nsets, mt->cflags};
  int wc = wide_class(AT(mt, WideTable, mt->wide_at), &a, p, *n);
  if (wc < 0) return RUN_BAIL;
  unsigned cl = mt->bcls + static_cast<unsigned>(wc);
  *t = m_trans(mt)[(v >> 8) + cl];
  if (*t < TR_SPECIAL) return RUN_MATCH;
  if (*t == TR_DEAD) return RUN_DEAD;
  unsigned r = step(mt, decode(mt, v), cl);
  if (r == ST_FULL) return RUN_FULL;
  if (r == ST_DEAD) return RUN_DEAD;
  if (r >= ST_WIDE) return RUN_BAIL;
  *t = encode(mt, r);
  return RUN_MATCH;
}

/* The longest match beginning at p, its end in *last; the bytes read are
** added to the subject's work. WIDE: characters beyond ASCII are read
** whole (a loop of its own, so that the bytes' loop stays as it was). */
template <bool WIDE>
static inline int run(Matcher *mt, Subject *sub, size_t p, bool bol, size_t *last) {
  bol = bol && mt->anchors;
  unsigned k = mt->start[bol];
  if (k == ST_UNBUILT) k = start_state(mt, bol);
  if (k == ST_FULL) return RUN_FULL;
  const uint32_t *trans = m_trans(mt);
  const unsigned char *cls = mt->cls, *u = sub->u;
  const size_t end = sub->end;
  uint32_t v = encode(mt, k);
  size_t i = p, found = NOEND, check = p + 16;
  for (;; i++) {
    if (WIDE ? i >= check : i == check) {
      /* a long match: where the state is in its own loop, the bytes that
      ** keep it there are passed many a turn */
      if (v & (SF_FRESH | SF_LOOP)) i = loop(mt, &v, u, i, end);
      check = i + 16;
    }
    if (i == end) {
      if (v & SF_ACCEOL) found = i; /* a match holds SF_ACCEOL too */
      break;
    }
    unsigned c = u[i];
    if ((v & SF_ACC) || ((v & SF_ACCNL) && c == '\n')) found = i;
    uint32_t t = trans[(v >> 8) + cls[c]];
    if (t >= TR_SPECIAL) {
      if (t == TR_DEAD) break;
      if (t == TR_BAIL) return RUN_BAIL;
      /* the bytes' loop meets a character beyond ASCII: RUN_WIDE, and the
      ** run is made again reading characters whole */
      if (!WIDE && t == TR_WIDE) return RUN_WIDE;
      if (!WIDE || t != TR_WIDE) {
        unsigned r = step(mt, decode(mt, v), cls[c]);
        if (r == ST_FULL) return RUN_FULL;
        if (r == ST_DEAD) break;
        if (r == ST_BAIL) return RUN_BAIL;
        if (!WIDE && r == ST_WIDE) return RUN_WIDE;
        t = r == ST_WIDE ? TR_WIDE : encode(mt, r);
      }
      if (WIDE && t == TR_WIDE) {
        /* (its results in locals of their own, so that t and i stay in
        ** registers) */
        size_t n;
        uint32_t tw;
        int rc = run_wide(mt, v, u + i, u + end, &tw, &n);
        if (rc == RUN_DEAD) break;
        if (rc != RUN_MATCH) return rc;
        t = tw;
        i += n - 1;
      }
    }
    v = t;
  }
  sub->work += i - p + 1;
  *last = found;
  return found == NOEND ? RUN_DEAD : RUN_MATCH;
}

/* The first place at or after p, before end, whose byte a match can begin
** with, or end: sixteen bytes a turn where the bytes are a few ranges,
** else four while none can. */
static inline size_t skip(const Matcher *mt, const unsigned char *u, size_t p, size_t end) {
  const unsigned char *first = mt->first;
  if (mt->firsts.n > 0) {
    p = bytescan_find(&mt->firsts, u, p, end);
    if (p < end && first[u[p]]) return p;
  }
  for (; p + 4 <= end; p += 4) {
    /* the first of the four found with no branch: first[] is 0 or 1 */
    unsigned hit = first[u[p]] | first[u[p + 1]] << 1 | first[u[p + 2]] << 2 | first[u[p + 3]] << 3;
    if (hit != 0) return p + static_cast<unsigned>(__builtin_ctz(hit));
  }
  while (p < end && !first[u[p]]) p++;
  return p;
}

/* The first place at or after p, before end, that holds byte c, or end. */
static inline size_t seek(const unsigned char *u, size_t p, size_t end, int c) {
  const void *at = memchr(u + p, c, end - p);
  return at != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(at) - u) : end;
}

/* Whether a search from start > 0, after a byte beyond ASCII, starts
** where regexec's would: where characters are read whole, right after
** one that decodes. */
__attribute__((noinline, cold)) static bool after_character(const Matcher *mt, const unsigned char *u, size_t start) {
  if (!mt->wide) return false;
  size_t q = start - 1;
  while (q > 0 && start - q < 4 && (u[q] & 0xC0) == 0x80) q--;
  return utf8_length(u + q, u + start) == start - q;
}

/* One search from w->pos, where bol says whether "^" holds there: the
** match into w->so and w->eo. */
static int run_whole(Matcher *mt, Subject *sub, size_t p, bool bol, size_t *last);

template <bool WIDE>
static inline int search_one(Matcher *mt, const char *s, size_t end, MatcherWalk *w, bool bol) {
  Subject sub = {reinterpret_cast<const unsigned char *>(s), end, 0};
  const unsigned char *u = sub.u;
  size_t start = w->pos, p = start;
  if (mt->utf8 && start > 0 && u[start - 1] >= 0x80 && !(WIDE && after_character(mt, u, start))) return MATCHER_BAIL;
  if (mt->ready != 1 && (mt->ready == 2 || !ready(mt))) return MATCHER_BAIL;
  bool flushed = false;
  for (;;) {
    /* where "^" holds the start is tried as it is */
    if (!bol) p = mt->firstbyte >= 0 ? seek(u, p, end, mt->firstbyte) : skip(mt, u, p, end);
    size_t last;
    /* ASCII is read by the bytes' loop, which hands a run that meets a
    ** character beyond it to the loop that reads them whole */
    int rc = run<false>(mt, &sub, p, bol, &last);
    if (WIDE && rc == RUN_WIDE) rc = run_whole(mt, &sub, p, bol, &last);
    if (rc == RUN_FULL) {
      /* once a search: a pattern whose states outgrow the block */
      if (flushed) return MATCHER_BAIL;
      flushed = true;
      flush(mt);
      continue;
    }
    if (rc == RUN_BAIL) return MATCHER_BAIL;
    if (rc == RUN_MATCH) {
      w->so = p;
      w->eo = last;
      return MATCHER_FOUND;
    }
    if (p >= end) return MATCHER_NONE;
    /* as regexec, each start is tried in turn; past a generous multiple of
    ** the bytes passed, regexec has the rest */
    if (sub.work > 64 * (p - start + 1) + 65536) return MATCHER_BAIL;
    bol = mt->newline && u[p] == '\n';
    /* where characters are read whole, a search tries each one's start */
    size_t n = WIDE && u[p] >= 0x80 ? utf8_length(u + p, u + end) : 1;
    p += n > 0 ? n : 1;
  }
}

/* run reading characters whole: out of line, as ASCII never needs it. */
__attribute__((noinline)) static int run_whole(Matcher *mt, Subject *sub, size_t p, bool bol, size_t *last) {
  return run<true>(mt, sub, p, bol, last);
}

/* Inline, for matcher_count's loop. An empty match where the last one
** ended is passed over, and the search goes on from the next byte. WIDE:
** characters beyond ASCII are read whole (each loop below has a copy of
** its own, so that the C locale's stays as it was). */
template <bool WIDE>
static inline int next_one(Matcher *mt, const char *s, size_t end, MatcherWalk *w) {
  bool newline = w->context && mt->newline;
  while (w->pos <= end) {
    size_t from = w->pos;
    bool bol = from == 0 || (newline && s[from - 1] == '\n');
    int rc = search_one<WIDE>(mt, s, end, w, bol);
    if (rc == MATCHER_BAIL) return rc;
    if (rc == MATCHER_NONE) break;
    if (w->so == w->eo) {
      /* glibc's regexec, started right after a newline, answers an empty
      ** match there where "$" holds one byte later, where it does not */
      if (newline && w->eo == from && from > 0 && s[from - 1] == '\n' && (from == end || s[from] == '\n'))
        return MATCHER_BAIL;
      if (w->so == w->lastend) {
        w->pos = w->so + 1;
        continue;
      }
    }
    w->pos = w->lastend = w->eo;
    return MATCHER_FOUND;
  }
  w->pos = end + 1; /* stays ended */
  return MATCHER_NONE;
}

int matcher_next(Matcher *mt, const char *s, size_t end, MatcherWalk *w) {
  return mt->wide ? next_one<true>(mt, s, end, w) : next_one<false>(mt, s, end, w);
}

template <bool WIDE>
static size_t spans_walk(Matcher *mt, const char *s, size_t end, MatcherWalk *w, MatcherSpans *out) {
  size_t n = 0, room = out->room < MATCHER_SPANS ? out->room : MATCHER_SPANS;
  for (; n < room && next_one<WIDE>(mt, s, end, w) == MATCHER_FOUND; n++) {
    out->so[n] = w->so;
    out->eo[n] = w->eo;
  }
  return out->n = n;
}

size_t matcher_spans(Matcher *mt, const char *s, size_t end, MatcherWalk *w, MatcherSpans *out) {
  return mt->wide ? spans_walk<true>(mt, s, end, w, out) : spans_walk<false>(mt, s, end, w, out);
}

template <bool WIDE>
static size_t count_walk(Matcher *mt, const char *s, size_t end, MatcherWalk *w) {
  size_t n = 0;
  while (next_one<WIDE>(mt, s, end, w) == MATCHER_FOUND) n++;
  return n;
}

size_t matcher_count(Matcher *mt, const char *s, size_t end, MatcherWalk *w) {
  return mt->wide ? count_walk<true>(mt, s, end, w) : count_walk<false>(mt, s, end, w);
}

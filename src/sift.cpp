/*
** The program in glibc's shape, its rows, and the two passes.
**
** The shape: glibc reads "x{m,n}" as m copies of x then ((x? x)? x)?,
** "x+" as x x*, drops "x{0}", an empty alternative and an empty
** sequence (they leave no node), and a group whose whole body is one
** group shares that group's node (the inner one is copied from it at the
** end). Each branch has its ways in the order of glibc's nodes: the body
** of a loop or an option first, the left alternative first unless it is
** empty, when the right one comes first. A group that is itself the
** first copy a repetition makes optional is marked so: its empty passes
** do not count where an earlier pass was not empty.
*/
#include "sift.h"

#include <stdint.h>
#include <string.h>

#include "byteset.h"
#include "program.h"

/* What the rows are measured by: a window of half SIFT_ROWS_BYTES, and
** SIFT_LEVELS levels of checkpoints of a quarter each. The lowest level's
** rows stand a window's length apart, each level's nckpt times the one's
** below, so that a span of seg times nckpt to the power of the levels is
** held (256 * 128^4 bytes for rows of one word, 32 * 16^4 for the largest
** program), and the work stays a backward pass a level. */
#define SIFT_ROWS_BYTES 4096
#define SIFT_LEVELS 4

/* The part's header; its arrays follow at the offsets it records. */
struct Sift {
  unsigned short n, entry, match, ngroups, nw, ncls;
  unsigned seg, nckpt; /* positions a window holds, checkpoints a level */
  unsigned stamp;      /* the walk's current stretch without reading */
  unsigned depth;      /* the levels the span in hand needs */
  size_t gap[SIFT_LEVELS]; /* the positions between a level's rows */
  size_t cur[SIFT_LEVELS]; /* which stretch of the level above it holds */
  unsigned inst_at, acc_at, inv_at, via_at, map_at, regs_at, win_at, ckpt_at, tmp_at;
  unsigned next_at; /* (one word a row) each instruction's next as a bit */
  unsigned char cls[256];
};

#define AT(sf, type, off) reinterpret_cast<type *>(reinterpret_cast<char *>(sf) + (off))


/* ---- The program ---- */

/* A piece: its first instruction (NOHOLE: the empty piece, which glibc
** leaves no node for) and its holes, linked through their fields. */
struct Piece {
  unsigned short entry, holes;
};

struct Shaper {
  const EreTree *t;
  Inst *in;
  unsigned n;
  bool ok;
  SiftAtom atom;
  void *ctx;
  unsigned char *map; /* each group's number, or the group it shares */
  unsigned char absorbed[128];
};

static unsigned short s_inst(Shaper *b, int op, unsigned arg, unsigned short y) {
  if (b->n >= SIFT_INST_MAX) {
    b->ok = false;
    return 0;
  }
  Inst *i = &b->in[b->n];
  i->op = static_cast<unsigned char>(op);
  i->arg = static_cast<unsigned char>(arg);
  i->x = NOHOLE;
  i->y = y;
  return static_cast<unsigned short>(b->n++);
}

static void s_patch(Shaper *b, unsigned hole, unsigned short to) { program_patch(b->in, hole, to); }

static unsigned short s_join(Shaper *b, unsigned short h1, unsigned short h2) {
  return program_join(b->in, h1, h2);
}

static const Piece EMPTY = {NOHOLE, NOHOLE};

static Piece s_seq(Shaper *b, Piece f, Piece g) {
  if (!b->ok) return EMPTY;
  if (f.entry == NOHOLE) return g;
  if (g.entry == NOHOLE) return f;
  s_patch(b, f.holes, g.entry);
  return {f.entry, g.holes};
}

/* A branch of ways f then g (either may be empty: the way on). */
static Piece s_branch(Shaper *b, Piece f, Piece g) {
  if (f.entry == NOHOLE && g.entry == NOHOLE) {
    unsigned short j = s_inst(b, OP_JMP, 0, NOHOLE);
    return {j, static_cast<unsigned short>(2 * j)};
  }
  if (f.entry == NOHOLE) f = g, g = EMPTY; /* the way on comes after */
  unsigned short s = s_inst(b, OP_SPLIT, 0, NOHOLE);
  if (!b->ok) return EMPTY;
  b->in[s].x = f.entry;
  if (g.entry == NOHOLE) return {s, s_join(b, f.holes, static_cast<unsigned short>(2 * s + 1))};
  b->in[s].y = g.entry;
  return {s, s_join(b, f.holes, g.holes)};
}

/* Whether node x leaves no node in glibc's tree. */
static bool s_empty(const EreTree *t, int x) {
  const EreNode *n = &t->nodes[x];
  switch (n->kind) {
    case ERE_CAT:
      for (int y = n->first; y >= 0; y = t->nodes[y].next)
        if (!s_empty(t, y)) return false;
      return true;
    case ERE_REPEAT: return n->max == 0 || s_empty(t, n->first);
    default: return false;
  }
}

/* The group that node x is in glibc's tree, or -1: a sequence of one
** piece, or one copy of it, is that piece. */
static int s_group_of(const EreTree *t, int x) {
  const EreNode *n = &t->nodes[x];
  switch (n->kind) {
    case ERE_GROUP: return x;
    case ERE_REPEAT: return n->min == 1 && n->max == 1 ? s_group_of(t, n->first) : -1;
    case ERE_CAT: {
      int one = -1;
      for (int y = n->first; y >= 0; y = t->nodes[y].next) {
        if (s_empty(t, y)) continue;
        if (one >= 0) return -1;
        one = y;
      }
      return one < 0 ? -1 : s_group_of(t, one);
    }
    default: return -1;
  }
}

static unsigned s_number(const EreTree *t, int x) {
  unsigned k = 0;
  for (int y = 0; y < x; y++) k += t->nodes[y].kind == ERE_GROUP;
  return k;
}

static Piece s_node(Shaper *b, int x, bool opt, bool copy);

/* Node n repeated, as glibc copies it: the first copy is the node read,
** the others copies of it, in which nothing is marked (glibc's copies
** lose their marks), and so is all of it inside a copy. */
static Piece s_repeat(Shaper *b, const EreNode *n, bool copy) {
  if (n->max == 0 || s_empty(b->t, n->first)) return EMPTY;
  if (n->min == 1 && n->max == 1) return s_node(b, n->first, false, copy);
  Piece f = EMPTY;
  for (unsigned i = 0; i < n->min; i++) f = s_seq(b, f, s_node(b, n->first, false, copy || i > 0));
  if (n->min == n->max) return f;
  /* the copies that may be left out; a group that is the first of them
  ** is marked optional (glibc marks it, then copies it, and a copy is
  ** not marked) */
  bool opt = b->t->nodes[n->first].kind == ERE_GROUP && !copy;
  bool first_copy = copy || n->min > 0;
  Piece g;
  if (n->max == ERE_INF) {
    Piece e = s_node(b, n->first, opt, first_copy);
    unsigned short s = s_inst(b, OP_SPLIT, 0, NOHOLE);
    if (!b->ok) return EMPTY;
    b->in[s].x = e.entry;
    s_patch(b, e.holes, s);
    g = {s, static_cast<unsigned short>(2 * s + 1)};
  } else {
    g = s_branch(b, s_node(b, n->first, opt, first_copy), EMPTY);
    for (unsigned i = n->min + 2; i <= n->max && b->ok; i++)
      g = s_branch(b, s_seq(b, g, s_node(b, n->first, false, true)), EMPTY);
  }
  return s_seq(b, f, g);
}

static Piece s_node(Shaper *b, int x, bool opt, bool copy) {
  if (!b->ok) return EMPTY;
  const EreNode *n = &b->t->nodes[x];
  switch (n->kind) {
    case ERE_CAT: {
      Piece f = EMPTY;
      for (int y = n->first; y >= 0; y = b->t->nodes[y].next) f = s_seq(b, f, s_node(b, y, false, copy));
      return f;
    }
    case ERE_ALT: {
      Piece f = s_node(b, n->first, false, copy);
      for (int y = b->t->nodes[n->first].next; y >= 0; y = b->t->nodes[y].next)
        f = s_branch(b, f, s_node(b, y, false, copy));
      return f;
    }
    case ERE_REPEAT: return s_repeat(b, n, copy);
    case ERE_GROUP: {
      unsigned k = s_number(b->t, x);
      if (k >= 127) return b->ok = false, EMPTY;
      int inner = s_group_of(b->t, n->first);
      if (inner >= 0) {
        unsigned h = s_number(b->t, inner);
        b->absorbed[h] = 1;
        if (b->map) b->map[h] = b->map[k];
      }
      if (b->absorbed[k]) return s_node(b, n->first, false, copy);
      unsigned short o = s_inst(b, OP_SAVE, 2 * k, NOHOLE);
      if (!b->ok) return EMPTY;
      Piece f = s_seq(b, {o, static_cast<unsigned short>(2 * o)}, s_node(b, n->first, false, copy));
      unsigned short c = s_inst(b, OP_SAVE, 2 * k + 1, opt ? 1 : 0);
      return s_seq(b, f, {c, static_cast<unsigned short>(2 * c)});
    }
    case ERE_BOL: case ERE_EOL: case ERE_BACKREF: return b->ok = false, EMPTY;
    default: {
      unsigned char op = OP_BYTE, arg = 0;
      if (b->atom && !b->atom(b->ctx, x, &op, &arg)) return b->ok = false, EMPTY;
      unsigned short i = s_inst(b, op, arg, NOHOLE);
      return {i, static_cast<unsigned short>(2 * i)};
    }
  }
}

/* The whole program, into b: "^" may lead the top sequence and "$" end
** it; its entry, and where it matches into *match. */
static unsigned short s_program(Shaper *b, unsigned short *match) {
  const EreTree *t = b->t;
  const EreNode *root = &t->nodes[t->root];
  Piece f = EMPTY;
  if (root->kind == ERE_CAT) {
    int last = -1;
    for (int y = root->first; y >= 0; y = t->nodes[y].next) last = y;
    for (int y = root->first; y >= 0 && b->ok; y = t->nodes[y].next) {
      int kind = t->nodes[y].kind;
      if ((kind == ERE_BOL && y == root->first) || (kind == ERE_EOL && y == last)) {
        unsigned short a = s_inst(b, kind == ERE_BOL ? OP_BOL : OP_EOL, 0, NOHOLE);
        f = s_seq(b, f, {a, static_cast<unsigned short>(2 * a)});
      } else {
        f = s_seq(b, f, s_node(b, y, false, false));
      }
    }
  } else {
    f = s_node(b, t->root, false, false);
  }
  unsigned short m = s_inst(b, OP_MATCH, 0, NOHOLE);
  if (!b->ok) return 0;
  *match = m;
  if (f.entry == NOHOLE) return m;
  s_patch(b, f.holes, m);
  return f.entry;
}

bool sift_takes(const EreTree *t, unsigned *ninst, unsigned *ngroups) {
  if (t->root < 0) return false;
  unsigned groups = 0;
  for (int x = 0; x < t->count; x++) groups += t->nodes[x].kind == ERE_GROUP;
  if (groups == 0 || groups > 127) return false;
  Inst in[SIFT_INST_MAX];
  Shaper b;
  memset(&b, 0, sizeof b);
  b.t = t;
  b.in = in;
  b.ok = true;
  unsigned short match;
  s_program(&b, &match);
  if (!b.ok) return false;
  *ninst = b.n;
  *ngroups = groups;
  return true;
}

/* ---- The rows ---- */

struct Parts {
  unsigned nw, seg, nckpt;
  size_t inst, acc, inv, via, map, regs, win, ckpt, tmp, next, size;
};

static void parts(Parts *p, unsigned ninst, unsigned ngroups, unsigned ncls) {
  p->nw = (ninst + 63) / 64;
  size_t row = 8 * static_cast<size_t>(p->nw);
  size_t rows = SIFT_ROWS_BYTES / row;
  if (rows < 64) rows = 64;
  p->seg = static_cast<unsigned>(rows / 2);
  p->nckpt = static_cast<unsigned>(rows / 4);
  size_t at = up8(sizeof(Sift));
  p->inst = at;
  at = up8(at + sizeof(Inst) * ninst);
  p->acc = at;
  at += row * ncls;
  p->inv = at;
  at += row * ninst;
  p->via = at;
  at = up8(at + sizeof(unsigned) * ninst);
  p->map = at;
  at = up8(at + ngroups);
  p->regs = at;
  at = up8(at + 2 * sizeof(regmatch_t) * (ngroups + 1));
  p->tmp = at;
  at += 2 * row;
  p->win = at;
  at += row * (p->seg + 1);
  p->ckpt = at;
  at += row * (p->nckpt + 1) * SIFT_LEVELS;
  p->next = at;
  at += p->nw == 1 ? 8 * static_cast<size_t>(ninst) : 0;
  p->size = up8(at);
}

size_t sift_size(unsigned ninst, unsigned ngroups, unsigned ncls) {
  Parts p;
  parts(&p, ninst, ngroups, ncls);
  return p.size;
}

static inline bool reads(const Inst *i) { return i->op == OP_BYTE || i->op == OP_SET; }
static inline bool bit(const uint64_t *r, unsigned i) { return (r[i >> 6] >> (i & 63)) & 1u; }
static inline void set_bit(uint64_t *r, unsigned i) { r[i >> 6] |= static_cast<uint64_t>(1) << (i & 63); }

/* The part's header, where parts p puts its arrays. */
static void place(Sift *sf, const Parts *p, const SiftSource *src) {
  sf->ngroups = static_cast<unsigned short>(src->ngroups);
  sf->nw = static_cast<unsigned short>(p->nw);
  sf->ncls = static_cast<unsigned short>(src->ncls);
  sf->seg = p->seg;
  sf->nckpt = p->nckpt;
  sf->inst_at = static_cast<unsigned>(p->inst);
  sf->acc_at = static_cast<unsigned>(p->acc);
  sf->inv_at = static_cast<unsigned>(p->inv);
  sf->via_at = static_cast<unsigned>(p->via);
  sf->map_at = static_cast<unsigned>(p->map);
  sf->regs_at = static_cast<unsigned>(p->regs);
  sf->win_at = static_cast<unsigned>(p->win);
  sf->ckpt_at = static_cast<unsigned>(p->ckpt);
  sf->tmp_at = static_cast<unsigned>(p->tmp);
  sf->next_at = static_cast<unsigned>(p->next);
  sf->stamp = 1;
  memcpy(sf->cls, src->cls, 256);
}

/* Each class's reading instructions; with rows of one word, each reading
** instruction's next as a bit too. */
static void reading_rows(Sift *sf, const Inst *in, unsigned ninst, const unsigned char *sets) {
  unsigned nw = sf->nw;
  if (nw == 1)
    for (unsigned i = 0; i < ninst; i++)
      if (reads(&in[i])) AT(sf, uint64_t, sf->next_at)[i] = static_cast<uint64_t>(1) << in[i].x;
  uint64_t *acc = AT(sf, uint64_t, sf->acc_at);
  for (unsigned c = 0; c < 256; c++)
    for (unsigned i = 0; i < ninst; i++) {
      if (program_reads(&in[i], sets, c)) set_bit(acc + nw * sf->cls[c], i);
    }
}

/* Each instruction's row: those from which it is reached without reading
** (itself among them); the anchors are passed, as the DFA has judged
** them at the match's ends. */
static void closures(Sift *sf, const Inst *in, unsigned ninst) {
  unsigned nw = sf->nw;
  uint64_t *inv = AT(sf, uint64_t, sf->inv_at);
  unsigned short stack[SIFT_INST_MAX];
  unsigned char seen[SIFT_INST_MAX];
  for (unsigned j = 0; j < ninst; j++) {
    memset(seen, 0, ninst);
    unsigned top = 0;
    stack[top++] = static_cast<unsigned short>(j);
    seen[j] = 1;
    while (top > 0) {
      unsigned i = stack[--top];
      set_bit(inv + nw * i, j);
      const Inst *q = &in[i];
      if (reads(q) || q->op == OP_MATCH) continue;
      unsigned short next[2] = {q->x, static_cast<unsigned short>(q->op == OP_SPLIT ? q->y : NOHOLE)};
      for (unsigned short d : next)
        if (d != NOHOLE && d < ninst && !seen[d]) seen[d] = 1, stack[top++] = d;
    }
  }
}

void sift_build(void *mem, const SiftSource *src) {
  unsigned ninst = src->ninst;
  Parts p;
  parts(&p, ninst, src->ngroups, src->ncls);
  Sift *sf = static_cast<Sift *>(mem);
  memset(sf, 0, p.size);
  place(sf, &p, src);
  unsigned char *map = AT(sf, unsigned char, sf->map_at);
  for (unsigned k = 0; k < src->ngroups; k++) map[k] = static_cast<unsigned char>(k);
  Shaper b;
  memset(&b, 0, sizeof b);
  b.t = src->t;
  b.in = AT(sf, Inst, sf->inst_at);
  b.ok = true;
  b.atom = src->atom;
  b.ctx = src->ctx;
  b.map = map;
  unsigned short match = 0;
  sf->entry = s_program(&b, &match);
  sf->match = match;
  sf->n = static_cast<unsigned short>(b.n);
  if (!b.ok || b.n != ninst) { /* not the program sift_takes counted: never run */
    sf->n = 0;
    return;
  }
  /* a loop over one byte: its walk passes the bytes at once */
  for (unsigned i = 0; i < ninst; i++) {
    Inst *q = &b.in[i];
    if (q->op == OP_SPLIT && reads(&b.in[q->x]) && b.in[q->x].x == i) q->arg = 1;
  }
  reading_rows(sf, b.in, ninst, src->sets);
  closures(sf, b.in, ninst);
}

/* ---- The passes ---- */

/* The row of position p from the row of p + 1 (next), reading byte c:
** every instruction that reaches, without reading, one that reads c and
** goes on to a state of next. */
static inline void step(const Sift *sf, const uint64_t *next, uint64_t *out, unsigned char c) {
  Sift *m = const_cast<Sift *>(sf);
  const Inst *in = AT(m, Inst, sf->inst_at);
  const uint64_t *acc = AT(m, uint64_t, sf->acc_at), *inv = AT(m, uint64_t, sf->inv_at);
  unsigned nw = sf->nw;
  for (unsigned w = 0; w < nw; w++) out[w] = 0;
  const uint64_t *a = acc + nw * sf->cls[c];
  for (unsigned w = 0; w < nw; w++)
    for (uint64_t bits = a[w]; bits; bits &= bits - 1) {
      unsigned i = 64 * w + static_cast<unsigned>(__builtin_ctzll(bits));
      if (!bit(next, in[i].x)) continue;
      const uint64_t *r = inv + nw * i;
      for (unsigned v = 0; v < nw; v++) out[v] |= r[v];
    }
}

/* Level l's row at position p, a multiple of its gap inside the stretch
** of the level above that it holds (its end too). */
static inline uint64_t *slot(const Sift *sf, unsigned l, size_t p) {
  size_t k = p / sf->gap[l] - sf->cur[l] * sf->nckpt;
  return AT(const_cast<Sift *>(sf), uint64_t, sf->ckpt_at) + sf->nw * ((sf->nckpt + 1) * l + k);
}

/* The window's rows for positions [base, top] of the span u[0, len),
** from the row at top: the match's end's, or a checkpoint's. */
static void fill(const Sift *sf, const unsigned char *u, size_t len, size_t base, uint64_t *win) {
  const uint64_t *acc = AT(const_cast<Sift *>(sf), uint64_t, sf->acc_at);
  const uint64_t *inv = AT(const_cast<Sift *>(sf), uint64_t, sf->inv_at);
  unsigned nw = sf->nw;
  size_t top = base + sf->seg < len ? base + sf->seg : len;
  const uint64_t *from = top == len ? inv + nw * sf->match : slot(sf, 0, top);
  if (nw == 1) {
    /* a row a word, kept in a register from one position to the next:
    ** the rows form one chain, and a load of the row just stored would
    ** wait on it */
    const unsigned char *cls = sf->cls;
    const uint64_t *next = AT(const_cast<Sift *>(sf), uint64_t, sf->next_at);
    uint64_t r = *from;
    win[top - base] = r;
    for (size_t p = top; p-- > base;) {
      uint64_t out = 0;
      for (uint64_t bits = acc[cls[u[p]]]; bits; bits &= bits - 1) {
        unsigned i = static_cast<unsigned>(__builtin_ctzll(bits));
        out |= (r & next[i]) ? inv[i] : 0;
      }
      win[p - base] = r = out;
    }
    return;
  }
  memcpy(win + nw * (top - base), from, 8 * static_cast<size_t>(nw));
  for (size_t p = top; p-- > base;) step(sf, win + nw * (p + 1 - base), win + nw * (p - base), u[p]);
}

/* The rows of level l from the row at top, down to the position after
** lo: those at the multiples of its gap, into their slots. */
static void level_rows(Sift *sf, const unsigned char *u, unsigned l, size_t lo, size_t top, const uint64_t *from) {
  uint64_t *tmp = AT(sf, uint64_t, sf->tmp_at);
  unsigned nw = sf->nw;
  size_t gap = sf->gap[l];
  memcpy(tmp + nw * (top & 1), from, 8 * static_cast<size_t>(nw));
  for (size_t p = top; p-- > lo + gap;) {
    uint64_t *row = tmp + nw * (p & 1);
    step(sf, tmp + nw * ((p + 1) & 1), row, u[p]);
    if (p % gap == 0) memcpy(slot(sf, l, p), row, 8 * static_cast<size_t>(nw));
  }
}

/* Level l's rows for the stretch j of the level above, from the row at
** the stretch's end (the match's end's where that is past the span), that
** row kept too. Each stretch is filled once a span, as the walk enters it. */
static void refine(Sift *sf, const unsigned char *u, size_t len, unsigned l, size_t j) {
  const uint64_t *inv = AT(sf, uint64_t, sf->inv_at);
  size_t lo = j * sf->gap[l + 1], hi = lo + sf->gap[l + 1];
  sf->cur[l] = j;
  if (hi >= len) {
    level_rows(sf, u, l, lo, len, inv + sf->nw * sf->match);
    return;
  }
  memcpy(slot(sf, l, hi), slot(sf, l + 1, hi), 8 * static_cast<size_t>(sf->nw));
  level_rows(sf, u, l, lo, hi, slot(sf, l, hi));
}

/* The levels for a span of len: the top one's rows from the match's end
** back, each below for the first stretch of the one above. False where
** the levels cannot hold the span: a level's pass costs a program of rows
** of several words more than regexec's own search often does, so those
** take two levels at most (more than one level held before). */
static bool levels(Sift *sf, const unsigned char *u, size_t len) {
  unsigned d = 1, most = sf->nw == 1 ? SIFT_LEVELS : 2;
  sf->gap[0] = sf->seg;
  while ((len - 1) / sf->gap[d - 1] >= sf->nckpt) {
    if (d == most) return false;
    sf->gap[d] = sf->gap[d - 1] * sf->nckpt;
    d++;
  }
  sf->depth = d;
  sf->cur[d - 1] = 0;
  level_rows(sf, u, d - 1, 0, len, AT(sf, uint64_t, sf->inv_at) + sf->nw * sf->match);
  for (unsigned l = d - 1; l-- > 0;) refine(sf, u, len, l, 0);
  return true;
}

/* The window moved on to base: the levels below the top one for the
** stretches that hold it, then the window's rows. */
static void move(Sift *sf, const unsigned char *u, size_t len, size_t base) {
  for (unsigned l = sf->depth - 1; l-- > 0;)
    if (sf->cur[l] != base / sf->gap[l + 1]) refine(sf, u, len, l, base / sf->gap[l + 1]);
  fill(sf, u, len, base, AT(sf, uint64_t, sf->win_at));
}

/* The groups as glibc records a pass of instruction i at position p:
** a group's start clears its end; an end that follows a start before it
** is kept, with the groups as they then stand; an empty pass of a group
** marked optional, where an earlier pass was kept, puts back the groups
** as they stood then. */
struct Regs {
  regmatch_t *g, *prev; /* the groups, and as they stood at the last kept end */
  size_t nmatch;
};

static inline void save(const Inst *i, regoff_t p, const Regs *r) {
  regmatch_t *g = r->g, *prev = r->prev;
  size_t nmatch = r->nmatch;
  size_t k = i->arg / 2u + 1u;
  if (k >= nmatch) return;
  if (!(i->arg & 1)) {
    g[k].rm_so = p;
    g[k].rm_eo = -1;
  } else if (g[k].rm_so < p) {
    g[k].rm_eo = p;
    memcpy(prev, g, sizeof(regmatch_t) * nmatch);
  } else if (i->y && prev[k].rm_so != -1) {
    memcpy(g, prev, sizeof(regmatch_t) * nmatch);
  } else {
    g[k].rm_eo = p;
  }
}

/* The forward walk from the span's start, over the window's rows (their
** words one when One): false where it goes astray. A loop over one byte
** (arg 1) passes at once the bytes its body is marked at. */
template <bool One>
static bool walk(Sift *sf, const unsigned char *u, size_t len, const Regs *r) {
  const Inst *in = AT(sf, Inst, sf->inst_at);
  const uint64_t *acc = AT(sf, uint64_t, sf->acc_at);
  uint64_t *win = AT(sf, uint64_t, sf->win_at);
  unsigned *via = AT(sf, unsigned, sf->via_at);
  const size_t nw = One ? 1 : sf->nw;
  size_t base = 0, top = len < sf->seg ? len : sf->seg;
  unsigned stamp = ++sf->stamp, steps = 0, limit = 2u * sf->n + 2u;
  size_t p = 0;
  unsigned pc = sf->entry;
  for (;;) {
    const Inst *i = &in[pc];
    if (reads(i)) {
      if (p == len || !bit(acc + nw * sf->cls[u[p]], pc)) return false;
      p++;
      stamp = ++sf->stamp;
      steps = 0;
      if (p > top) {
        base = top;
        top = base + sf->seg < len ? base + sf->seg : len;
        move(sf, u, len, base);
      }
      pc = i->x;
      continue;
    }
    if (i->op == OP_SAVE) save(i, static_cast<regoff_t>(p), r);
    if (p == len && pc == sf->match) return true;
    if (i->op == OP_MATCH || ++steps > limit) return false;
    if (i->arg && i->op == OP_SPLIT) {
      size_t from = p;
      while (p < len && bit(win + nw * (p - base), i->x)) {
        if (++p > top) {
          base = top;
          top = base + sf->seg < len ? base + sf->seg : len;
          move(sf, u, len, base);
        }
      }
      if (p != from) stamp = ++sf->stamp, steps = 1;
    }
    /* the first way that stays among the marked states; the second where
    ** the first was passed already since the last byte */
    via[pc] = stamp;
    const uint64_t *row = win + nw * (p - base);
    unsigned first = NOHOLE, second = NOHOLE;
    if (bit(row, i->x)) first = i->x;
    if (i->op == OP_SPLIT && bit(row, i->y)) {
      if (first == NOHOLE) first = i->y;
      else second = i->y;
    }
    if (first == NOHOLE) return false;
    pc = second != NOHOLE && via[first] == stamp ? second : first;
  }
}

bool sift_run(void *mem, const char *s, size_t nmatch, regmatch_t *m) {
  Sift *sf = static_cast<Sift *>(mem);
  if (sf->n == 0 || nmatch > sf->ngroups + 1u) return false;
  size_t so = static_cast<size_t>(m[0].rm_so), len = static_cast<size_t>(m[0].rm_eo) - so;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s) + so;
  regmatch_t *g = AT(sf, regmatch_t, sf->regs_at), *prev = g + sf->ngroups + 1;
  if (len > sf->seg) {
    if (!levels(sf, u, len)) return false;
  } else {
    sf->depth = 1;
  }
  fill(sf, u, len, 0, AT(sf, uint64_t, sf->win_at));
  g[0].rm_so = 0;
  g[0].rm_eo = static_cast<regoff_t>(len);
  for (size_t k = 1; k < nmatch; k++) g[k].rm_so = g[k].rm_eo = -1;
  memcpy(prev, g, sizeof(regmatch_t) * nmatch);
  if (sf->stamp > 0xFFFFFFF0u - len) {
    memset(AT(sf, unsigned, sf->via_at), 0, sizeof(unsigned) * sf->n);
    sf->stamp = 1;
  }
  Regs r = {g, prev, nmatch};
  if (!(sf->nw == 1 ? walk<true>(sf, u, len, &r) : walk<false>(sf, u, len, &r)))
    return false;
  /* the offsets from the span's start, as glibc adds it: to a group's end
  ** too where only its start is known */
  for (size_t k = 0; k < nmatch; k++) {
    if (g[k].rm_so != -1) {
      g[k].rm_so += static_cast<regoff_t>(so);
      g[k].rm_eo += static_cast<regoff_t>(so);
    }
    m[k] = g[k];
  }
  const unsigned char *map = AT(sf, unsigned char, sf->map_at);
  for (size_t k = 0; k + 1 < nmatch; k++)
    if (map[k] != k) m[k + 1] = m[map[k] + 1];
  return true;
}

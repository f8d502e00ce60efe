/*
** The program in glibc's shape (shape.h), its rows, and the two passes.
*/
#include "sift.h"

#include <stdint.h>
#include <string.h>

#include "byteset.h"
#include "program.h"
#include "shape.h"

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
  unsigned char whole; /* "^" leads the program and "$" ends it */
  unsigned char loops; /* some way leads back to where it began without
                       ** reading: only then can the walk meet an
                       ** instruction twice between two bytes */
  unsigned char opts;  /* some group is marked optional: the groups as they
                       ** stood at the last kept end are kept too */
  unsigned depth;      /* the levels the span in hand needs */
  size_t gap[SIFT_LEVELS]; /* the positions between a level's rows */
  size_t cur[SIFT_LEVELS]; /* which stretch of the level above it holds */
  unsigned inst_at, acc_at, inv_at, via_at, map_at, regs_at, win_at, ckpt_at, tmp_at;
  unsigned next_at; /* (one word a row) each instruction's next as a bit */
  unsigned fixed_at; /* (one word a row) each class's fixed row: one that
                     ** a byte of the class leaves as it is (at first the
                     ** empty row, which every byte leaves empty) */
  unsigned char cls[256];
};

#define AT(sf, type, off) reinterpret_cast<type *>(reinterpret_cast<char *>(sf) + (off))


bool sift_takes(const EreTree *t, unsigned *ninst, unsigned *ngroups) {
  if (t->root < 0) return false;
  unsigned groups = 0;
  for (int x = 0; x < t->count; x++) groups += t->nodes[x].kind == ERE_GROUP;
  if (groups == 0 || groups > 127) return false;
  Inst in[SIFT_INST_MAX];
  Shaped sh;
  memset(&sh, 0, sizeof sh);
  sh.t = t;
  sh.in = in;
  if (!shape_program(&sh)) return false;
  *ninst = sh.n;
  *ngroups = groups;
  return true;
}

/* ---- The rows ---- */

struct Parts {
  unsigned nw, seg, nckpt;
  size_t inst, acc, inv, via, map, regs, win, ckpt, tmp, next, fixed, size;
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
  p->fixed = at;
  at += p->nw == 1 ? 8 * static_cast<size_t>(ncls) : 0;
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
  sf->fixed_at = static_cast<unsigned>(p->fixed);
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

/* Whether some instruction is reached again from one of its ways without
** reading: its row (those it is reached from) holds that way. */
static bool loops(const Sift *sf, const Inst *in, unsigned ninst) {
  const uint64_t *inv = AT(const_cast<Sift *>(sf), uint64_t, sf->inv_at);
  for (unsigned j = 0; j < ninst; j++) {
    const Inst *q = &in[j];
    if (reads(q) || q->op == OP_MATCH) continue;
    unsigned short next[2] = {q->x, static_cast<unsigned short>(q->op == OP_SPLIT ? q->y : NOHOLE)};
    for (unsigned short d : next)
      if (d != NOHOLE && d < ninst && bit(inv + sf->nw * j, d)) return true;
  }
  return false;
}

/* Whether an end of a group marked optional is reached from j, reading
** or not. */
static bool reaches_optional(const Inst *in, unsigned ninst, unsigned j) {
  unsigned short stack[SIFT_INST_MAX];
  unsigned char seen[SIFT_INST_MAX];
  memset(seen, 0, ninst);
  unsigned top = 0;
  stack[top++] = static_cast<unsigned short>(j);
  seen[j] = 1;
  while (top > 0) {
    const Inst *q = &in[stack[--top]];
    if (q->op == OP_SAVE && (q->arg & 1) && (q->y & 1)) return true;
    if (q->op == OP_MATCH) continue;
    unsigned short next[2] = {q->x, static_cast<unsigned short>(q->op == OP_SPLIT ? q->y : NOHOLE)};
    for (unsigned short d : next)
      if (d != NOHOLE && d < ninst && !seen[d]) seen[d] = 1, stack[top++] = d;
  }
  return false;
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
  Shaped sh;
  memset(&sh, 0, sizeof sh);
  sh.t = src->t;
  sh.in = AT(sf, Inst, sf->inst_at);
  sh.atom = src->atom;
  sh.ctx = src->ctx;
  sh.map = map;
  bool ok = shape_program(&sh);
  Inst *in = sh.in;
  sf->entry = sh.entry;
  sf->match = sh.match;
  sf->n = static_cast<unsigned short>(sh.n);
  sf->whole = sh.anchors == 3;
  if (!ok || sh.n != ninst) { /* not the program sift_takes counted: never run */
    sf->n = 0;
    return;
  }
  /* a loop over one byte: its walk passes the bytes at once */
  for (unsigned i = 0; i < ninst; i++) {
    Inst *q = &in[i];
    if (q->op == OP_SPLIT && reads(&in[q->x]) && in[q->x].x == i) q->arg = 1;
  }
  for (unsigned i = 0; i < ninst; i++)
    if (in[i].op == OP_SAVE && (in[i].arg & 1) && in[i].y) sf->opts = 1;
  /* mark the ends after which an optional end can still come: only there
  ** does the walk keep the groups, as elsewhere they are never put back */
  for (unsigned i = 0; sf->opts && i < ninst; i++)
    if (in[i].op == OP_SAVE && (in[i].arg & 1) && in[i].x < ninst && reaches_optional(in, ninst, in[i].x))
      in[i].y |= 2;
  reading_rows(sf, in, ninst, src->sets);
  closures(sf, in, ninst);
  sf->loops = loops(sf, in, ninst);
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

/* The rows of one word for positions [base, top] of u, from r at top: a
** row a word, kept in a register from one position to the next (the rows
** form one chain, and a load of the row just stored would wait on it).
** A row that a class's byte keeps as it is stays so (it depends on the
** two alone), and is remembered: a run of such bytes costs a compare a
** byte, as the tails of "(.*)$" and "[^"]*" are. */
static void fill_word(const Sift *sf, const unsigned char *u, size_t base, size_t top, uint64_t r, uint64_t *win) {
  Sift *m = const_cast<Sift *>(sf);
  const uint64_t *acc = AT(m, uint64_t, sf->acc_at), *inv = AT(m, uint64_t, sf->inv_at);
  const uint64_t *next = AT(m, uint64_t, sf->next_at);
  const unsigned char *cls = sf->cls;
  uint64_t *fixed = AT(m, uint64_t, sf->fixed_at);
  win[top - base] = r;
  for (size_t p = top; p-- > base;) {
    unsigned c = cls[u[p]];
    if (r != fixed[c]) {
      uint64_t out = 0;
      for (uint64_t bits = acc[c]; bits; bits &= bits - 1) {
        unsigned i = static_cast<unsigned>(__builtin_ctzll(bits));
        out |= (r & next[i]) ? inv[i] : 0;
      }
      if (out == r) fixed[c] = r;
      r = out;
    }
    win[p - base] = r;
  }
}

/* The window's rows for positions [base, top] of the span u[0, len),
** from the row at top: the match's end's, or a checkpoint's. */
static void fill(const Sift *sf, const unsigned char *u, size_t len, size_t base, uint64_t *win) {
  const uint64_t *inv = AT(const_cast<Sift *>(sf), uint64_t, sf->inv_at);
  unsigned nw = sf->nw;
  size_t top = base + sf->seg < len ? base + sf->seg : len;
  const uint64_t *from = top == len ? inv + nw * sf->match : slot(sf, 0, top);
  if (nw == 1) {
    fill_word(sf, u, base, top, *from, win);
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

/* The levels a span of len needs, their gaps set; 0 where they cannot
** hold it: a level's pass costs a program of rows of several words more
** than regexec's own search often does, so those take two levels at most
** (more than one level held before). */
static unsigned depth(Sift *sf, size_t len) {
  unsigned d = 1, most = sf->nw == 1 ? SIFT_LEVELS : 2;
  sf->gap[0] = sf->seg;
  while ((len - 1) / sf->gap[d - 1] >= sf->nckpt) {
    if (d == most) return 0;
    sf->gap[d] = sf->gap[d - 1] * sf->nckpt;
    d++;
  }
  return d;
}

/* The levels for a span of len: the top one's rows from the match's end
** back, each below for the first stretch of the one above. */
static void levels(Sift *sf, const unsigned char *u, size_t len) {
  unsigned d = sf->depth = depth(sf, len);
  sf->cur[d - 1] = 0;
  level_rows(sf, u, d - 1, 0, len, AT(sf, uint64_t, sf->inv_at) + sf->nw * sf->match);
  for (unsigned l = d - 1; l-- > 0;) refine(sf, u, len, l, 0);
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
** is kept, with the groups as they then stand where an optional end can
** still come (y's bit 2); an empty pass of a group
** marked optional, where an earlier pass was kept, puts back the groups
** as they stood then. */
struct Regs {
  regmatch_t *g, *prev; /* the groups, and as they stood at the last kept end
                        ** (null where no group is marked optional: none
                        ** reads them) */
  size_t nmatch;
};

/* An entry written whole, in one store where it is one word: a read of
** the whole entry soon after, from two narrower stores, would wait for
** them to reach the cache. */
static inline void put(regmatch_t *e, regoff_t so, regoff_t eo) {
  regmatch_t t;
  t.rm_so = so;
  t.rm_eo = eo;
  if (sizeof(regmatch_t) == sizeof(uint64_t)) {
    uint64_t v;
    memcpy(&v, &t, sizeof v);
    memcpy(e, &v, sizeof v);
  } else {
    *e = t;
  }
}

/* The n entries of from into to, an entry a store (as put writes them). */
static inline void copy(regmatch_t *to, const regmatch_t *from, size_t n) {
  for (size_t k = 0; k < n; k++) put(&to[k], from[k].rm_so, from[k].rm_eo);
}

static inline void save(const Inst *i, regoff_t p, const Regs *r) {
  regmatch_t *g = r->g, *prev = r->prev;
  size_t nmatch = r->nmatch;
  size_t k = i->arg / 2u + 1u;
  if (k >= nmatch) return;
  if (!(i->arg & 1)) {
    put(&g[k], p, -1);
  } else if (g[k].rm_so < p) {
    put(&g[k], g[k].rm_so, p);
    if (i->y & 2) copy(prev, g, nmatch);
  } else if ((i->y & 1) && prev[k].rm_so != -1) {
    copy(g, prev, nmatch);
  } else {
    put(&g[k], g[k].rm_so, p);
  }
}

/* The forward walk from the span's start, over the window's rows (their
** words one when One): false where it goes astray. A loop over one byte
** (arg 1) passes at once the bytes its body is marked at. Without
** Loops no instruction can be met twice between two bytes, so what
** records the passes (via, stamp) and bounds them (steps) is not needed. */
template <bool One, bool Loops>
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
      if (Loops) stamp = ++sf->stamp, steps = 0;
      if (p > top) {
        base = top;
        top = base + sf->seg < len ? base + sf->seg : len;
        move(sf, u, len, base);
      }
      pc = i->x;
      continue;
    }
    if (i->op == OP_MATCH) return p == len;
    if (Loops) {
      if (++steps > limit) return false;
      via[pc] = stamp;
    }
    if (i->op != OP_SPLIT) {
      /* one way on: it must stay among the marked states */
      if (i->op == OP_SAVE) save(i, static_cast<regoff_t>(p), r);
      if (!bit(win + nw * (p - base), i->x)) return false;
      pc = i->x;
      continue;
    }
    if (i->arg) {
      size_t from = p;
      for (;;) {
        /* within the window, the rows before its last, then that one */
        const uint64_t *w = win + (i->x >> 6);
        uint64_t m = static_cast<uint64_t>(1) << (i->x & 63);
        while (p < top && (w[nw * (p - base)] & m)) p++;
        if (p < top || p == len || !(w[nw * (p - base)] & m)) break;
        base = top, p++;
        top = base + sf->seg < len ? base + sf->seg : len;
        move(sf, u, len, base);
      }
      if (Loops && p != from) stamp = ++sf->stamp, steps = 1, via[pc] = stamp;
    }
    /* the first way that stays among the marked states; the second where
    ** the first was passed already since the last byte */
    const uint64_t *row = win + nw * (p - base);
    bool x = bit(row, i->x), y = bit(row, i->y);
    if (!x && !y) return false;
    pc = x && !(Loops && y && via[i->x] == stamp) ? i->x : i->y;
  }
}

/* Whether the pass can take a span of len bytes for nmatch entries: the
** checkpoints' rows must hold it. */
static bool fits(Sift *sf, size_t len, size_t nmatch) {
  if (sf->n == 0 || nmatch > sf->ngroups + 1u) return false;
  return len <= sf->seg || depth(sf, len) != 0;
}

/* The rows of the span u[0, len): its levels of checkpoints, then its
** first window. */
static void rows(Sift *sf, const unsigned char *u, size_t len) {
  if (len > sf->seg) levels(sf, u, len);
  else sf->depth = 1;
  fill(sf, u, len, 0, AT(sf, uint64_t, sf->win_at));
}

/* The walk over the rows made for the span of s from so, of len bytes,
** and the groups it gives into m[0 .. nmatch). */
static bool groups(Sift *sf, const char *s, size_t so, size_t len, size_t nmatch, regmatch_t *m) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s) + so;
  regmatch_t *g = AT(sf, regmatch_t, sf->regs_at), *prev = g + sf->ngroups + 1;
  /* the kept groups begin as the groups do, each written, not copied: a
  ** load of an entry just stored would wait on the store */
  if (!sf->opts) prev = nullptr;
  put(&g[0], 0, static_cast<regoff_t>(len));
  if (prev) put(&prev[0], 0, static_cast<regoff_t>(len));
  for (size_t k = 1; k < nmatch; k++) {
    put(&g[k], -1, -1);
    if (prev) put(&prev[k], -1, -1);
  }
  if (sf->stamp > 0xFFFFFFF0u - len) {
    memset(AT(sf, unsigned, sf->via_at), 0, sizeof(unsigned) * sf->n);
    sf->stamp = 1;
  }
  Regs r = {g, prev, nmatch};
  bool ok = sf->nw == 1 ? (sf->loops ? walk<true, true>(sf, u, len, &r) : walk<true, false>(sf, u, len, &r))
                        : walk<false, true>(sf, u, len, &r);
  if (!ok) return false;
  /* the offsets from the span's start, as glibc adds it: to a group's end
  ** too where only its start is known */
  for (size_t k = 0; k < nmatch; k++) {
    regoff_t d = g[k].rm_so != -1 ? static_cast<regoff_t>(so) : 0;
    put(&m[k], g[k].rm_so + d, g[k].rm_eo + d);
  }
  const unsigned char *map = AT(sf, unsigned char, sf->map_at);
  for (size_t k = 0; k + 1 < nmatch; k++)
    if (map[k] != k) put(&m[k + 1], m[map[k] + 1].rm_so, m[map[k] + 1].rm_eo);
  return true;
}

bool sift_run(void *mem, const char *s, size_t nmatch, regmatch_t *m) {
  Sift *sf = static_cast<Sift *>(mem);
  size_t so = static_cast<size_t>(m[0].rm_so), len = static_cast<size_t>(m[0].rm_eo) - so;
  if (!fits(sf, len, nmatch)) return false;
  rows(sf, reinterpret_cast<const unsigned char *>(s) + so, len);
  return groups(sf, s, so, len, nmatch, m);
}

bool sift_whole(const void *mem) { return static_cast<const Sift *>(mem)->whole != 0; }

int sift_run_whole(void *mem, const char *s, size_t len, size_t nmatch, regmatch_t *m) {
  Sift *sf = static_cast<Sift *>(mem);
  if (!sf->whole || !fits(sf, len, nmatch)) return SIFT_UNTOLD;
  rows(sf, reinterpret_cast<const unsigned char *>(s), len);
  /* the row at the start holds the entry exactly when the whole subject
  ** is a match: the anchors leave it no other span */
  if (!bit(AT(sf, uint64_t, sf->win_at), sf->entry)) return SIFT_NONE;
  m[0].rm_so = 0;
  m[0].rm_eo = static_cast<regoff_t>(len);
  return groups(sf, s, 0, len, nmatch, m) ? SIFT_FOUND : SIFT_UNTOLD;
}

/*
** The one-pass analysis and the pass itself; and the capture pass's part
** of the matcher's block: its room, its program's build, its use.
*/
#include "onepass.h"

#include <string.h>

#include "byteset.h"
#include "compile.h"
#include "dfa.h"

/* What the analysis knows of each instruction: the bytes that the
** instructions reached from it without reading can read (a set as the
** matcher keeps them), and whether the match can end there without
** reading. */
struct Reach {
  unsigned char bytes[ONEPASS_INST_MAX][32];
  unsigned char ends[ONEPASS_INST_MAX];
  unsigned char state[ONEPASS_INST_MAX]; /* 0 not yet, 1 being read, 2 read */
};

/* The reach of instruction i into r; false where two ways of a branch
** overlap, or a loop reads nothing (met again while being read). */
static bool reach(const OnePass *op, const Inst *in, unsigned n, Reach *r, unsigned i) {
  if (i >= n) return false;
  if (r->state[i] == 2) return true;
  if (r->state[i] == 1) return false;
  r->state[i] = 1;
  unsigned char *b = r->bytes[i];
  memset(b, 0, 32);
  r->ends[i] = 0;
  const Inst *p = &in[i];
  switch (p->op) {
    case OP_BYTE: b[p->arg >> 3] = static_cast<unsigned char>(1u << (p->arg & 7)); break;
    case OP_SET: memcpy(b, op->sets + 32 * p->arg, 32); break;
    case OP_MATCH: r->ends[i] = 1; break;
    case OP_SPLIT: {
      if (!reach(op, in, n, r, p->x) || !reach(op, in, n, r, p->y)) return false;
      const unsigned char *x = r->bytes[p->x], *y = r->bytes[p->y];
      for (unsigned k = 0; k < 32; k++) {
        if (x[k] & y[k]) return false;
        b[k] = static_cast<unsigned char>(x[k] | y[k]);
      }
      if (r->ends[p->x] && r->ends[p->y]) return false;
      r->ends[i] = r->ends[p->x] | r->ends[p->y];
      break;
    }
    default: /* OP_JMP, OP_SAVE, and the anchors, which the DFA has judged */
      if (!reach(op, in, n, r, p->x)) return false;
      memcpy(b, r->bytes[p->x], 32);
      r->ends[i] = r->ends[p->x];
      break;
  }
  r->state[i] = 2;
  return true;
}

size_t onepass_rows(unsigned n, unsigned ncls) { return static_cast<size_t>(n) * (ncls + 1); }

bool onepass_analyse(const OnePass *op, Inst *in, unsigned n) {
  if (n > ONEPASS_INST_MAX) return false;
  Reach r;
  memset(r.state, 0, sizeof r.state);
  for (unsigned i = 0; i < n; i++)
    if (!reach(op, in, n, &r, i)) return false;
  if (!op->rows) return true; /* the verdict alone */
  /* a byte for each class, to ask the ways about */
  short one[256];
  for (unsigned k = 0; k < 256; k++) one[k] = -1;
  for (unsigned c = 0; c < 256; c++)
    if (one[op->cls[c]] < 0) one[op->cls[c]] = static_cast<short>(c);
  unsigned rows = 0;
  for (unsigned i = 0; i < n; i++) {
    if (in[i].op != OP_SPLIT) continue;
    unsigned char *row = op->rows + rows * (op->ncls + 1u);
    in[i].arg = static_cast<unsigned char>(rows++);
    const Inst *body = &in[in[i].x];
    if ((body->op == OP_BYTE || body->op == OP_SET) && body->x == i) in[i].op = OP_RUN;
    for (unsigned k = 0; k < op->ncls; k++) {
      unsigned c = one[k] < 0 ? 0 : static_cast<unsigned>(one[k]);
      row[k] = one[k] >= 0 && byteset_has(r.bytes[in[i].x], c)   ? ONEPASS_X
               : one[k] >= 0 && byteset_has(r.bytes[in[i].y], c) ? ONEPASS_Y
                                                                  : ONEPASS_NONE;
    }
    row[op->ncls] = r.ends[in[i].x] ? ONEPASS_X : r.ends[in[i].y] ? ONEPASS_Y : ONEPASS_NONE;
  }
  return true;
}

/* The row of branch in, and its column for the byte at p of u (the end's
** at eo). */
static inline const unsigned char *row_of(const OnePass *op, const Inst *in) {
  return op->rows + in->arg * (op->ncls + 1u);
}
static inline unsigned column(const OnePass *op, const unsigned char *u, size_t p, size_t eo) {
  return p == eo ? op->ncls : op->cls[u[p]];
}

bool onepass_run(const OnePass *op, const char *s, size_t nmatch, regmatch_t *m) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  size_t p = static_cast<size_t>(m[0].rm_so), eo = static_cast<size_t>(m[0].rm_eo);
  for (size_t k = 1; k < nmatch; k++) m[k].rm_so = m[k].rm_eo = -1;
  unsigned pc = op->entry;
  /* no loop reads nothing, so each turn reads a byte or moves on in a
  ** program of at most ONEPASS_INST_MAX instructions */
  for (;;) {
    const Inst *in = &op->in[pc];
    switch (in->op) {
      case OP_BYTE:
        if (p == eo || u[p] != in->arg) return false;
        p++;
        break;
      case OP_SET:
        if (p == eo || !byteset_has(op->sets + 32 * in->arg, u[p])) return false;
        p++;
        break;
      case OP_SPLIT: {
        unsigned way = row_of(op, in)[column(op, u, p, eo)];
        if (way == ONEPASS_NONE) return false;
        pc = way == ONEPASS_X ? in->x : in->y;
        continue;
      }
      case OP_RUN: {
        /* a byte whose row says x is one the loop reads (x's reach) */
        const unsigned char *row = row_of(op, in);
        while (p < eo && row[op->cls[u[p]]] == ONEPASS_X) p++;
        if (row[column(op, u, p, eo)] != ONEPASS_Y) return false;
        pc = in->y;
        continue;
      }
      case OP_SAVE:
        if (in->arg / 2u + 1u < nmatch) {
          regmatch_t *g = &m[in->arg / 2u + 1u];
          if (in->arg & 1) g->rm_eo = static_cast<regoff_t>(p);
          else g->rm_so = static_cast<regoff_t>(p);
        }
        break;
      case OP_MATCH: return p == eo;
      default: break; /* OP_JMP, and the anchors, which the DFA has judged */
    }
    pc = in->x;
  }
}

void onepass_layout(Layout *l, const MatcherPlan *plan, size_t at) {
  unsigned ncap = plan->onepass ? l->ninst + 2 * plan->ngroups : 0;
  l->cap = at;
  at = up8(at + sizeof(Inst) * ncap);
  l->rows = at;
  l->size = up8(at + (ncap > 0 ? onepass_rows(ncap, plan->ncls) : 0));
}

/* The pass over the capture program, the program again with its groups
** marked, where the layout made room for it. */
static OnePass onepass_of(const Matcher *mt) {
  Matcher *m = const_cast<Matcher *>(mt);
  return {AT(m, Inst, mt->cap_at), mt->cap_entry, mt->bcls, mt->cls, AT(m, unsigned char, mt->sets_at),
          AT(m, unsigned char, mt->rows_at)};
}

/* The capture program, kept where it has one way through. */
void onepass_build(Matcher *mt, const MatcherPlan *plan, const EreTree *t, const char *source,
                   const Layout *l) {
  mt->cap_at = static_cast<unsigned>(l->cap);
  mt->rows_at = static_cast<unsigned>(l->rows);
  Builder b = {{t, source, const_cast<MatcherPlan *>(plan), true}, AT(mt, Inst, mt->cap_at), 0, true};
  mt->cap_entry = compile_program(&b);
  mt->ngroups = static_cast<unsigned short>(plan->ngroups);
  OnePass op = onepass_of(mt);
  mt->onepass = onepass_analyse(&op, b.in, b.n) ? 1 : 0;
}

bool onepass_one_way(MatcherPlan *plan, const EreTree *t, const char *source) {
  Inst in[ONEPASS_INST_MAX];
  Builder b = {{t, source, plan, true}, in, 0, true};
  unsigned short entry = compile_program(&b);
  OnePass op = {in, entry, static_cast<unsigned short>(plan->ncls), plan->cls, &plan->bits[0][0], nullptr};
  return onepass_analyse(&op, in, b.n);
}

bool onepass_captures(const Matcher *mt, const char *s, size_t nmatch, regmatch_t *m) {
  OnePass op = onepass_of(mt);
  return onepass_run(&op, s, nmatch, m);
}

/*
** The program run over sets of its instructions (a Pike VM): the threads
** alive at a place, each with the start it came from, kept in order of
** their starts, earliest first. An instruction is held once, by the
** earliest start that reaches it: a later one there can only end where
** the earlier one does, and the earlier start wins. A new start joins
** last at each place until a match is found; then the threads of later
** starts are dropped, and the run ends when none is left, so the match is
** the earliest start's, and its longest.
*/
#include "pikevm.h"

#include <string.h>

#include "bytescan.h"
#include "byteset.h"

/* The scratch: the generation the marks were last made in, each
** instruction's mark, the two lists of threads (instruction and start),
** and the stack of a closure. */
struct PikeLists {
  unsigned *gen, *seen;
  unsigned short *ip[2], *stack;
  size_t *from[2];
};


size_t pikevm_scratch(unsigned ninst) {
  return up8(sizeof(unsigned) * (ninst + 1)) + 3 * up8(sizeof(unsigned short) * ninst) +
         2 * sizeof(size_t) * ninst;
}

static PikeLists lists_of(const PikeVM *vm) {
  char *at = static_cast<char *>(vm->scratch);
  unsigned n = vm->ninst;
  PikeLists l;
  l.gen = reinterpret_cast<unsigned *>(at);
  l.seen = l.gen + 1;
  at += up8(sizeof(unsigned) * (n + 1));
  l.from[0] = reinterpret_cast<size_t *>(at);
  l.from[1] = l.from[0] + n;
  at += 2 * sizeof(size_t) * n;
  l.ip[0] = reinterpret_cast<unsigned short *>(at);
  l.ip[1] = reinterpret_cast<unsigned short *>(at + up8(sizeof(unsigned short) * n));
  l.stack = reinterpret_cast<unsigned short *>(at + 2 * up8(sizeof(unsigned short) * n));
  return l;
}

/* A run: the lists, the marks' generation, the best match so far, and
** the place threads are added at: the list they go to (k, with n of
** them), where "^" and "$" hold there. */
struct PikeRun {
  const PikeVM *vm;
  const PikeSearch *s;
  PikeLists l;
  unsigned gen;
  bool found;
  size_t so, eo;
  unsigned k, n;
  size_t at;
  bool bol, eol;
};

/* The threads to come added to list k at place at, where "^" holds as
** bol says: new marks for them, all cleared once the counter wraps. */
static inline void place(PikeRun *r, unsigned k, size_t at, bool bol) {
  if (++r->gen == 0) {
    memset(r->l.seen, 0, sizeof(unsigned) * r->vm->ninst);
    r->gen = 1;
  }
  r->k = k;
  r->n = 0;
  r->at = at;
  r->bol = bol;
  r->eol = at == r->s->end || (r->vm->newline && r->s->u[at] == '\n');
}

/* Instruction i and what it reaches without reading a byte, at the run's
** place, for the thread of start from: those that read a byte appended to
** the run's list, a match kept where it is the best so far. */
static void add(PikeRun *r, unsigned i, size_t from) {
  const Inst *p = r->vm->inst;
  unsigned *seen = r->l.seen, gen = r->gen;
  unsigned short *stack = r->l.stack;
  unsigned sp = 0;
  if (seen[i] == gen) return;
  seen[i] = gen;
  stack[sp++] = static_cast<unsigned short>(i);
  while (sp > 0) {
    unsigned x = stack[--sp];
    const Inst *in = &p[x];
    unsigned short to[2];
    unsigned m = 0;
    switch (in->op) {
      case OP_BYTE: case OP_SET:
        r->l.ip[r->k][r->n] = static_cast<unsigned short>(x);
        r->l.from[r->k][r->n++] = from;
        break;
      case OP_MATCH:
        /* the threads come earliest start first: a later one never
        ** gets here past the best */
        if (!r->found || from < r->so || (from == r->so && r->at > r->eo)) {
          r->found = true;
          r->so = from;
          r->eo = r->at;
        }
        break;
      case OP_JMP: to[m++] = in->x; break;
      case OP_SPLIT: to[m++] = in->y; to[m++] = in->x; break;
      case OP_BOL: if (r->bol) to[m++] = in->x; break;
      case OP_EOL: if (r->eol) to[m++] = in->x; break;
      default: break;
    }
    for (unsigned j = 0; j < m; j++) {
      if (seen[to[j]] == gen) continue;
      seen[to[j]] = gen;
      stack[sp++] = to[j];
    }
  }
}

/* The threads of the run's list that read byte c, on past it into the
** other list, earliest start first; a new start joins last until a match
** is found, and then the threads of later starts are dropped. */
static void step(PikeRun *r, unsigned c) {
  const Inst *in = r->vm->inst;
  unsigned cur = r->k, n = r->n;
  size_t at = r->at + 1;
  place(r, cur ^ 1, at, r->vm->newline && c == '\n');
  const unsigned short *ip = r->l.ip[cur];
  const size_t *from = r->l.from[cur];
  for (unsigned t = 0; t < n; t++) {
    if (r->found && from[t] > r->so) break; /* a later start than the match's */
    const Inst *x = &in[ip[t]];
    if (program_reads(x, r->vm->sets, c)) add(r, x->x, from[t]);
  }
  if (!r->found) add(r, r->vm->entry, at);
}

int pikevm_search(const PikeVM *vm, PikeSearch *s) {
  PikeRun r;
  r.vm = vm;
  r.s = s;
  r.l = lists_of(vm);
  r.gen = *r.l.gen;
  r.found = false;
  r.so = r.eo = 0;
  const unsigned char *u = s->u;
  const size_t end = s->end;
  size_t i = s->p;
  int rc = PIKE_NONE;
  if (!s->bol && vm->first != nullptr) i = bytescan_first(vm->first, u, i, end);
  place(&r, 0, i, s->bol);
  add(&r, vm->entry, i);
  while (i < end) {
    if (r.n == 0) {
      if (r.found) break;
      /* nothing alive: on to the next place a match can begin, where
      ** "^" holds or a byte can begin one (four bytes a turn, not the
      ** DFA's range scan: here the next byte mostly can, and the scan's
      ** call costs more than it saves) */
      size_t j = i + 1;
      bool b = vm->newline && u[i] == '\n';
      if (!b && vm->first != nullptr) j = bytescan_first(vm->first, u, j, end);
      i = j;
      place(&r, r.k, i, b);
      add(&r, vm->entry, i);
      continue;
    }
    unsigned c = u[i];
    if (vm->utf8 && c >= 0x80) {
      rc = PIKE_BAIL;
      break;
    }
    step(&r, c);
    i++;
  }
  *r.l.gen = r.gen;
  s->reads = i - s->p + 1;
  if (rc == PIKE_BAIL) return rc;
  if (!r.found) return PIKE_NONE;
  s->so = r.so;
  s->eo = r.eo;
  return PIKE_FOUND;
}

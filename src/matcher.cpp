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
#include "compile.h"
#include "dfa.h"
#include "giveup.h"
#include "onepass.h"
#include "pairscan.h"
#include "pikevm.h"
#include "plan.h"
#include "program.h"
#include "sift.h"
#include "utf8.h"
#include "wide.h"

static void layout(Layout *l, const MatcherPlan *plan) {
  l->ninst = plan->ninst;
  l->ncls = plan->ncls + (plan->wide ? WIDE_CLASSES : 0);
  /* room for what most searches need; more is built again after a flush */
  unsigned ms = l->ninst + 8;
  if (ms < 16) ms = 16;
  if (ms > 1024) ms = 1024;
  /* the transitions within 512 KiB: a pattern of many classes and many
  ** instructions (hundreds of alternatives) needs that many states for an
  ** ordinary search, and refilling a smaller block cost it hundreds of
  ** times regexec's time */
  if (ms * l->ncls > 131072) ms = 131072 / l->ncls > 24 ? 131072 / l->ncls : 24;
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
  l->touched = at;
  at = up8(at + 2 * static_cast<size_t>(l->ninst));
  onepass_layout(l, plan, at);
  l->sift = l->size;
  l->pike = up8(l->sift + (plan->sift ? sift_size(plan->sift_ninst, plan->ngroups, plan->ncls) : 0));
  l->wide = up8(l->pike + pikevm_scratch(l->ninst));
  l->atoms = up8(l->wide + (plan->wide ? sizeof(WideTable) : 0));
  l->size = up8(l->atoms + (plan->wide ? plan_texts_size(plan) : 0));
}

/* What glibc's rule's pass reads of an atom: the byte or set the
** matcher's program has for it. */
static bool sift_atom(void *ctx, int x, unsigned char *op, unsigned char *arg) {
  const PlanRead *j = static_cast<const PlanRead *>(ctx);
  const EreNode *n = &j->t->nodes[x];
  if (!plan_asks(j->plan, n)) {
    if (n->kind != ERE_CHAR) return false;
    *op = OP_BYTE;
    *arg = static_cast<unsigned char>(j->s[n->pos]);
    return true;
  }
  int k = plan_set_of(j, n);
  if (k < 0) return false;
  *op = OP_SET;
  *arg = static_cast<unsigned char>(k);
  return true;
}

/* Glibc's rule's pass, where the one-pass one is not built. */
static void build_sift(Matcher *mt, const MatcherPlan *plan, const EreTree *t, const char *source,
                       const Layout *l) {
  mt->sift_at = static_cast<unsigned>(l->sift);
  PlanRead j = {t, source, const_cast<MatcherPlan *>(plan), true};
  SiftSource src = {t, plan->sift_ninst, plan->ngroups, mt->cls, mt->bcls, AT(mt, unsigned char, mt->sets_at),
                    sift_atom, &j};
  sift_build(AT(mt, void, mt->sift_at), &src);
  mt->sifts = 1;
  /* "^" only at the start and "$" only at the end: not under REG_NEWLINE,
  ** and not where a search may be handed back at a byte */
  mt->sift_whole = sift_whole(AT(mt, void, mt->sift_at)) && !mt->newline && !mt->bails;
  mt->ngroups = static_cast<unsigned short>(plan->ngroups);
}

/* The sets, and where the collation has elements of more than one byte,
** their bail bytes after them. */
static void build_sets(Matcher *mt, const MatcherPlan *plan) {
  mt->nsets = static_cast<unsigned short>(plan->nsets);
  unsigned char *sets = AT(mt, unsigned char, mt->sets_at);
  memcpy(sets, plan->bits, 32 * static_cast<size_t>(plan->nsets));
  mt->bails = plan->bails;
  if (plan->bails) memcpy(sets + 32 * plan->nsets, plan->bail, 32 * static_cast<size_t>(plan->nsets));
}

/* Where characters beyond ASCII are read whole: their table, empty, and
** the atoms' texts that wide.h asks about them. */
static void build_wide(Matcher *mt, const MatcherPlan *plan, const char *source, const Layout *l) {
  mt->cflags = plan->cflags;
  mt->wide = plan->wide;
  mt->wide_at = static_cast<unsigned>(l->wide);
  mt->atoms_at = static_cast<unsigned>(l->atoms);
  if (!plan->wide) return;
  memset(AT(mt, WideTable, mt->wide_at), 0, sizeof(WideTable));
  plan_texts(plan, source, AT(mt, char, mt->atoms_at));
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
  mt->inst_at = static_cast<unsigned>(l.inst);
  mt->sets_at = static_cast<unsigned>(l.sets);
  mt->states_at = static_cast<unsigned>(l.states);
  mt->trans_at = static_cast<unsigned>(l.trans);
  mt->pool_at = static_cast<unsigned>(l.pool);
  mt->marks_at = static_cast<unsigned>(l.marks);
  mt->stack_at = static_cast<unsigned>(l.stack);
  mt->list_at = static_cast<unsigned>(l.list);
  mt->pike_at = static_cast<unsigned>(l.pike);
  mt->touched_at = static_cast<unsigned>(l.touched);
  mt->newline = plan->newline;
  mt->utf8 = plan->utf8;
  build_sets(mt, plan);
  Builder b = {{t, source, const_cast<MatcherPlan *>(plan), true}, m_inst(mt), 0, false};
  mt->entry = compile_program(&b);
  mt->ninst = static_cast<unsigned short>(b.n);
  for (unsigned i = 0; i < b.n; i++)
    if (b.in[i].op == OP_BOL) mt->anchors = 1;
  mt->ncls = static_cast<unsigned short>(l.ncls);
  mt->bcls = static_cast<unsigned short>(plan->ncls);
  build_wide(mt, plan, source, &l);
  memcpy(mt->cls, plan->cls, 256);
  mt->maxstates = static_cast<unsigned short>(l.maxstates);
  mt->pool_max = l.pool_max;
  mt->start[0] = mt->start[1] = ST_UNBUILT;
  mt->loop = TR_SPECIAL;
  memset(AT(mt, char, mt->pike_at), 0, pikevm_scratch(mt->ninst));
  memset(AT(mt, char, mt->marks_at), 0, mt->ninst);
  if (plan->onepass) onepass_build(mt, plan, t, source, &l);
  if (!mt->onepass && plan->sift) build_sift(mt, plan, t, source, &l);
}

bool matcher_has_captures(const Matcher *mt, size_t nsub) {
  return (mt->onepass != 0 || mt->sifts != 0) && mt->ngroups == nsub;
}

bool matcher_captures(const Matcher *mt, const char *s, size_t nmatch, regmatch_t *m) {
  /* both passes read bytes: a match with characters beyond ASCII is left
  ** to regexec */
  if (mt->wide && pairscan_high(s + m[0].rm_so, s + m[0].rm_eo) != s + m[0].rm_eo) return false;
  if (mt->onepass) return onepass_captures(mt, s, nmatch, m);
  return mt->sifts && sift_run(AT(const_cast<Matcher *>(mt), void, mt->sift_at), s, nmatch, m);
}

/* Out of line: a search of any other pattern pays only the check of the
** flag below. */
__attribute__((noinline)) static int whole(Matcher *mt, const char *s, size_t end, size_t nmatch, regmatch_t *m) {
  /* the pass reads bytes: in UTF-8, a subject beyond ASCII is searched as
  ** the DFA would (which bails or reads characters there) */
  if (mt->utf8 && pairscan_high(s, s + end) != s + end) return MATCHER_BAIL;
  int rc = sift_run_whole(AT(mt, void, mt->sift_at), s, end, nmatch, m);
  return rc == SIFT_FOUND ? MATCHER_FOUND : rc == SIFT_NONE ? MATCHER_NONE : MATCHER_BAIL;
}

int matcher_whole(Matcher *mt, const char *s, size_t end, size_t nmatch, regmatch_t *m) {
  return mt->sift_whole ? whole(mt, s, end, nmatch, m) : MATCHER_BAIL;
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
  if (*v & SF_FRESH) *v = dfa_loop(mt, decode(mt, *v));
  if (!(*v & SF_LOOP)) return i;
  if (*v != mt->loop) {
    /* the last loop met, kept spread for its scans: found again with no
    ** division, and spread once */
    mt->loop = *v;
    bytescan_prepare(&mt->leave, &m_states(mt)[decode(mt, *v)].leave);
  }
  return bytescan_find(&mt->leave, u, i, end);
}

/* A step over a character beyond ASCII: the transition, and the
** character's length. */
struct WideStep {
  uint32_t t;
  size_t n;
};

/* State v's transition on the character beyond ASCII at p, before end,
** into *ws: RUN_MATCH, RUN_DEAD where none goes on, or RUN_BAIL or
** RUN_FULL. Out of line, so that the loop of run keeps its registers. */
__attribute__((noinline, cold)) static int run_wide(Matcher *mt, uint32_t v, const unsigned char *p,
                                                    const unsigned char *end, WideStep *ws) {
  ws->n = utf8_length(p, end);
  if (ws->n == 0) return RUN_BAIL; /* a byte that does not decode */
  WideAtoms a = {AT(mt, const char, mt->atoms_at), mt->nsets, mt->cflags};
  int wc = wide_class(AT(mt, WideTable, mt->wide_at), &a, p, ws->n);
  if (wc < 0) return RUN_BAIL;
  unsigned cl = mt->bcls + static_cast<unsigned>(wc);
  ws->t = m_trans(mt)[(v >> 8) + cl];
  if (ws->t < TR_SPECIAL) return RUN_MATCH;
  if (ws->t == TR_DEAD) return RUN_DEAD;
  unsigned r = dfa_step(mt, decode(mt, v), cl);
  if (r == ST_FULL) return RUN_FULL;
  if (r == ST_DEAD) return RUN_DEAD;
  if (r >= ST_WIDE) return RUN_BAIL;
  ws->t = encode(mt, r);
  return RUN_MATCH;
}

/* A transition of run's that is not built, or TR_WIDE where WIDE, from
** state v on class cl: the one to take into *t, or a RUN_ to end with
** (RUN_DEAD: no match goes on). */
template <bool WIDE>
static inline int run_special(Matcher *mt, uint32_t v, unsigned cl, uint32_t *t) {
  if (*t == TR_DEAD) return RUN_DEAD;
  if (*t == TR_BAIL) return RUN_BAIL;
  /* the bytes' loop meets a character beyond ASCII: RUN_WIDE, and the
  ** run is made again reading characters whole */
  if (!WIDE && *t == TR_WIDE) return RUN_WIDE;
  if (WIDE && *t == TR_WIDE) return RUN_MATCH;
  unsigned r = dfa_step(mt, decode(mt, v), cl);
  if (r == ST_FULL) return RUN_FULL;
  if (r == ST_DEAD) return RUN_DEAD;
  if (r == ST_BAIL) return RUN_BAIL;
  if (!WIDE && r == ST_WIDE) return RUN_WIDE;
  *t = r == ST_WIDE ? TR_WIDE : encode(mt, r);
  return RUN_MATCH;
}

/* The longest match beginning at p, its end in *last; the bytes read are
** added to the subject's work. WIDE: characters beyond ASCII are read
** whole (a loop of its own, so that the bytes' loop stays as it was). */
template <bool WIDE>
static inline int run(Matcher *mt, Subject *sub, size_t p, bool bol, size_t *last) {
  bol = bol && mt->anchors;
  unsigned k = mt->start[bol];
  if (k == ST_UNBUILT) k = dfa_start(mt, bol);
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
      int rc = run_special<WIDE>(mt, v, cls[c], &t);
      if (rc == RUN_DEAD) break;
      if (rc == RUN_FULL) mt->fill += i - p;
      if (rc != RUN_MATCH) return rc;
      if (WIDE && t == TR_WIDE) {
        /* (its results in locals of their own, so that t and i stay in
        ** registers) */
        WideStep ws;
        rc = run_wide(mt, v, u + i, u + end, &ws);
        if (rc == RUN_DEAD) break;
        if (rc == RUN_FULL) mt->fill += i - p;
        if (rc != RUN_MATCH) return rc;
        t = ws.t;
        i += ws.n - 1;
      }
    }
    v = t;
  }
  sub->work += i - p + 1;
  mt->fill += i - p + 1;
  *last = found;
  return found == NOEND ? RUN_DEAD : RUN_MATCH;
}

/* The first place at or after p, before end, whose byte a match can begin
** with, or end: sixteen bytes a turn where the bytes are a few ranges,
** else four while none can. */
static inline size_t skip(const Matcher *mt, const unsigned char *u, size_t p, size_t end) {
  if (mt->firsts.n > 0) {
    p = bytescan_find(&mt->firsts, u, p, end);
    if (p < end && mt->first[u[p]]) return p;
  }
  return bytescan_first(mt->first, u, p, end);
}

/* Past the characters beyond ASCII from *p, before end, whose class is
** remembered and on which no match begins where "^" does not hold (the
** start state's transition is dead): a run from one would read it alone
** and end. One not remembered yet is left to the run, which asks.
** Whether *p moved. */
__attribute__((noinline)) static bool pass_dead(Matcher *mt, const unsigned char *u, size_t *p, size_t end) {
  unsigned k = mt->start[0];
  if (k >= ST_WIDE) return false;
  uint32_t v = encode(mt, k);
  if (v & (SF_ACC | SF_ACCEOL | SF_ACCNL)) return false;
  const uint32_t *row = m_trans(mt) + (v >> 8) + mt->bcls;
  const WideTable *w = AT(mt, const WideTable, mt->wide_at);
  size_t q = *p;
  while (q < end && u[q] >= 0x80) {
    size_t n = utf8_length(u + q, u + end);
    if (n == 0) break;
    int wc = wide_known(w, u + q, n);
    if (wc < 0 || row[wc] != TR_DEAD) break;
    q += n;
  }
  bool moved = q != *p;
  *p = q;
  return moved;
}

/* The first place at or after p, before end, that holds byte c, or end. */
static inline size_t seek(const unsigned char *u, size_t p, size_t end, int c) {
  const void *at = memchr(u + p, c, end - p);
  return at != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(at) - u) : end;
}

/* The simulation of the program, over the block's lists, from p. */
static int pike_from(Matcher *mt, const Subject *sub, size_t p, bool bol, MatcherWalk *w) {
  /* it reads bytes alone: where a collating element can change an atom's
  ** answer, regexec decides */
  if (mt->bails) return MATCHER_BAIL;
  const unsigned char *first = mt->ready == 1 || mt->ready == 3 ? mt->first : nullptr;
  PikeVM vm = {m_inst(mt),    mt->ninst, mt->entry, AT(mt, unsigned char, mt->sets_at), first, mt->newline != 0,
               mt->utf8 != 0, AT(mt, char, mt->pike_at)};
  PikeSearch ps = {sub->u, sub->end, p, bol, 0, 0, 0};
  int rc = pikevm_search(&vm, &ps);
  mt->reads += ps.reads;
  if (mt->pike_left > 0) {
    mt->pike_left = ps.reads < mt->pike_left ? mt->pike_left - ps.reads : 0;
    if (mt->pike_left == 0) dfa_flush(mt), mt->ready = 1; /* the DFA again, from a block emptied */
  }
  if (rc == PIKE_BAIL) return MATCHER_BAIL;
  if (rc == PIKE_NONE) return MATCHER_NONE;
  w->so = ps.so;
  w->eo = ps.eo;
  return MATCHER_FOUND;
}

/* Whether a search from start > 0, after a byte beyond ASCII, starts
** where regexec's would: where characters are read whole, right after
** one that decodes. */
__attribute__((noinline, cold)) static bool after_character(const Matcher *mt, const unsigned char *u,
                                                            size_t start) {
  if (!mt->wide) return false;
  size_t q = start - 1;
  while (q > 0 && start - q < 4 && (u[q] & 0xC0) == 0x80) q--;
  return utf8_length(u + q, u + start) == start - q;
}

/* run reading characters whole: out of line, as ASCII never needs it. */
__attribute__((noinline)) static int run_whole(Matcher *mt, Subject *sub, size_t p, bool bol, size_t *last) {
  return run<true>(mt, sub, p, bol, last);
}

/* One search from w->pos, where bol says whether "^" holds there: the
** match into w->so and w->eo. The DFA tries each start in turn; where
** that reads a generous multiple of the bytes passed, or its states keep
** outgrowing the block, the simulation finds the match from the start
** reached, in one pass. WIDE: characters beyond ASCII are read whole. */
template <bool WIDE>
static inline int search_one(Matcher *mt, const char *s, size_t end, MatcherWalk *w, bool bol) {
  Subject sub = {reinterpret_cast<const unsigned char *>(s), end, 0};
  const unsigned char *u = sub.u;
  size_t start = w->pos, p = start;
  if (mt->utf8 && start > 0 && u[start - 1] >= 0x80 && !(WIDE && after_character(mt, u, start)))
    return MATCHER_BAIL;
  /* one test where the DFA answers: else it is made first, or cannot be,
  ** or the simulation has the next searches (pike_left) */
  if (mt->ready != 1) {
    if (mt->ready == 0) dfa_ready(mt);
    if (mt->ready != 1) return pike_from(mt, &sub, p, bol, w);
  }
  int found = MATCHER_NONE;
  size_t full = NOEND; /* where the last run found the block full */
  for (;;) {
    /* where "^" holds the start is tried as it is */
    if (!bol) p = mt->firstbyte >= 0 ? seek(u, p, end, mt->firstbyte) : skip(mt, u, p, end);
    if (WIDE && !bol && p < end && u[p] >= 0x80 && pass_dead(mt, u, &p, end)) continue;
    size_t last;
    /* ASCII is read by the bytes' loop, which hands a run that meets a
    ** character beyond it to the loop that reads them whole */
    int rc = run<false>(mt, &sub, p, bol, &last);
    if (WIDE && rc == RUN_WIDE) rc = run_whole(mt, &sub, p, bol, &last);
    if (rc == RUN_FULL) {
      bool poor = mt->fill < GIVEUP_FILL_PER_STATE * static_cast<size_t>(mt->nstates) || full == p;
      dfa_flush(mt);
      full = p;
      if (!poor) continue;
      /* for this search and the next ones' bytes, as many as the block's
      ** states would need at that rate, the simulation */
      mt->pike_left = GIVEUP_PIKE_TURNS * GIVEUP_FILL_PER_STATE * static_cast<size_t>(mt->maxstates);
      mt->ready = 3;
      mt->reads += sub.work;
      return pike_from(mt, &sub, p, bol, w);
    }
    if (rc == RUN_BAIL) return MATCHER_BAIL;
    if (rc == RUN_MATCH) {
      w->so = p;
      w->eo = last;
      found = MATCHER_FOUND;
      break;
    }
    if (p >= end) break;
    bol = mt->newline && u[p] == '\n';
    /* where characters are read whole, a search tries each one's start */
    size_t n = WIDE && u[p] >= 0x80 ? utf8_length(u + p, u + end) : 1;
    p += n > 0 ? n : 1;
    /* each start tried in turn reads no more than a multiple of the bytes
    ** passed; past it the simulation goes on from here */
    if (sub.work > GIVEUP_WORK_PER_BYTE * (p - start) + GIVEUP_WORK_MORE) {
      mt->reads += sub.work;
      return pike_from(mt, &sub, p, bol, w);
    }
  }
  mt->reads += sub.work;
  return found;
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
    /* glibc's regexec, started right after a newline, answers an empty
    ** match there where "$" holds one byte later, where it does not (the
    ** empty match tested first: a match that reads is never it) */
    if (w->so == w->eo && newline && w->eo == from && from > 0 && s[from - 1] == '\n' &&
        (from == end || s[from] == '\n'))
      return MATCHER_BAIL;
    if (!matcher_walk_take(w->so, w->eo, &w->pos, &w->lastend)) continue;
    return MATCHER_FOUND;
  }
  w->pos = end + 1; /* stays ended */
  return MATCHER_NONE;
}

int matcher_next(Matcher *mt, const char *s, size_t end, MatcherWalk *w) {
  return mt->wide ? next_one<true>(mt, s, end, w) : next_one<false>(mt, s, end, w);
}

int matcher_simulate(Matcher *mt, const char *s, size_t end, MatcherWalk *w) {
  Subject sub = {reinterpret_cast<const unsigned char *>(s), end, 0};
  size_t from = w->pos;
  if (from > end) return MATCHER_NONE;
  if (mt->utf8 && from > 0 && sub.u[from - 1] >= 0x80) return MATCHER_BAIL;
  if (mt->ready == 0) dfa_ready(mt);
  bool bol = from == 0 || (w->context && mt->newline && sub.u[from - 1] == '\n');
  return pike_from(mt, &sub, from, bol, w);
}

void matcher_work(const Matcher *mt, size_t *reads, size_t *built) {
  *reads = mt->reads;
  *built = mt->built;
}

/* The starts and ends go to two arrays, not to pairs: a copy of a pair
** from the walk would be one wide load of two narrow stores, which the
** processor cannot forward. */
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

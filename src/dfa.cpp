/*
** The DFA's states: sets of the program's instructions, built as a search
** first needs them in the block, and emptied when it fills.
*/
#include "dfa.h"

#include <string.h>

#include "byteset.h"
#include "wide.h"

/* The marks cleared: only those made, not the whole program's, so that
** a state costs what it holds. */
static void clear_marks(Matcher *mt) {
  unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  const unsigned short *touched = AT(mt, unsigned short, mt->touched_at);
  for (unsigned k = 0; k < mt->ntouched; k++) marks[touched[k]] = 0;
  mt->ntouched = 0;
}

/* Mark with bit every instruction reached from i without reading a byte,
** where "^" holds when bol does, and "$" is passed when eol says so. */
static void closure(Matcher *mt, unsigned i, bool bol, bool eol, unsigned char bitv) {
  const Inst *p = m_inst(mt);
  unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  unsigned short *stack = AT(mt, unsigned short, mt->stack_at);
  unsigned short *touched = AT(mt, unsigned short, mt->touched_at);
  unsigned sp = 0;
  if (marks[i] & bitv) return;
  if (marks[i] == 0) touched[mt->ntouched++] = static_cast<unsigned short>(i);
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
      if (marks[to[j]] == 0) touched[mt->ntouched++] = to[j];
      marks[to[j]] |= bitv;
      stack[sp++] = to[j];
    }
  }
}

/* Whether a match is reached from state st's "$"s once they hold. */
static bool accepts_at_eol(Matcher *mt, const unsigned short *set, unsigned n, bool bol) {
  const Inst *p = m_inst(mt);
  const unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  const unsigned short *touched = AT(mt, unsigned short, mt->touched_at);
  clear_marks(mt);
  for (unsigned i = 0; i < n; i++)
    if (p[set[i]].op == OP_EOL) closure(mt, p[set[i]].x, bol, true, 1);
  for (unsigned k = 0; k < mt->ntouched; k++)
    if ((marks[touched[k]] & 1) && p[touched[k]].op == OP_MATCH) return true;
  return false;
}

/* The state of the instructions marked with bitv that read a byte, match
** or wait for "$", where bol held: found, or added (ST_FULL: no room). */
static unsigned state_of(Matcher *mt, unsigned char bitv, bool bol) {
  const Inst *p = m_inst(mt);
  const unsigned char *marks = AT(mt, unsigned char, mt->marks_at);
  unsigned short *list = AT(mt, unsigned short, mt->list_at);
  const unsigned short *touched = AT(mt, unsigned short, mt->touched_at);
  if (!mt->anchors) bol = false; /* then nothing depends on it */
  unsigned n = 0, hash = 2166136261u ^ bol;
  /* in order, as the states compare them: a few marks sorted as they are
  ** placed, many read off the whole program in order */
  bool few = mt->ntouched <= 32;
  for (unsigned k = 0, m = few ? mt->ntouched : mt->ninst; k < m; k++) {
    unsigned i = few ? touched[k] : k, op = p[i].op;
    if (!(marks[i] & bitv) || !(op == OP_BYTE || op == OP_SET || op == OP_MATCH || op == OP_EOL)) continue;
    unsigned j = n++;
    for (; few && j > 0 && list[j - 1] > i; j--) list[j] = list[j - 1];
    list[j] = static_cast<unsigned short>(i);
  }
  for (unsigned k = 0; k < n; k++) hash = (hash ^ list[k]) * 16777619u;
  State *st = m_states(mt);
  unsigned short *pool = m_pool(mt);
  for (unsigned k = 0; k < mt->nstates; k++)
    if (st[k].hash == hash && st[k].n == n && st[k].bol == bol && memcmp(pool + st[k].at, list, 2 * n) == 0)
      return k;
  if (mt->nstates == mt->maxstates || mt->pool_used + n > mt->pool_max) return ST_FULL;
  unsigned k = mt->nstates++;
  mt->built++;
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
unsigned dfa_start(Matcher *mt, bool bol) {
  clear_marks(mt);
  closure(mt, mt->entry, bol, false, 1);
  unsigned k = state_of(mt, 1, bol);
  if (k != ST_FULL) mt->start[bol] = static_cast<unsigned short>(k);
  return k;
}

/* Whether instruction in reads byte c. */
static inline bool reads(Matcher *mt, const Inst *in, unsigned c) { return program_reads(in, m_set(mt, 0), c); }

/* Whether set k's answer at byte c differs once a collating element
** begins there (kept only where the collation has such elements). */
static inline bool bails_at(Matcher *mt, const Inst *in, unsigned c) {
  return mt->bails && in->op == OP_SET && byteset_has(m_bail(mt, in->arg), c);
}

/* The transition of state k on a character beyond ASCII of class cls
** (from mt->bcls), whose answers wide.h keeps. */
__attribute__((noinline, cold)) static unsigned step_wide(Matcher *mt, unsigned k, unsigned cls) {
  uint32_t *slot = m_trans(mt) + static_cast<size_t>(k) * mt->ncls + cls;
  const WideTable *w = AT(mt, WideTable, mt->wide_at);
  if (cls - mt->bcls >= w->nclasses) return ST_UNBUILT; /* no such class yet */
  uint64_t answer = w->answer[cls - mt->bcls];
  const Inst *p = m_inst(mt);
  const State s = m_states(mt)[k];
  const unsigned short *set = m_pool(mt) + s.at;
  clear_marks(mt);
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

/* The transition of state k on class cls, built and kept. Before a
** newline under REG_NEWLINE, "$" holds: what follows it reads the
** newline too. After one, "^" holds. */
unsigned dfa_step(Matcher *mt, unsigned k, unsigned cls) {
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
  for (unsigned i = 0; i < s.n; i++)
    if (bails_at(mt, &p[set[i]], c)) return *slot = TR_BAIL, ST_BAIL;
  const unsigned short *touched = AT(mt, unsigned short, mt->touched_at);
  clear_marks(mt);
  /* bit 1: what "$" lets read the newline; bit 2: the next state */
  for (unsigned i = 0; i < s.n; i++) {
    const Inst *in = &p[set[i]];
    if (nl && in->op == OP_EOL) closure(mt, in->x, s.bol, true, 1);
    else if (reads(mt, in, c)) closure(mt, in->x, nl, false, 2);
  }
  if (nl)
    for (unsigned k = 0, n = mt->ntouched; k < n; k++) {
      unsigned i = touched[k];
      if ((marks[i] & 1) && reads(mt, &p[i], c)) closure(mt, p[i].x, true, false, 2);
    }
  bool any = false;
  for (unsigned k = 0; k < mt->ntouched && !any; k++) any = (marks[touched[k]] & 2) != 0;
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
uint32_t dfa_loop(Matcher *mt, unsigned k) {
  State *s = &m_states(mt)[k];
  uint32_t *trans = m_trans(mt), *row = trans + static_cast<size_t>(k) * mt->ncls;
  unsigned char flags = static_cast<unsigned char>(s->flags & ~SF_FRESH);
  for (unsigned c = 0; c < mt->ncls; c++)
    if (row[c] == TR_UNBUILT) dfa_step(mt, k, c); /* one that finds no room stays unbuilt */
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
void dfa_flush(Matcher *mt) {
  mt->nstates = 0;
  mt->fill = 0;
  mt->pool_used = 0;
  mt->start[0] = mt->start[1] = ST_UNBUILT;
  mt->loop = TR_SPECIAL;
}

/* The bytes a match can begin with where "^" does not hold: those the
** start state's instructions read (a newline under REG_NEWLINE, where
** "^" holds after it, and in UTF-8 every byte handed back, stop there
** too), made once for the pattern's life. */
bool dfa_ready(Matcher *mt) {
  unsigned k = dfa_start(mt, false);
  if (k == ST_FULL) {
    dfa_flush(mt);
    k = dfa_start(mt, false);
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
    for (unsigned i = 0; i < s.n && !live; i++) live = reads(mt, &p[set[i]], c) || bails_at(mt, &p[set[i]], c);
    mt->first[c] = live;
    if (live && members++ == 0) mt->firstbyte = static_cast<short>(c);
  }
  if (members != 1) mt->firstbyte = -1;
  ByteRanges r;
  if (mt->firstbyte < 0 && bytescan_ranges(&r, mt->first)) bytescan_prepare(&mt->firsts, &r);
  mt->ready = 1;
  return true;
}

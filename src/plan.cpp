/*
** Which patterns the matcher takes, read from the tree, what it asks the
** C library about each distinct atom, and the byte classes of the plan.
*/
#include "plan.h"

#include <sys/types.h>
#include <regex.h>
#include <string.h>

#include "byteset.h"
#include "libc.h"
#include "onepass.h"
#include "quirks.h"
#include "sift.h"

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
** all but an ordinary byte outside REG_ICASE. A character of several
** bytes is asked about as a set, so the matcher reads it whole where the
** text holds it whole. */
bool plan_asks(const MatcherPlan *plan, const EreNode *n) {
  return n->kind == ERE_ANY || n->kind == ERE_SET || n->kind == ERE_OTHER ||
         (n->kind == ERE_CHAR && (plan->icase || n->len > 1));
}

/* Whether the plan keeps atom n as the byte at its place (pos is the
** byte, len 0) rather than as its text. */
static bool atom_byte(const EreNode *n) { return n->kind == ERE_CHAR && n->len == 1; }

/* The text regcomp is given for atom n alone, into buf (room bytes);
** false when it does not fit. An ordinary character stands for itself,
** a special one escaped. */
static bool atom_text(const PlanRead *j, const EreNode *n, char *buf, size_t room) {
  if (atom_byte(n)) {
    byteset_text(j->s[n->pos], buf);
    return true;
  }
  if (n->len + 1u > room) return false;
  memcpy(buf, j->s + n->pos, n->len);
  buf[n->len] = '\0';
  return true;
}

/* The set atom n has in the plan, or -1. */
int plan_set_of(const PlanRead *j, const EreNode *n) {
  const MatcherPlan *plan = j->plan;
  for (int k = 0; k < plan->nsets; k++) {
    if (atom_byte(n) ? plan->len[k] == 0 && plan->pos[k] == static_cast<unsigned char>(j->s[n->pos])
                            : plan->len[k] == n->len && memcmp(j->s + plan->pos[k], j->s + n->pos, n->len) == 0)
      return k;
  }
  return -1;
}

/* Atom n into the plan, asked about once for each distinct text. */
static bool atom_add(PlanRead *j, const EreNode *n, int cflags) {
  MatcherPlan *plan = j->plan;
  if (plan_set_of(j, n) >= 0) return true;
  if (plan->nsets == MATCHER_SETS_MAX) return false;
  char buf[258];
  int k = plan->nsets;
  if (!atom_text(j, n, buf, sizeof buf) || !byteset_ask(buf, cflags, plan->utf8, plan->bits[k], plan->alone))
    return false;
  /* where the collation has elements of more than one byte, the bytes at
  ** which they change this atom's answer */
  QuirksAtom atom = {buf, cflags, plan->utf8};
  if (plan->alone && !quirks_atom_bails(&atom, plan->starts, plan->bits[k], plan->bail[k])) return false;
  if (!plan->alone) memset(plan->bail[k], 0, 32);
  for (unsigned c = 0; c < 32; c++) plan->bails = plan->bails || plan->bail[k][c] != 0;
  plan->pos[k] = atom_byte(n) ? static_cast<unsigned char>(j->s[n->pos]) : n->pos;
  plan->len[k] = atom_byte(n) ? 0 : n->len;
  plan->nsets++;
  return true;
}

/* Whether the matcher reads atom n exactly as regcomp does. */
static bool atom_taken(const PlanRead *j, const EreNode *n) {
  const char *text = j->s + n->pos;
  switch (n->kind) {
    /* a byte, ASCII in UTF-8; or a character of several bytes where the
    ** matcher reads the text's characters whole (plan_wide), outside
    ** REG_ICASE, whose case partners may be ASCII bytes */
    case ERE_CHAR: return n->len == 1 || (LIBC_CHARACTER_ATOMS && j->plan->utf8 && !j->plan->icase);
    case ERE_ANY: return true;
    case ERE_SET:
      if (n->flags & ERE_SET_COLL) return false;
      /* members beyond ASCII: the C library's answer for each character,
      ** as any bracket's, where characters are read whole */
      if (LIBC_CHARACTER_ATOMS && j->plan->utf8 && !j->plan->icase) return true;
      if (n->flags & ERE_SET_WIDE) return false;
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
static bool anchor_taken(const PlanRead *j, int x) {
#if LIBC_ANCHORS_IN_GROUPS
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
static void plan_node(PlanRead *j, int x, bool rep, bool pre, bool post) {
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
        plan_node(j, y, rep, pre || before > 0, post || total - before - c > 0);
        before += c;
      }
      return;
    }
    case ERE_ALT: case ERE_GROUP:
      for (int y = n->first; y >= 0 && j->ok; y = t->nodes[y].next) plan_node(j, y, rep, pre, post);
      return;
    case ERE_REPEAT: plan_node(j, n->first, true, pre, post); return;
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
#if !LIBC_UNDECODABLE_BYTES
  /* musl answers no match for a whole search that meets a byte that does
  ** not decode, wherever it lies */
  if (t->encoding != ERE_BYTES) return false;
#endif
  PlanRead j = {t, source, plan, true};
  plan_node(&j, t->root, false, false, false);
  return j.ok && count(t, t->root) + 1 <= MATCHER_INST_MAX;
}

#if !LIBC_LEFTMOST_LONGEST
/* Whether node x holds a group. */
static bool grouped(const EreTree *t, int x) {
  const EreNode *n = &t->nodes[x];
  if (n->kind == ERE_GROUP) return true;
  for (int y = n->first; y >= 0 && n->kind >= ERE_CAT; y = t->nodes[y].next)
    if (grouped(t, y)) return true;
  return false;
}

/* Whether node x, inside reps repetitions, holds copies ("x{m,n}" with m
** or a finite n over 1) inside two or more. */
static bool copies_nested(const EreTree *t, int x, int reps) {
  const EreNode *n = &t->nodes[x];
  if (n->kind == ERE_REPEAT) {
    if (reps >= 2 && (n->min > 1 || (n->max > 1 && n->max != ERE_INF))) return true;
    reps++;
  }
  for (int y = n->first; y >= 0 && n->kind >= ERE_CAT; y = t->nodes[y].next)
    if (copies_nested(t, y, reps)) return true;
  return false;
}
#endif

/* Whether the C library's match of plan (the tree t of source) is the
** leftmost-longest: always for glibc. musl's regexec, as its differential
** shows, gives a later start where groups leave a match more than one way
** through it ("(..a?)a*" over "cbbaab", "x*..(a|)" over "cxxba"), and what
** is no match at all for copies inside two repetitions ("((b{2})*c)+" over
** "bc"): the matcher leaves those to it. */
static bool leftmost_kept(MatcherPlan *plan, const EreTree *t, const char *source) {
#if LIBC_LEFTMOST_LONGEST
  (void)plan, (void)t, (void)source;
  return true;
#else
  if (copies_nested(t, t->root, 0)) return false;
  return !grouped(t, t->root) || (plan->ninst + 2 * t->count <= ONEPASS_INST_MAX && onepass_one_way(plan, t, source));
#endif
}

bool matcher_takes(const EreTree *t, const char *source, int cflags) {
  MatcherPlan plan;
#if !LIBC_LEFTMOST_LONGEST
  /* where the leftmost-longest match depends on the ways through the
  ** pattern, the whole plan says */
  if (t->root >= 0 && grouped(t, t->root)) {
    matcher_plan(&plan, t, source, cflags);
    return plan.taken;
  }
#endif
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

/* Whether node x holds a group that can match only the empty string. */
static bool empty_group(const EreTree *t, int x) {
  const EreNode *node = &t->nodes[x];
  if (node->kind == ERE_GROUP && !consumes(t, x)) return true;
  for (int y = node->first; y >= 0; y = t->nodes[y].next)
    if (empty_group(t, y)) return true;
  return false;
}

static unsigned classify(unsigned char *cls, const MatcherPlan *plan, const EreTree *t, const char *source);

/* Whether UTF-8 characters are read whole: where asking each atom about
** one character alone is its answer in any pattern: no collating element
** of several bytes begins beyond ASCII, and no case folding (glibc reads
** the text as its upper case under REG_ICASE). */
static bool plan_wide(const MatcherPlan *plan) {
  if (!LIBC_CHARACTER_ATOMS || !plan->utf8 || plan->icase) return false;
  for (unsigned c = 0x80; c < 0x100; c++)
    if (plan->starts[c]) return false;
  return true;
}

void matcher_plan(MatcherPlan *plan, const EreTree *t, const char *source, int cflags) {
  if (!plan_begin(plan, t, source, cflags)) return;
  /* where glibc's answer at one byte can move what it finds at the next:
  ** case beyond ASCII, or collating elements of more than one byte */
  plan->bails = false;
  plan->alone = quirks_element_starts(plan->starts) || quirks_case_beyond();
  PlanRead j = {t, source, plan, true};
  for (int x = 0; x < t->count; x++) {
    const EreNode *n = &t->nodes[x];
    if (plan_asks(plan, n) && !atom_add(&j, n, cflags)) return;
  }
  plan->wide = plan_wide(plan);
  plan->ninst = static_cast<unsigned>(count(t, t->root) + 1);
  plan->ngroups = 0;
  plan->onepass = groups_once(t, t->root, false, &plan->ngroups) && plan->ngroups > 0 &&
                   plan->ninst + 2 * plan->ngroups <= ONEPASS_INST_MAX &&
                   (LIBC_EMPTY_GROUPS_UNSET || !empty_group(t, t->root));
  plan->ncls = classify(plan->cls, plan, t, source);
  /* glibc's rule where the pattern has not one way through it */
  unsigned sift_groups = 0;
  plan->sift = LIBC_CAPTURE_RULE && sift_takes(t, &plan->sift_ninst, &sift_groups) &&
               !(plan->onepass && onepass_one_way(plan, t, source));
  if (plan->sift) plan->ngroups = sift_groups;
  plan->taken = leftmost_kept(plan, t, source);
}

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
    if (node->kind != ERE_CHAR || plan_asks(plan, node) || seen[c]) continue;
    seen[c] = 1;
    memset(in, 0, 256);
    in[c] = 1;
    n = refine(cls, in);
  }
  return n;
}

size_t plan_texts_size(const MatcherPlan *plan) {
  size_t texts = 0;
  for (int k = 0; k < plan->nsets; k++) texts += (plan->len[k] == 0 ? 2 : plan->len[k]) + 1;
  return texts;
}

void plan_texts(const MatcherPlan *plan, const char *source, char *to) {
  for (int k = 0; k < plan->nsets; k++) {
    /* a byte (pos is the byte), or the atom's text as it stands */
    char buf[258];
    if (plan->len[k] == 0) {
      byteset_text(static_cast<char>(plan->pos[k]), buf);
    } else {
      memcpy(buf, source + plan->pos[k], plan->len[k]);
      buf[plan->len[k]] = '\0';
    }
    size_t bl = strlen(buf);
    memcpy(to, buf, bl + 1);
    to += bl + 1;
  }
}

/*
** The program of a tree in glibc's shape. glibc reads "x{m,n}" as m
** copies of x then ((x? x)? x)?, "x+" as x x*, drops "x{0}", an empty
** alternative and an empty sequence (they leave no node), and a group
** whose whole body is one group shares that group's node (the inner one
** is copied from it at the end). Each branch has its ways in the order of
** glibc's nodes: the body of a loop or an option first, the left
** alternative first unless it is empty, when the right one comes first.
** A group that is itself the first copy a repetition makes optional is
** marked so: its empty passes do not count where an earlier pass was not
** empty.
*/
#include "shape.h"

#include <string.h>

#include "program.h"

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
  unsigned char anchors; /* 1: "^" leads the top sequence, 2: "$" ends it */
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
        b->anchors |= kind == ERE_BOL ? 1 : 2;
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

bool shape_program(Shaped *sh) {
  Shaper b;
  memset(&b, 0, sizeof b);
  b.t = sh->t;
  b.in = sh->in;
  b.ok = true;
  b.atom = sh->atom;
  b.ctx = sh->ctx;
  b.map = sh->map;
  sh->match = 0;
  sh->entry = s_program(&b, &sh->match);
  sh->n = b.n;
  sh->anchors = b.anchors;
  return b.ok;
}

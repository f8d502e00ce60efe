/*
** The Thompson compiler: each node of the tree a piece of the program,
** its holes patched to what follows.
*/
#include "compile.h"

/* A compiled piece: its first instruction and the list of its holes
** (fields to point at what follows), linked through the fields. */
struct Frag {
  unsigned short entry, holes;
};

static unsigned short b_inst(Builder *b, int op, unsigned arg) {
  Inst *i = &b->in[b->n];
  i->op = static_cast<unsigned char>(op);
  i->arg = static_cast<unsigned char>(arg);
  i->x = i->y = NOHOLE;
  return static_cast<unsigned short>(b->n++);
}

static void b_patch(Builder *b, unsigned hole, unsigned short to) { program_patch(b->in, hole, to); }

static unsigned short b_join(Builder *b, unsigned short h1, unsigned short h2) {
  return program_join(b->in, h1, h2);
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
  /* The optional copies nested, x(x(x)?)?, where the DFA runs them: a
  ** copy passed over ends the repetition, so a state holds the one copy
  ** next and no later one (as a chain, x?x?x?, after j bytes it would hold
  ** every later copy: states as large as the count, each met once). The
  ** capture program keeps the chain its pass was made for. */
  unsigned short exits = NOHOLE;
  for (unsigned i = n->min; i < n->max; i++) {
    unsigned short s = b_inst(b, OP_SPLIT, 0);
    Frag g = b_node(b, n->first);
    b->in[s].x = g.entry;
    unsigned short out = static_cast<unsigned short>(2 * s + 1);
    if (b->saves) {
      f = b_seq(b, f, {s, b_join(b, g.holes, out)});
    } else {
      f = b_seq(b, f, {s, g.holes});
      exits = b_join(b, exits, out);
    }
  }
  f.holes = b_join(b, f.holes, exits);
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
      if (plan_asks(b->j.plan, n)) return b_one(b, OP_SET, static_cast<unsigned>(plan_set_of(&b->j, n)));
      return b_one(b, OP_BYTE, static_cast<unsigned char>(b->j.s[n->pos]));
  }
}

/* The whole program of the tree into b, ending in OP_MATCH: its entry. */
unsigned short compile_program(Builder *b) {
  Frag f = b_node(b, b->j.t->root);
  b_patch(b, f.holes, b_inst(b, OP_MATCH, 0));
  return f.entry;
}

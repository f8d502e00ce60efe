/*
** What the matcher's build asks of the reader's tree and of the C
** library, as the compiler reads it too: private to the two.
*/
#ifndef TOVI_PLAN_H
#define TOVI_PLAN_H

#include "ere.h"
#include "matcher.h"

/* The tree and text being judged. */
struct Judge {
  const EreTree *t;
  const char *s;
  MatcherPlan *plan;
  bool ok;
};

/* Whether the atom node n reads bytes the C library must be asked about:
** all but an ordinary character outside REG_ICASE. */
bool judged(const MatcherPlan *plan, const EreNode *n);

/* The set atom n has in the plan, or -1. */
int atom_find(const Judge *j, const EreNode *n);

#endif

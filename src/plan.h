/*
** What the matcher's build asks of the reader's tree and of the C
** library, as the compiler reads it too: private to the two.
*/
#ifndef TOVI_PLAN_H
#define TOVI_PLAN_H

#include "ere.h"
#include "matcher.h"

/* The tree and text being read for the plan. */
struct PlanRead {
  const EreTree *t;
  const char *s;
  MatcherPlan *plan;
  bool ok;
};

/* Whether the atom node n reads bytes the C library must be asked about:
** all but an ordinary character outside REG_ICASE. */
bool plan_asks(const MatcherPlan *plan, const EreNode *n);

/* The set atom n has in the plan, or -1. */
int plan_set_of(const PlanRead *j, const EreNode *n);

/* The bytes plan_texts writes: each set's atom text and its zero byte. */
size_t plan_texts_size(const MatcherPlan *plan);

/* Each set's atom text (source's), one after another, each ended by a
** zero byte, into to, as wide.h asks about them. */
void plan_texts(const MatcherPlan *plan, const char *source, char *to);

#endif

/*
** The literal search, for search.cpp: a pattern's pieces looked for in
** the subject.
*/
#ifndef TOVI_SEEK_H
#define TOVI_SEEK_H

#include "search.h"

/* The search of q by its literals: 0 with the match in m, REG_NOMATCH,
** or SEARCH_REGEXEC with *start moved to where a match can first begin. */
int seek_literals(const Search *q, size_t *start, size_t nmatch, regmatch_t *m);

/* Whether lit is a pure literal or alternation whose every piece holds a
** byte. */
bool search_nonempty(const Literal *lit);

/* The matches of the rest of the walk w of whole matches of such a
** literal, counted by its own search: how many, with the walk moved past
** them. */
size_t seek_count(Walk *w);

#endif

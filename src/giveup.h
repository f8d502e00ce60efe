/*
** Where each shortcut gives up, named together: a shortcut that keeps
** costing more than it saves leaves the rest of its work to the plainer
** way (the literal and the matcher to regexec, the matcher's DFA to its
** simulation, the vector scan to memchr and memmem). Each changes how
** fast a search is, never its answer.
*/
#ifndef TOVI_GIVEUP_H
#define TOVI_GIVEUP_H

/* search.cpp: a required literal looked for this often that never
** answered (it is everywhere) is left for the rest of the call. */
#define GIVEUP_LITERAL_TRIES 16

/* search.cpp: a matcher that has handed back this many searches, more
** than one in GIVEUP_HANDED_SHARE of those it was asked, is left for the
** rest of the call. */
#define GIVEUP_HANDED 8
#define GIVEUP_HANDED_SHARE 4

/* search.cpp: where regexec must run anyway, for captures, the matcher
** is not asked where the match begins with fewer bytes than GIVEUP_SHORT
** left, nor after GIVEUP_LOCATED searches that passed fewer than
** GIVEUP_SHORT bytes each before their match. */
#define GIVEUP_SHORT 256
#define GIVEUP_LOCATED 8

/* matcher.cpp: a search whose runs have read more than
** GIVEUP_WORK_PER_BYTE bytes for each start tried, and GIVEUP_WORK_MORE
** besides, goes on in the simulation (pikevm.h) from the start reached. */
#define GIVEUP_WORK_PER_BYTE 16
#define GIVEUP_WORK_MORE 4096

/* matcher.cpp: states built for fewer than GIVEUP_FILL_PER_STATE bytes
** read each, between two emptyings of the block (or a block that fills
** twice at the same start), are a cache that does not pay: the simulation
** reads the search's rest and the next searches' bytes, GIVEUP_PIKE_TURNS
** times as many as the block's states would need at that rate, before the
** DFA is tried again. */
#define GIVEUP_FILL_PER_STATE 10
#define GIVEUP_PIKE_TURNS 64

/* pairscan.cpp: the filter's bytes are chosen again when more than
** GIVEUP_SCAN_MISSES places were compared in vain, more than one in
** GIVEUP_SCAN_SHARE of those passed, fewer than GIVEUP_SCAN_CHOICES times;
** a single case-exact needle after the last choice but one goes to
** memmem. A lone needle's memchr goes to memmem past more than
** GIVEUP_LONE_MISSES stops, more than one in GIVEUP_SCAN_SHARE bytes. */
#define GIVEUP_SCAN_MISSES 32
#define GIVEUP_SCAN_SHARE 16
#define GIVEUP_SCAN_CHOICES 4
#define GIVEUP_LONE_MISSES 16

#endif

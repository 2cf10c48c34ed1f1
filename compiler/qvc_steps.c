/*
 * qvc_steps.c - the automaton step in the form this build has.
 */
#include "qvc.h"

/* Tag automata: no patterns, so no tag is in use and no automaton data. */
void qvc_build_automata(struct qvc_parse *pinfo)
{
	pinfo->tag_count = 0;
}

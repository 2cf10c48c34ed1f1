/*
 * qvc_payload_vars.c - the variables of the payload rule language.
 *
 * Global variables (declared in a connection type, used from contexts
 * and subs) are numbered across the document. Per-connection variables
 * are words of a filter set (internal connection type): a connection
 * type's `connection` variables, and a filter's own, stored as
 * "<filter id>:<name>". The assembler reads both maps: a per-connection
 * variable is named by (set << 16) | word, a global one by its index.
 */
#include "qvc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define QVC_VAR_KEY_MAX 1100      /* "%d:" and a name of up to 1024 bytes */

/* prefix:name, both parts non-empty. */
static int qvc_prefixed(const char *name)
{
	const char *colon = strchr(name, ':');

	return colon != NULL && colon != name && colon[1] != '\0';
}

/* The next word of filter set `set`; -1 when the set has no room. */
static int64_t qvc_var_word(struct qvc_parse *pinfo, uint32_t set)
{
	if (pinfo->ct_nwords[set] >= 0x10000) {
		errf(pinfo, "too many per-connection variables in one connection type");
		return -1;
	}
	return (int64_t)set << 16 | pinfo->ct_nwords[set]++;
}

static void qvc_global_var(struct qvc_parse *pinfo, const char *name, int must_be_new)
{
	if (smap_find(&pinfo->var_globals, name, NULL)) {
		if (must_be_new)
			errf(pinfo, "variable %s is not globally unique", name);
		return;
	}
	(void)smap_add(&pinfo->var_globals, name, pinfo->gvars++);
}

static void qvc_contype_var(struct qvc_parse *pinfo, const char *name, const char *scope)
{
	struct qvc_ctbody *b = &pinfo->ctb;

	if (!qvc_prefixed(name)) {
		errf(pinfo, "variable name %s is not of form prefix:name", name);
		return;
	}
	if (scope != NULL && strcmp(scope, "global") == 0) {
		qvc_global_var(pinfo, name, 1);
		return;
	}
	if (scope == NULL || strcmp(scope, "connection") != 0) {
		errf(pinfo, "scope=connection|global must be specified for variable %s", name);
		return;
	}
	for (uint32_t i = 0; i < b->nvars; i++)
		if (strcmp(b->vars[i], name) == 0) {
			errf(pinfo, "duplicate var definition %s", name);
			return;
		}
	/* numbered when the group's internal type is known */
	b->vars = grow(b->vars, &b->vars_cap, b->nvars + 1, sizeof(*b->vars));
	b->vars[b->nvars++] = qvc_xstrdup(name);
}

static void qvc_sub_var(struct qvc_parse *pinfo, const char *name, const char *scope)
{
	if (!qvc_prefixed(name)) {
		errf(pinfo, "variable name %s only global scope allowed in sub/context", name);
		return;
	}
	if (scope == NULL || strcmp(scope, "global") != 0) {
		errf(pinfo, "scope=global must be specified for variable %s", name);
		return;
	}
	qvc_global_var(pinfo, name, 0);
}

static void qvc_filter_var(struct qvc_parse *pinfo, const char *name, const char *scope)
{
	const uint8_t *pf = qvc_vec_at(&pinfo->pfilters, pinfo->pf.index);
	char key[QVC_VAR_KEY_MAX];
	int64_t word;

	if (strchr(name, ':') != NULL) {
		errf(pinfo, "filter scoped variable '%s' does not have prefix:name form", name);
		return;
	}
	if (scope != NULL && strcmp(scope, "global") == 0) {
		errf(pinfo, "global variable '%s' must be defined in conType", name);
		return;
	}
	if (scope == NULL || (strcmp(scope, "filter") != 0 && strcmp(scope, "local") != 0)) {
		errf(pinfo, "scope=filter|local must be specified for variable '%s'", name);
		return;
	}
	if (snprintf(key, sizeof(key), "%u:%s", qvx_get_u32(pf, QVX_PF_ID), name) >= (int)sizeof(key)) {
		errf(pinfo, "variable name too long");
		return;
	}
	if (smap_find(&pinfo->var_words, key, NULL)) {
		errf(pinfo, "duplicate var definition %s", name);
		return;
	}
	if ((word = qvc_var_word(pinfo, qvx_get_u16(pf, QVX_PF_CTYPE))) >= 0)
		(void)smap_add(&pinfo->var_words, key, word);
}

void qvc_var_element(struct qvc_parse *pinfo, const char **atts, enum qvc_var_where where)
{
	const char *name = NULL, *scope = NULL;

	for (; atts[0] != NULL; atts += 2) {
		if (strcmp(atts[0], "name") == 0)
			name = atts[1];
		else if (strcmp(atts[0], "scope") == 0)
			scope = atts[1];
		else
			errf(pinfo, "unrecognised attribute");
	}
	if (name == NULL) {
		errf(pinfo, "missing <name> for var");
		return;
	}
	if (strlen(name) > 1024) {
		errf(pinfo, "variable name too long");
		return;
	}
	switch (where) {
	case QVC_VAR_CONTYPE:
		qvc_contype_var(pinfo, name, scope);
		break;
	case QVC_VAR_SUB:
		qvc_sub_var(pinfo, name, scope);
		break;
	case QVC_VAR_FILTER:
		qvc_filter_var(pinfo, name, scope);
		break;
	}
}

/* The waiting connection variables of a complete group, in the words of
 * its internal type `set` (-1: the group was refused, they are dropped).
 * A type that an equal earlier one absorbed declares the same names
 * again: those keep their words. */
void qvc_ctbody_vars_done(struct qvc_parse *pinfo, int64_t set)
{
	struct qvc_ctbody *b = &pinfo->ctb;

	for (uint32_t i = 0; i < b->nvars; i++) {
		int64_t have, word;
		if (set >= 0 && smap_find(&pinfo->var_words, b->vars[i], &have)) {
			if (have >> 16 != set)
				errf(pinfo, "duplicate var definition %s", b->vars[i]);
		} else if (set >= 0 && (word = qvc_var_word(pinfo, (uint32_t)set)) >= 0) {
			(void)smap_add(&pinfo->var_words, b->vars[i], word);
		}
		free(b->vars[i]);
	}
	b->nvars = 0;
}

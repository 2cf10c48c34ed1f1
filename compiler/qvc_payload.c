/*
 * qvc_payload.c - payload filters: the filter element and its 104-byte
 * record, the elements of filter and context bodies, and code blocks.
 *
 * A filter (state 3) holds rules, variables and options; a context
 * (state 2) holds code, the code constructs and variables. A filter
 * without a rule that read cleanly is dropped at its end tag: its record,
 * its sequence number and its table entries are taken back, so the next
 * filter of its connection type takes its place.
 */
#include "qvc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define QVC_STRUCT_ELEMENTS "if", "then", "else", "elseif", "for", "break", "continue"

static int qvc_is_struct_element(const char *name)
{
	static const char *const names[] = {QVC_STRUCT_ELEMENTS};

	for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		if (strcmp(name, names[i]) == 0)
			return 1;
	return 0;
}

/* ---- code blocks ---- */

void qvc_code_open(struct qvc_parse *pinfo, enum qvc_code_kind kind)
{
	pinfo->code.kind = kind;
	pinfo->code.first = pinfo->insn.n;
}

void qvc_code_close(struct qvc_parse *pinfo)
{
	qvc_asm_block_close(pinfo);
	pinfo->code.kind = QVC_CODE_NONE;
}

/* ---- the filter element's attributes ---- */

/* A window attribute: an optional "!", then the format's numbers, each
 * within its range. 1 when it read (negated in *neg), else 0. */
static int qvc_window(const char *v, const char *fmt, int nvals, const int *lo, const int *hi, int *out, int *neg)
{
	int end = -1, n;

	*neg = *v == '!';
	if (*neg)
		v++;
	if (nvals == 4)
		n = sscanf(v, fmt, &out[0], &out[1], &out[2], &out[3], &end);
	else
		n = sscanf(v, fmt, &out[0], &out[1], &end);
	if (n != nvals || end < 0 || v[end] != '\0')
		return 0;
	for (int i = 0; i < nvals; i++)
		if (out[i] < lo[i] || out[i] > hi[i])
			return 0;
	return 1;
}

struct qvc_window_attr {
	const char *name, *fmt, *msg;
	int nvals;
	int lo[4], hi[4];
	int month_at;             /* value index of a month (stored from 0), -1 none */
	size_t first[2], last[2]; /* record fields of the start and end values */
	uint16_t negbit;
};

static const struct qvc_window_attr qvc_windows[] = {
	{"time", "%d:%d,%d:%d%n", "expected time attribute time hh:mm,hh:mm", 4, {0, 0, 0, 0}, {23, 59, 23, 59}, -1,
	 {QVX_PF_START_HOUR, QVX_PF_START_MIN}, {QVX_PF_END_HOUR, QVX_PF_END_MIN}, QVX_PFNEG_TIME},
	{"day", "%d,%d%n", "expected day attribute day dd,dd", 2, {0, 0}, {6, 6}, -1,
	 {QVX_PF_START_WDAY, 0}, {QVX_PF_END_WDAY, 0}, QVX_PFNEG_WDAY},
	{"date", "%d-%d,%d-%d%n", "expected date attribute day mm-dd,mm-dd", 4, {1, 1, 1, 1}, {12, 31, 12, 31}, 0,
	 {QVX_PF_START_MON, QVX_PF_START_MDAY}, {QVX_PF_END_MON, QVX_PF_END_MDAY}, QVX_PFNEG_DATE},
	{"yr", "%d,%d%n", "expected yr attribute yy,yy", 2, {0, 0}, {99, 99}, -1,
	 {QVX_PF_START_YEAR, 0}, {QVX_PF_END_YEAR, 0}, QVX_PFNEG_YEAR},
};

/* 1 when name is a window attribute (read into rec, or reported). */
static int qvc_window_attr(struct qvc_parse *pinfo, uint8_t *rec, const char *name, const char *v)
{
	for (size_t k = 0; k < sizeof(qvc_windows) / sizeof(qvc_windows[0]); k++) {
		const struct qvc_window_attr *w = &qvc_windows[k];
		int val[4], neg, per = w->nvals / 2;
		if (strcmp(name, w->name) != 0)
			continue;
		if (!qvc_window(v, w->fmt, w->nvals, w->lo, w->hi, val, &neg)) {
			errf(pinfo, "%s", w->msg);
			return 1;
		}
		if (w->month_at >= 0) {
			val[w->month_at]--;
			val[w->month_at + per]--;
		}
		for (int i = 0; i < per; i++) {
			qvx_put_u16(rec, w->first[i], (uint16_t)val[i]);
			qvx_put_u16(rec, w->last[i], (uint16_t)val[per + i]);
		}
		if (neg)
			qvx_put_u16(rec, QVX_PF_NEG, (uint16_t)(qvx_get_u16(rec, QVX_PF_NEG) | w->negbit));
		return 1;
	}
	return 0;
}

static const struct {
	const char *word;
	uint8_t flag;
} qvc_log_words[] = {
	{"disable", QVX_PFF_NOLOG}, {"modify", QVX_PFF_LOGEDITS}, {"drop", QVX_PFF_LOGDROPS},
	{"data", QVX_PFF_DATA},     {"passive", QVX_PFF_PASSIVE}, {"debug", 0},
};

/* log="w1,w2,...". passive is the filter's mode rather than a log option,
 * so "disable,passive" (what the agent writes for a passive filter with
 * logging off) is accepted. */
static void qvc_log_attr(struct qvc_parse *pinfo, uint8_t *rec, const char *v)
{
	uint8_t flags = 0;
	int debug = 0, others = 0;

	while (*v != '\0') {
		size_t n = strcspn(v, ","), k;
		for (k = 0; k < sizeof(qvc_log_words) / sizeof(qvc_log_words[0]); k++)
			if (strlen(qvc_log_words[k].word) == n && strncmp(v, qvc_log_words[k].word, n) == 0)
				break;
		if (k == sizeof(qvc_log_words) / sizeof(qvc_log_words[0])) {
			errf(pinfo, "unrecognised log option");
		} else {
			flags |= qvc_log_words[k].flag;
			debug |= qvc_log_words[k].flag == 0;
			others |= qvc_log_words[k].flag != QVX_PFF_NOLOG && qvc_log_words[k].flag != QVX_PFF_PASSIVE;
		}
		v += n;
		if (*v == ',')
			v++;
	}
	if ((flags & QVX_PFF_NOLOG) && others)
		errf(pinfo, "can't specify disabled with other log options");
	rec[QVX_PF_FLAGS] |= flags;
	if (debug) {
		rec[QVX_PF_FLAGS2] |= QVX_PFF2_DEBUG;
		pinfo->debug_filter_seen = 1;
	}
}

static void qvc_schedbits_attr(struct qvc_parse *pinfo, uint8_t *rec, const char *v)
{
	int ones = qvc_hour_bits(pinfo, v, rec + QVX_PF_SCHEDBITS);

	if (ones > 0 && ones < 168)
		rec[QVX_PF_FLAGS] |= QVX_PFF_SCHEDBITS;
}

static void qvc_context_attr(struct qvc_parse *pinfo, uint8_t *rec, const char *name, const char *v)
{
	int64_t at;
	int found = strcmp(name, "context") == 0 ? smap_find(&pinfo->ctx_names, v, &at)
						 : imap_find(&pinfo->ctx_ids, intattr(v), &at);

	if (!found)
		errf(pinfo, "undefined context %s", v);
	else
		qvx_put_u32(rec, QVX_PF_CONTEXT, (uint32_t)at);
}

/* A number attribute that must fit max; 0 after an error. */
static uint32_t qvc_bounded(struct qvc_parse *pinfo, const char *name, const char *v, uint32_t max)
{
	uint32_t n = 0;

	(void)qvc_ranged(pinfo, name, v, max, &n);
	return n;
}

static void qvc_pfilter_attr(struct qvc_parse *pinfo, uint8_t *rec, uint32_t *ctype, const char *n, const char *v)
{
	int64_t t;

	if (strcmp(n, "ctype") == 0) {
		*ctype = imap_find(&pinfo->ct_map, intattr(v), &t) ? (uint32_t)t : 0;
		if (*ctype == 0)
			errf(pinfo, "filter using contype which has not been defined");
	} else if (strcmp(n, "init") == 0) {
		qvx_put_u16(rec, QVX_PF_INIT, (uint16_t)qvc_bounded(pinfo, n, v, 0xffff));
	} else if (strcmp(n, "state") == 0) {
		pinfo->pf.state = (uint8_t)qvc_bounded(pinfo, n, v, 255);
	} else if (strcmp(n, "cmask") == 0) {
		pinfo->pf.cmask = (uint8_t)qvc_bounded(pinfo, n, v, 15);
	} else if (strcmp(n, "ctest") == 0) {
		pinfo->pf.ctest = (uint8_t)qvc_bounded(pinfo, n, v, 15);
	} else if (qvc_window_attr(pinfo, rec, n, v)) {
		/* time, day, date, yr */
	} else if (strcmp(n, "interfaces") == 0) {
		qvx_put_u32(rec, QVX_PF_IFMASK, (uint32_t)intattr(v));
		if (intattr(v) == 0)
			errf(pinfo, "filter defined for 0 interfaces");
	} else if (strcmp(n, "schedbits") == 0) {
		qvc_schedbits_attr(pinfo, rec, v);
	} else if (strcmp(n, "log") == 0) {
		qvc_log_attr(pinfo, rec, v);
	} else if (strcmp(n, "id") == 0) {
		qvx_put_u32(rec, QVX_PF_ID, (uint32_t)intattr(v));
		pinfo->erfu.rule = 0;
	} else if (strcmp(n, "name") == 0) {
		erfu_set(&pinfo->erfu.filter, v);
		free(pinfo->pf.name);
		pinfo->pf.name = qvc_xstrdup(v);
		((struct qvx_insn *)qvc_vec_at(&pinfo->insn, pinfo->insn.n - 1))->qi_op1 = (int32_t)addstr_nt(pinfo, v);
	} else if (strcmp(n, "log_first_pdu") == 0) {
		if (boolattr(v))
			rec[QVX_PF_FLAGS2] |= QVX_PFF2_DATAIVL;
	} else if (strcmp(n, "log_first_pdu_time_interval") == 0) {
		qvx_put_u32(rec, QVX_PF_DATAIVL, (uint32_t)intattr(v));
	} else if (strcmp(n, "context") == 0 || strcmp(n, "ruleContextId") == 0) {
		qvc_context_attr(pinfo, rec, n, v);
	} else {
		errf(pinfo, "unrecognised attribute");
	}
}

static void qvc_pfilter_defaults(uint8_t *rec)
{
	static const size_t unset[] = {QVX_PF_START_HOUR, QVX_PF_START_YEAR, QVX_PF_START_MDAY,
				       QVX_PF_START_MON, QVX_PF_START_WDAY};

	qvx_put_u16(rec, QVX_PF_CTYPE, 1);
	qvx_put_u16(rec, QVX_PF_INIT, 1);
	qvx_put_u32(rec, QVX_PF_IFMASK, 0xffffffffu);
	for (size_t i = 0; i < sizeof(unset) / sizeof(unset[0]); i++)
		qvx_put_u16(rec, unset[i], QVX_SCHED_UNSET);
}

void qvc_pfilter_start(struct qvc_parse *pinfo, const char **atts)
{
	uint8_t *rec;
	uint32_t ctype = 1;

	memset(&pinfo->pf, 0, sizeof(pinfo->pf));
	pinfo->pf.state = QVX_R0_ANY;
	rec = qvc_vec_push(&pinfo->pfilters);
	pinfo->pf.index = pinfo->pfilters.n - 1;
	qvc_pfilter_defaults(rec);
	qvx_put_u32(rec, QVX_PF_STRBASE, pinfo->pool_len);
	for (; atts[0] != NULL; atts += 2)
		qvc_pfilter_attr(pinfo, rec, &ctype, atts[0], atts[1]);
	if (pinfo->ct_nseq[ctype] > 0xffff)
		errf(pinfo, "too many payload filters for one connection type");
	qvx_put_u16(rec, QVX_PF_CTYPE, (uint16_t)ctype);
	qvx_put_u16(rec, QVX_PF_SEQ, (uint16_t)pinfo->ct_nseq[ctype]++);
	for (uint32_t t = 0; t < QVX_IMG_MAX_TAGS; t++)
		pinfo->pf.tag_n0[t] = pinfo->tags[t].n;
	pinfo->pf.events_n0 = pinfo->events.n;
	pinfo->state = QVC_ST_FILTER;
}

void qvc_pfilter_end(struct qvc_parse *pinfo)
{
	uint8_t *rec = qvc_vec_at(&pinfo->pfilters, pinfo->pf.index);
	uint16_t ctype = qvx_get_u16(rec, QVX_PF_CTYPE), seq = qvx_get_u16(rec, QVX_PF_SEQ);

	if (pinfo->pf.count_pending)
		errf(pinfo, "missing counter");
	if (pinfo->pf.rules == 0) {
		/* dropped: the next filter of the type takes its place */
		pinfo->pfilters.n = pinfo->pf.index;
		pinfo->ct_nseq[ctype]--;
		for (uint32_t t = 0; t < QVX_IMG_MAX_TAGS; t++)
			pinfo->tags[t].n = pinfo->pf.tag_n0[t];
		pinfo->events.n = pinfo->pf.events_n0;
	} else {
		qvx_put_u16(rec, QVX_PF_PGREQ, (uint16_t)pinfo->pf.pgroups);
		(void)fltmap_add(&pinfo->fltmap, ctype, seq, pinfo->pf.name);
	}
	free(pinfo->pf.name);
	memset(&pinfo->pf, 0, sizeof(pinfo->pf));
	erfu_set(&pinfo->erfu.filter, NULL);
	qvc_tags_filter_end(pinfo);
	pinfo->state = QVC_ST_TOP;
}

/* ---- the elements of filter and context bodies ---- */

void parsePayloadFilter(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	int in_filter = pinfo->state == QVC_ST_FILTER;

	if (in_filter && pinfo->pf.count_pending && strcmp(name, "counter") != 0) {
		errf(pinfo, "missing counter");
		pinfo->pf.count_pending = 0;
	}
	if (qvc_is_rule_element(name) && in_filter && pinfo->code.kind == QVC_CODE_NONE) {
		qvc_rule_start(pinfo, name, atts);
	} else if (qvc_is_struct_element(name) && pinfo->code.kind != QVC_CODE_NONE) {
		(void)qvc_asm_struct_start(pinfo, name, atts);
	} else if (strcmp(name, "var") == 0) {
		qvc_var_element(pinfo, atts, in_filter ? QVC_VAR_FILTER : QVC_VAR_SUB);
	} else if (in_filter && strcmp(name, "log_options") == 0) {
		qvc_log_options(pinfo, atts);
	} else if (in_filter && strcmp(name, "urioptions") == 0) {
		qvc_uri_options(pinfo, atts);
	} else if (in_filter && strcmp(name, "filter_options") == 0) {
		qvc_filter_options(pinfo, atts);
	} else if (in_filter && qvc_strcaseeq(name, "SystemSetting")) {
		parse_system_setting(pinfo, atts);
	} else {
		if (in_filter)
			errf(pinfo, "unexpected element");
		else
			errf(pinfo, "unrecognised element %s", name);
		pinfo->skip_depth = 1;     /* its content, end tags included, is not ours */
	}
}

void qvc_payload_end(struct qvc_parse *pinfo, const char *name)
{
	if (pinfo->code.kind == QVC_CODE_RULE && qvc_is_rule_element(name))
		qvc_rule_end(pinfo);
	else if (qvc_is_struct_element(name) && pinfo->code.kind != QVC_CODE_NONE)
		(void)qvc_asm_struct_end(pinfo, name);
}

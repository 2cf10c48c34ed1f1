/*
 * qvc_payload_rule.c - the rules of a payload filter: their 32-byte rule
 * entries in the pattern tags or the event records, and their code block.
 *
 * A rule's entry records the filter's sequence number and connection
 * type, the filter's default state and masks, and the index of the first
 * instruction of the rule's code, which follows the rule's start tag. The
 * pattern is parsed once all attributes are read, so that it can place the
 * distance bounds however the attributes are ordered.
 *
 * A rule whose code holds a STARTCOUNT makes the filter's next rule
 * element a `counter`, whose entry goes to the same tag and, like an
 * `init` rule, is marked as an initial rule.
 */
#include "qvc.h"

#include <string.h>

static const char *const qvc_rule_elements[] = {"rule", "fwd", "bwd", "uri", "uriquery", "rev", "init", "counter"};

int qvc_is_rule_element(const char *name)
{
	for (size_t i = 0; i < sizeof(qvc_rule_elements) / sizeof(qvc_rule_elements[0]); i++)
		if (strcmp(name, qvc_rule_elements[i]) == 0)
			return 1;
	return 0;
}

/* The attributes that are not written straight into the entry. */
struct qvc_ruleattrs {
	const char *pat, *event;
};

static int qvc_u16_attr(struct qvc_parse *pinfo, const char *name, const char *v, uint8_t *e, size_t off)
{
	uint32_t n;

	if (qvc_ranged(pinfo, name, v, 0xffff, &n) != 0)
		return -1;
	qvx_put_u16(e, off, (uint16_t)n);
	return 0;
}

/* "a,b" or "a" (a for both) into the two distance bounds. */
static int qvc_bounds(struct qvc_parse *pinfo, const char *name, const char *v, uint8_t *e)
{
	const char *comma = strchr(v, ',');
	uint32_t lo, hi;

	if (qvc_ranged(pinfo, name, v, 0xffff, &lo) != 0 || qvc_ranged(pinfo, name, comma ? comma + 1 : v, 0xffff, &hi) != 0)
		return -1;
	qvx_put_u16(e, QVX_RR_DMIN, (uint16_t)lo);
	qvx_put_u16(e, QVX_RR_DMAX, (uint16_t)hi);
	return 0;
}

/* A 4-bit half of the connection-register condition. */
static void qvc_creg_attr(struct qvc_parse *pinfo, const char *name, const char *v, uint8_t *e, int high)
{
	uint32_t n;

	if (qvc_ranged(pinfo, name, v, 15, &n) != 0)
		return;
	e[QVX_RR_CREG] = high ? (uint8_t)((e[QVX_RR_CREG] & 0x0f) | n << 4) : (uint8_t)((e[QVX_RR_CREG] & 0xf0) | n);
}

static void qvc_rule_attr(struct qvc_parse *pinfo, const char *n, const char *v, uint8_t *e, uint32_t *tag,
			  struct qvc_ruleattrs *a)
{
	if (strcmp(n, "pat") == 0) {
		a->pat = v;
	} else if (strcmp(n, "event") == 0) {
		a->event = v;
	} else if (strcmp(n, "state") == 0) {
		int st = get_state(v);
		if (st < 0 || st > 255)
			errf(pinfo, "state value %d out of range 0-255", st);
		e[QVX_RR_R0REQ] = (uint8_t)st;
	} else if (strcmp(n, "cmask") == 0) {
		qvc_creg_attr(pinfo, n, v, e, 0);
	} else if (strcmp(n, "ctest") == 0) {
		qvc_creg_attr(pinfo, n, v, e, 1);
	} else if (strcmp(n, "distmin") == 0) {
		(void)qvc_u16_attr(pinfo, n, v, e, QVX_RR_DMIN);
	} else if (strcmp(n, "distmax") == 0 || strcmp(n, "within") == 0) {
		(void)qvc_u16_attr(pinfo, n, v, e, QVX_RR_DMAX);
	} else if (strcmp(n, "dist") == 0) {
		(void)qvc_bounds(pinfo, n, v, e);
	} else if (strcmp(n, "offset") == 0) {
		if (qvc_bounds(pinfo, n, v, e) == 0)
			e[QVX_RR_FLAGS] |= QVX_RRF_ABSOLUTE;
	} else if (strcmp(n, "gap") == 0) {
		int c = v[0] == '\\' && v[1] != '\0' && v[2] == '\0' ? getclass((unsigned char)v[1]) : 0;
		if (c == 0)
			errf(pinfo, "invalid gap class");
		e[QVX_RR_GAPCLASS] = (uint8_t)c;
	} else if (strcmp(n, "case") == 0) {
		if (intattr(v) & 1)
			e[QVX_RR_FLAGS] |= QVX_RRF_EXACT;
		else
			e[QVX_RR_FLAGS] &= (uint8_t)~QVX_RRF_EXACT;
	} else if (strcmp(n, "reverse") == 0) {
		if (boolattr(v))
			*tag = qvc_bwd_tag(pinfo);
	} else if (strcmp(n, "tag") == 0) {
		*tag = (uint32_t)get_tag(pinfo, v);
	} else {
		errf(pinfo, "unrecognised attribute");
	}
}

/* The entry of an event rule goes to the event records. */
static void qvc_event_rule(struct qvc_parse *pinfo, uint8_t *e, const struct qvc_ruleattrs *a)
{
	int64_t num;

	if (a->pat != NULL) {
		errf(pinfo, "pattern cannot be specified for event rule");
		return;
	}
	if (!smap_find(&pinfo->event_names, a->event, &num)) {
		errf(pinfo, "event name '%s' not defined", a->event);
		return;
	}
	qvx_put_u32(e, QVX_RR_SIGNAL, (uint32_t)num);
	memcpy(qvc_vec_push(&pinfo->events), e, QVX_RR_SIZE);
}

void qvc_rule_start(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	const uint8_t *pf = qvc_vec_at(&pinfo->pfilters, pinfo->pf.index);
	uint8_t e[QVX_RR_SIZE] = {0};
	struct qvc_ruleattrs a = {0};
	uint32_t tag = qvc_rule_tag(pinfo, name);

	pinfo->erfu.rule++;
	pinfo->code.errors0 = pinfo->errors;
	if (strcmp(name, "counter") == 0) {
		if (!pinfo->pf.count_pending)
			errf(pinfo, "counter without rule");
		else
			tag = pinfo->pf.count_tag;
		pinfo->pf.count_pending = 0;
	}
	if (strcmp(name, "counter") == 0 || strcmp(name, "init") == 0)
		e[QVX_RR_FLAGS] |= QVC_RRF_INITIAL;
	qvx_put_u16(e, QVX_RR_PFIDX, qvx_get_u16(pf, QVX_PF_SEQ));
	e[QVX_RR_SETID] = (uint8_t)qvx_get_u16(pf, QVX_PF_CTYPE);
	e[QVX_RR_R0REQ] = pinfo->pf.state;
	e[QVX_RR_CREG] = (uint8_t)(pinfo->pf.cmask | pinfo->pf.ctest << 4);
	qvx_put_u32(e, QVX_RR_INSN, pinfo->insn.n);
	for (; atts[0] != NULL; atts += 2)
		qvc_rule_attr(pinfo, atts[0], atts[1], e, &tag, &a);
	if (e[QVX_RR_GAPCLASS] != 0 && qvx_get_u16(e, QVX_RR_DMAX) == 0)
		errf(pinfo, "must specify (max)distance constraint with gap");
	pinfo->code.tag = tag;
	pinfo->code.event_rule = a.event != NULL;
	if (a.event != NULL) {
		qvc_event_rule(pinfo, e, &a);
	} else {
		memcpy(qvc_vec_push(&pinfo->tags[tag]), e, QVX_RR_SIZE);
		if (a.pat != NULL)
			(void)parsepat(pinfo, a.pat, (int)strnlen(a.pat, 0x7fffffff), 0, 0);
	}
	qvc_code_open(pinfo, QVC_CODE_RULE);
}

void qvc_rule_end(struct qvc_parse *pinfo)
{
	uint32_t first = pinfo->code.first;

	if (pinfo->insn.n == first)
		notef(pinfo, "rule does not have code block");
	for (uint32_t i = first; i < pinfo->insn.n; i++) {
		const struct qvx_insn *in = qvc_vec_at(&pinfo->insn, i);
		if (in->qi_op == QVX_OP_JUMP && in->qi_op1 < (int32_t)first)
			errf(pinfo, "jump outside instruction block");
		if (in->qi_op == QVX_OP_STARTCOUNT) {
			pinfo->pf.count_pending = 1;
			pinfo->pf.count_tag = pinfo->code.tag;
		}
	}
	qvc_code_close(pinfo);
	pinfo->code.event_rule = 0;
	if (pinfo->errors == pinfo->code.errors0)
		pinfo->pf.rules++;
}

/*
 * qvc_steps.c - the assembly steps that belong to the payload filter
 * compilation, in the form this build has.
 *
 * This build reads no payload filters or pattern rules (the reader refuses
 * those elements with an error, so no document that has them compiles).
 * Each step below therefore produces the form it has for a document
 * without them; each says so.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

void qvc_element_unsupported(struct qvc_parse *pinfo, const char *name)
{
	errf(pinfo, "element %s is not supported by this compiler build", name);
}

/* Pragmas only steer the pattern tags of payload filters, which this build
 * does not read: every pragma is unrecognised. */
void qvc_pragma_text(struct qvc_parse *pinfo, const char *s)
{
	(void)pinfo;
	fprintf(stderr, "note: unrecognised pragma %.*s\n", QVC_MSG_LEN - 32, s);
}

static int qvc_cmp_pf(const void *a, const void *b)
{
	uint16_t ta = qvx_get_u16(a, QVX_PF_CTYPE), tb = qvx_get_u16(b, QVX_PF_CTYPE);
	uint16_t sa = qvx_get_u16(a, QVX_PF_SEQ), sb = qvx_get_u16(b, QVX_PF_SEQ);

	if (ta != tb)
		return ta < tb ? -1 : 1;
	return sa < sb ? -1 : (sa > sb);
}

/* Payload filters from entry 1 sorted by connection type, then sequence
 * number; per type the first index and the count. (Only entry 0 exists in
 * this build, so every type gets first 0, count 0.) */
void qvc_sort_pfilters(struct qvc_parse *pinfo)
{
	uint32_t n = pinfo->pfilters.n;

	if (n > 2)
		qsort(qvc_vec_at(&pinfo->pfilters, 1), n - 1, QVX_PF_SIZE, qvc_cmp_pf);
	memset(pinfo->ct_first_filter, 0, sizeof(pinfo->ct_first_filter));
	memset(pinfo->ct_filter_count, 0, sizeof(pinfo->ct_filter_count));
	for (uint32_t i = n; i-- > 1;) {
		uint16_t t = qvx_get_u16(qvc_vec_at(&pinfo->pfilters, i), QVX_PF_CTYPE);
		if (t >= QVC_MAX_CTYPES)
			continue;
		pinfo->ct_first_filter[t] = i;
		pinfo->ct_filter_count[t]++;
	}
}

/* Event index: no event names in this build; the table holds only the
 * closing record, whose event number is the number of names. */
void qvc_event_index(struct qvc_parse *pinfo)
{
	uint8_t *rec = qvc_vec_push(&pinfo->events);

	qvx_put_u32(rec, QVX_RR_SIGNAL, pinfo->event_index.n);
}


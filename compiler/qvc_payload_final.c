/*
 * qvc_payload_final.c - the payload tables after the document is read:
 * payload filters in the order of their filter sets, and the event index.
 */
#include "qvc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Order by a first key, then a second. */
static int qvc_cmp_keys(uint32_t a1, uint32_t b1, uint32_t a2, uint32_t b2)
{
	if (a1 != b1)
		return a1 < b1 ? -1 : 1;
	return a2 < b2 ? -1 : (a2 > b2);
}

static int qvc_cmp_pf(const void *a, const void *b)
{
	return qvc_cmp_keys(qvx_get_u16(a, QVX_PF_CTYPE), qvx_get_u16(b, QVX_PF_CTYPE), qvx_get_u16(a, QVX_PF_SEQ),
			    qvx_get_u16(b, QVX_PF_SEQ));
}

/* Payload filters from entry 1 sorted by connection type, then sequence
 * number; per type the first index and the count. A filter's index is
 * then its type's first index plus its sequence number. */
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

static int qvc_cmp_event(const void *a, const void *b)
{
	return qvc_cmp_keys(qvx_get_u32(a, QVX_RR_SIGNAL), qvx_get_u32(b, QVX_RR_SIGNAL), qvx_get_u32(a, QVX_RR_INSN),
			    qvx_get_u32(b, QVX_RR_INSN));
}

/*
 * Event records sorted by event number, then first instruction; each
 * name's index entry is its first record (for a name without records the
 * first record after it, which a scan for its number stops at). The
 * closing record, whose number is the name count, stays last.
 */
void qvc_event_index(struct qvc_parse *pinfo)
{
	uint32_t nnames = pinfo->event_index.n, at = 0;
	uint8_t *close;

	if (pinfo->events.n > 1)
		qsort(pinfo->events.v, pinfo->events.n, QVX_RR_SIZE, qvc_cmp_event);
	for (uint32_t num = 0; num < nnames; num++) {
		while (at < pinfo->events.n && qvx_get_u32(qvc_vec_at(&pinfo->events, at), QVX_RR_SIGNAL) < num)
			at++;
		qvx_put_u32(qvc_vec_at(&pinfo->event_index, num), 0, at);
		if (at == pinfo->events.n || qvx_get_u32(qvc_vec_at(&pinfo->events, at), QVX_RR_SIGNAL) != num)
			for (uint32_t k = 0; k < pinfo->event_names.n; k++)
				if (pinfo->event_names.e[k].val == (int64_t)num)
					fprintf(stderr, "note: event \"%.*s\" defined but never used\n", QVC_MSG_LEN,
						pinfo->event_names.e[k].key);
	}
	close = qvc_vec_push(&pinfo->events);
	qvx_put_u32(close, QVX_RR_SIGNAL, nnames);
}

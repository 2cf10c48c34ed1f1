/*
 * Filter sets and payload filters of the small images: filter set 0
 * empty and set 1 with its payload filters and connection type, and one
 * payload filter record with its defaults (every interface, no schedule).
 */
#include "qvx_imagebuilder.h"

void
qib_one_set(struct qib *b, uint32_t nfilters)
{
	const uint32_t firstpf[2] = { 1, 1 }, npf[2] = { 0, nfilters }, words[2] = { 0, 0 };
	uint8_t *ct;

	for (int s = 0; s < 2; s++) {
		qib_add(b, QVX_TAG_SET_FIRSTPF, &firstpf[s]);
		qib_add(b, QVX_TAG_SET_NPF, &npf[s]);
		qib_add(b, QVX_TAG_SET_NWORDS, &words[s]);
		qib_add(b, QVX_TAG_GVARS, NULL);
		qib_add(b, QVX_TAG_DYNPORTS, NULL);
	}
	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 0);
	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 1);
	qvx_put_u32(qib_fset(b), QVX_FS_SET_CTYPE_AT(1), 1);
}

uint8_t *
qib_payload_filter(struct qib *b, uint32_t id, uint8_t flags)
{
	uint8_t *pf = qib_add(b, QVX_TAG_PFILTERS, NULL);

	qvx_put_u32(pf, QVX_PF_ID, id);
	qvx_put_u32(pf, QVX_PF_IFMASK, 0xffffffffu);
	pf[QVX_PF_FLAGS] = flags;
	for (size_t at = QVX_PF_START_HOUR; at <= QVX_PF_END_WDAY; at += 2)
		qvx_put_u16(pf, at, QVX_SCHED_UNSET);
	qvx_put_u16(pf, QVX_PF_NEG, 0);  /* inside the schedule's fields */
	return pf;
}

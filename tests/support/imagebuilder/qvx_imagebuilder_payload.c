/*
 * A payload image for the driver's payload tests and benchmarks: filter
 * set 1 scans both directions for "ab"; the rule of its one payload filter
 * stores 7 under "seen" in the root run-time table and drops (logged, the
 * note "ab seen"); and connection type records for a port range.
 */
#include "qvx_imagebuilder.h"
#include "qvx_opcodes.h"

void
qib_payload_ab(struct qib *b, uint32_t filter_id)
{
	uint32_t init, rule;
	uint8_t *ct;

	qib_one_set(b, 1);
	qib_payload_filter(b, filter_id, QVX_PFF_LOGDROPS);

	qib_insn(b, QVX_OP_BREAK, 0, 0, 0); /* instruction 0: no program */
	init = qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_SCAN, 0, 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
	rule = qib_insn(b, QVX_OP_TABLE_SET, 0, (int32_t)qib_pool_str(b, "seen"), 7);
	qib_insn(b, QVX_OP_DROP, 0, (int32_t)qib_pool_str(b, "ab seen"), 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);

	ct = qib_elem(b, QVX_TAG_CTYPES, 1);
	qvx_put_u32(ct, QVX_CT_FWD, init);
	qvx_put_u32(ct, QVX_CT_BWD, init);
	qib_ab_automaton(b, "a", 1, rule);
}

void
qib_ctype_ports(struct qib *b, uint32_t set, uint32_t lo, uint32_t hi, uint8_t flags)
{
	uint8_t *ct = qib_add(b, QVX_TAG_CTYPES, NULL);

	qvx_put_u32(ct, QVX_CT_LOPORT, lo);
	qvx_put_u32(ct, QVX_CT_HIPORT, hi);
	qvx_put_u32(ct, QVX_CT_IFMASK, 0xffffffffu);
	ct[QVX_CT_FLAGS] = flags;
	qvx_put_u32(ct, QVX_CT_SETID, set);
}

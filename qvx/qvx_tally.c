/*
 * The stats tally of one engine call: its additions go to the current CPU's
 * stats block together, with the CPU taken once.  Nothing is counted while
 * the statistics component is down.
 */
#include "qvx_int.h"

void
qvx_tally_flush(struct qvx_tally *t)
{
	static const unsigned int index[] = {
		QVA_STAT_PAYLOAD_BYTES_IN, QVA_STAT_PAYLOAD_PUSHUPS, QVA_STAT_PAYLOAD_SCAN_BYTES,
		QVA_STAT_PAYLOAD_FILTER_HITS, QVA_STAT_PAYLOAD_EXEC_OPS, QVA_STAT_PAYLOAD_MBOX_OUT,
		QVA_STAT_PAYLOAD_MBOX_IN,
	};
	const uint64_t n[] = {
		t->tl_bytes_in, t->tl_pushups, t->tl_scan_bytes, t->tl_filter_hits, t->tl_exec_ops,
		t->tl_mbox_out, t->tl_mbox_in,
	};

	qva_stat_add_set(index, n, sizeof(index) / sizeof(index[0]));
	memset(t, 0, sizeof(*t));
}

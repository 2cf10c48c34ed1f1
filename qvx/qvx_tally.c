/*
 * The stats tally of one engine call: its additions go to the current CPU's
 * stats block together, with the CPU taken once (as qva_stat_add takes it
 * for one).  Nothing is counted while the statistics component is down.
 */
#include "qvx_int.h"

void
qvx_tally_flush(struct qvx_tally *t)
{
	struct qva_stats_cpu *blocks =
	    (struct qva_stats_cpu *)(uintptr_t)__atomic_load_n(&qva_stats.blocks, __ATOMIC_ACQUIRE);
	uint64_t *c;
	int cpu;

	if (blocks != NULL) {
		cpu = zr_get_cpu();
		if (cpu < (int)qva_stats.nblocks) {
			c = blocks[cpu].b.counters;
			c[QVA_STAT_PAYLOAD_BYTES_IN] += t->tl_bytes_in;
			c[QVA_STAT_PAYLOAD_PUSHUPS] += t->tl_pushups;
			c[QVA_STAT_PAYLOAD_SCAN_BYTES] += t->tl_scan_bytes;
			c[QVA_STAT_PAYLOAD_FILTER_HITS] += t->tl_filter_hits;
			c[QVA_STAT_PAYLOAD_EXEC_OPS] += t->tl_exec_ops;
			c[QVA_STAT_PAYLOAD_MBOX_OUT] += t->tl_mbox_out;
			c[QVA_STAT_PAYLOAD_MBOX_IN] += t->tl_mbox_in;
		}
		zr_put_cpu(cpu);
	}
	memset(t, 0, sizeof(*t));
}

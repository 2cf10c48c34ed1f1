/*
 * Capture groups: a connection's kept packets and their sequence history,
 * written to the event log's ring when the group is flushed.
 */
#include "zr_capture.h"

#include "conntrack.h"
#include "core_log.h"
#include "core_pkt.h"
#include "zr_os.h"

static void
node_free(struct zrg_node *node)
{
	if (node->pkt != NULL)
		zr_free(node->pkt);
	zr_free(node);
}

static void
drop_oldest(struct ct_capture_group *group)
{
	struct zrg_node *oldest = group->zg_first;

	group->zg_first = oldest->next;
	if (group->zg_first == NULL)
		group->zg_last = NULL;
	node_free(oldest);
}

int
zrg_pkt(struct ct_capture_group *group, struct core_pkt *pkt)
{
	struct zrg_node *node;
	uint32_t len = 0;
	uint8_t *copy = zr_record_whole_packet(pkt, ZRG_REASON_PACKET, &pkt->time, 0, &len);

	if (copy == NULL)
		return 0;
	if (group->zg_first != NULL &&
	    group->zg_count >= core_pkt_var(pkt, ZRG_VAR_DEBUG_PACKET_MAX))
		drop_oldest(group);
	node = zr_zalloc(sizeof(*node));
	if (node == NULL) {
		zr_free(copy);
		return 0;
	}
	node->marker = ZRG_NODE_MARKER;
	node->pkt = copy;
	node->pkt_len = len;
	zr_memcpy(&node->rec, &pkt->log_rec, sizeof(node->rec));
	if (group->zg_last != NULL)
		((struct zrg_node *)group->zg_last)->next = node;
	else
		group->zg_first = node;
	group->zg_last = node;
	group->zg_count++;
	return 0;
}

/* Where reading a ring starts: a wrapped ring (counter above 31, or its last
 * entry in use) holds the last 32 entries. */
static uint16_t
ring_start(uint16_t count, const struct zrg_hist_entry *ring)
{
	if (count > ZRG_HIST_ENTRIES - 1 || ring[ZRG_HIST_ENTRIES - 1].order != 0)
		return (uint16_t)(count - ZRG_HIST_ENTRIES);
	return 0;
}

uint32_t
zrg_merge_history(const struct zrg_node *node, struct zrg_hist_entry *out, uint32_t max)
{
	uint16_t a = ring_start(node->hist_count_a, node->hist_a);
	uint16_t b = ring_start(node->hist_count_b, node->hist_b);
	uint32_t n = 0;

	while (n < max && (a != node->hist_count_a || b != node->hist_count_b)) {
		const struct zrg_hist_entry *ea = a != node->hist_count_a ?
		    &node->hist_a[a % ZRG_HIST_ENTRIES] : NULL;
		const struct zrg_hist_entry *eb = b != node->hist_count_b ?
		    &node->hist_b[b % ZRG_HIST_ENTRIES] : NULL;

		if (ea != NULL && (eb == NULL || ea->order < eb->order)) {
			out[n++] = *ea;
			a++;
		} else {
			out[n++] = *eb;
			b++;
		}
	}
	return n;
}

static void
flush_node(struct core_dom_sdh_object *dom, struct zrg_node *node, struct zrg_hist_entry *hist)
{
	uint32_t taken;

	node->rec.type = ZRG_RECORD_TYPE;
	node->rec.reason = ZRG_REASON_PACKET;
	node->rec.rule_id = 0;
	/* A ring refusal loses the record; the node goes all the same. */
	(void)zr_log_to_ring_buffer(dom, &node->rec, node->pkt, node->pkt_len,
	    QVA_LOG_DEFAULT_RATE, QVA_LOG_LIMIT);
	zr_free(node->pkt);
	node->pkt = NULL;
	if (hist == NULL)
		return;
	node->rec.reason = ZRG_REASON_HISTORY;
	taken = zrg_merge_history(node, hist, ZRG_FLUSH_HIST_MAX);
	if (taken > 0)
		(void)zr_log_to_ring_buffer(dom, &node->rec, hist,
		    taken * (uint32_t)sizeof(*hist), QVA_LOG_DEFAULT_RATE, QVA_LOG_LIMIT);
}

void
zrg_flush(void *dom, void *group_arg)
{
	struct ct_capture_group *group = group_arg;
	struct zrg_hist_entry *hist;
	struct zrg_node *node;

	if (group->zg_first == NULL) {
		group->zg_count = 0;
		return;
	}
	hist = zr_alloc(ZRG_FLUSH_HIST_MAX * sizeof(*hist));
	node = group->zg_first;
	while (node != NULL) {
		struct zrg_node *next = node->next;

		flush_node(dom, node, hist);
		node_free(node);
		node = next;
	}
	if (hist != NULL)
		zr_free(hist);
	group->zg_first = NULL;
	group->zg_last = NULL;
	group->zg_count = 0;
}

void
zrg_cleanup(struct ct_capture_group *group)
{
	struct zrg_node *node = group->zg_first;

	while (node != NULL) {
		struct zrg_node *next = node->next;

		node_free(node);
		node = next;
	}
}

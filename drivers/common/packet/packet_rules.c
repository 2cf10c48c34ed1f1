/*
 * The rule walk (packet_filter_rules):
 *
 *   1 interface record, or drop with 135
 *   2 start: drop on a locked interface (only context rules apply), else pass
 *   3 each applicable rule in image order: a failing allow rule makes the
 *     verdict drop (123); the first matching allow, force allow or deny
 *     ends the walk; a log-only rule is remembered; a bypass returns 2
 *   4 a dynamic rule may admit a dropped packet
 *   5 the log word: the deciding rule's id, the reason, or the log-only
 *     rule's id
 *   6 a logged drop writes its record here; a logged pass is written by the
 *     dispatcher
 */
#include "conntrack/conntrack.h"
#include "packet.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define TCP_FLAGS_MASK 0x3F
#define TCP_SYN 0x02

struct walk {
	int verdict;
	uint32_t reason;          /* of a drop by failing allow rules */
	uint8_t *terminal;        /* the rule that ended the walk */
	uint8_t *logonly;         /* the last matching log-only rule */
};

static int
payload_admits(struct conntrack_conn *c, struct qvx_constate **cs)
{
	int admits;

	zr_spin_lock(&c->ctc_lock);
	admits = *cs != NULL && ((*cs)->cs_flags & QVX_CSF_DRULE) != 0;
	zr_spin_unlock(&c->ctc_lock);
	return admits;
}

static int
virtual_port_admits(struct core_pkt *pkt)
{
	pkt->vport = drules_find_virtual_port(pkt);
	return pkt->vport != 0;
}

/* Step 4: 1 when a dynamic rule admits the packet. */
static int
dynamic_rule_admits(struct core_pkt *pkt)
{
	struct conntrack_conn *c = pkt->conn;
	struct ct_tcp_data *td;
	struct ct_udp_data *ud;

	pkt->vport = 0;
	switch (pkt->proto) {
	case 6:
		if ((pkt->trans_hdr[13] & TCP_FLAGS_MASK) == TCP_SYN)
			return virtual_port_admits(pkt);
		td = qv_tcp_conn_tcpdata(c);
		return td != NULL && payload_admits(c, &td->tcd_payload);
	case 17:
		ud = qv_udp_conn_udpdata(c);
		if (ud == NULL)
			return virtual_port_admits(pkt);
		return payload_admits(c, &ud->ucd_payload);
	default:
		return 0;
	}
}

/* Step 3 for a rule that matched; 1 when it ends the walk. */
static int
apply_match(struct core_pkt *pkt, const struct packet_view *v, uint8_t *rule, struct walk *w)
{
	uint32_t id = qvx_get_u32(rule, QVX_PR_ID);
	uint32_t action = qvx_get_u32(rule, QVX_PR_ACTION);

	switch (action) {
	case QVX_PRA_LOG_ONLY:
		PACKET_TRACE(v, "logonly rule found: %u", id);
		pkt->log_flags |= PACKET_LOG_ONLY;
		w->logonly = rule;
		return 0;
	case QVX_PRA_ALLOW:
	case QVX_PRA_FORCE_ALLOW:
		w->verdict = CORE_VERDICT_PASS;
		pkt->log_flags &= (uint8_t)~PACKET_LOG_DENY;
		pkt->log_flags2 = (uint8_t)((pkt->log_flags2 & ~PACKET_LOG2_AGENT) |
		    ((rule[QVX_PR_LOGOPT] & QVX_PRL_AGENT) ? PACKET_LOG2_AGENT : 0));
		if (action == QVX_PRA_FORCE_ALLOW)
			pkt->log_flags |= PACKET_LOG_FORCE;
		break;
	default:
		PACKET_TRACE(v, "DROP rule id=%d", (int)id);
		w->verdict = CORE_VERDICT_DROP;
		pkt->log_flags = (uint8_t)((pkt->log_flags & ~PACKET_LOG_DENY) |
		    ((rule[QVX_PR_FLAGS] & QVX_PRF_LOG) ? PACKET_LOG_DENY : 0));
		break;
	}
	w->terminal = rule;
	return 1;
}

/* Step 3 for a rule that does not match. */
static void
apply_mismatch(struct core_pkt *pkt, const struct packet_view *v, const uint8_t *rule, struct walk *w)
{
	if (qvx_get_u32(rule, QVX_PR_ACTION) != QVX_PRA_ALLOW)
		return;
	PACKET_TRACE(v, "check failed rule id=%d; drop", (int)qvx_get_u32(rule, QVX_PR_ID));
	w->verdict = CORE_VERDICT_DROP;
	w->reason = PACKET_REASON_NO_ALLOW;
	if (!(pkt->log_flags & PACKET_LOG_DENY) && (rule[QVX_PR_FLAGS] & QVX_PRF_LOG))
		pkt->log_flags |= PACKET_LOG_DENY;
}

/* Step 3: the walk; CORE_VERDICT_BYPASS when a bypass rule matched. The
 * packet's fields are read once into the view. */
static int
walk_rules(struct core_pkt *pkt, const uint8_t *pe, int locked, struct walk *w)
{
	uint8_t *rules = qvx_get_ptr(pe, QVX_PE_RULES);
	uint32_t n = rules != NULL ? qvx_get_u32(pe, QVX_PE_COUNT(QVX_PE_RULES)) : 0;
	struct packet_view v;

	packet_view_init(&v, pkt, pe);
	for (uint32_t i = 0; i < n; i++) {
		uint8_t *rule = rules + (size_t)i * QVX_PR_SIZE;
		int32_t ctx = qvx_get_i32(rule, QVX_PR_CONTEXT);
		int test;

		if (i + 1 < n)
			__builtin_prefetch(rule + QVX_PR_SIZE);
		if (locked && ctx == 0)
			continue;
		test = packet_rule_test(rule, &v);
		if (test == PACKET_RULE_SKIP)
			continue;
		if (test == PACKET_RULE_FAIL) {
			apply_mismatch(pkt, &v, rule, w);
			continue;
		}
		PACKET_TRACE(&v, "we have a rule match");
		if (ctx != 0 && !packet_context_active(pkt, ctx, locked)) {
			PACKET_TRACE(&v, "context %d not active", (int)ctx);
			continue;
		}
		if (qvx_get_u32(rule, QVX_PR_ACTION) == QVX_PRA_BYPASS) {
			PACKET_TRACE(&v, "bypass rule found: %u", qvx_get_u32(rule, QVX_PR_ID));
			return CORE_VERDICT_BYPASS;
		}
		if (apply_match(pkt, &v, rule, w))
			break;
	}
	return w->verdict;
}

/* Step 5. */
static void
set_log_word(struct core_pkt *pkt, const struct walk *w)
{
	if (pkt->log_flags & PACKET_LOG_DENY) {
		if (w->terminal != NULL) {
			pkt->log_flags &= (uint8_t)~PACKET_LOG_DATA;
			pkt->log_id = qvx_get_u32(w->terminal, QVX_PR_ID);
			checkandsetlogdata(pkt, w->terminal);
		} else {
			pkt->log_flags |= PACKET_LOG_REASON;
			pkt->log_id = w->reason;
		}
	} else {
		pkt->log_flags &= (uint8_t)~PACKET_LOG_DATA;
		if ((pkt->log_flags & PACKET_LOG_ONLY) && w->logonly != NULL) {
			pkt->log_id = qvx_get_u32(w->logonly, QVX_PR_ID);
			checkandsetlogdata(pkt, w->logonly);
		}
	}
	ZR_TRACE(3, "net.pf", "Final log_id: %u", pkt->log_id);
}

int
packet_filter_rules(struct core_pkt *pkt)
{
	const uint8_t *pe = qvx_get_ptr(pkt->conf, QVX_HDR_PKTENG);
	struct walk w = { CORE_VERDICT_PASS, 0, NULL, NULL };
	int locked;

	if (pe == NULL || packet_ifrec(pkt) == NULL) {
		ZR_TRACE(2, "net.pf", "no adapter %d configuration, DROP", (int)packet_ifindex(pkt));
		(void)packet_log(pkt, 0, PACKET_REASON_NO_IFREC, PACKET_RECORD_DENY);
		return CORE_VERDICT_DROP;
	}
	locked = (core_pkt_var(pkt, PACKET_VAR_LOCKED_IFMASK) >> (packet_ifindex(pkt) % 32)) & 1;
	if (locked)
		w.verdict = CORE_VERDICT_DROP;
	if (walk_rules(pkt, pe, locked, &w) == CORE_VERDICT_BYPASS)
		return CORE_VERDICT_BYPASS;
	if (dynamic_rule_admits(pkt) && w.verdict == CORE_VERDICT_DROP) {
		pkt->log_flags &= (uint8_t)~(PACKET_LOG_DENY | PACKET_LOG_ADMIT);
		w.verdict = CORE_VERDICT_PASS;
	}
	set_log_word(pkt, &w);
	if (w.verdict == CORE_VERDICT_PASS)
		return CORE_VERDICT_PASS;
	if (pkt->log_flags & (PACKET_LOG_DENY | PACKET_LOG_ONLY)) {
		uint32_t type = (pkt->log_flags & PACKET_LOG_DENY) ? PACKET_RECORD_DENY : PACKET_RECORD_LOG;

		if (pkt->log_flags & PACKET_LOG_REASON)
			(void)packet_log(pkt, 0, pkt->log_id, type);
		else
			(void)packet_log(pkt, pkt->log_id, 0, type);
	}
	return CORE_VERDICT_DROP;
}

/*
 * The firewall rules stage: fixed pre-checks from filter variables and the
 * interface record, then a linear walk over the image's packet rule records
 * (qvx_image.h) giving a verdict (CORE_VERDICT_*), the log word (a rule id
 * or a reason, in pkt->log_id) and the log flags. Also the firewall's event
 * records, which connection tracking writes too.
 *
 *   packet_filter.c   the stage entry, the fragment, TCP, IPv4 and IPv6
 *                     pre-checks, the component's start and stop
 *   packet_rules.c    the rule walk, dynamic-rule admission, the log word
 *   packet_match.c    whether a rule applies to a packet and matches it
 *   packet_context.c  rule contexts, evaluated by the payload engine and
 *                     cached by seconds and by generations
 *   packet_log.c      packet_log, packet_log_note, checkandsetlogdata
 *
 * Scratch values in the image: a rule's schedule check time (+24) and
 * data-log time (+124) and a context's cache fields are written by the
 * packet path on any CPU without a lock (relaxed atomic stores). Each is a
 * cache whose lost update only costs another evaluation; as they sit in
 * the rule records, CPUs matching the same rules share those cache lines.
 */
#ifndef PACKET_H
#define PACKET_H

#include <stdint.h>

#include "core_iplist.h"
#include "core_pkt.h"
#include "zr_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log flags (pkt->log_flags) the stage sets. */
#define PACKET_LOG_DENY 0x01    /* logged as a denial, record type 1 */
#define PACKET_LOG_ONLY 0x02    /* a log-only rule matched */
#define PACKET_LOG_DATA 0x04    /* attach the packet's data to the record */
#define PACKET_LOG_REASON 0x20  /* the log word is a reason, not a rule id */
#define PACKET_LOG_FORCE 0x40   /* a force-allow rule decided */
#define PACKET_LOG_ADMIT 0x80   /* cleared with 0x01 when a dynamic rule admits */
/* pkt->log_flags2 */
#define PACKET_LOG2_AGENT 0x01  /* passed by an agent-communication rule */

#define PACKET_RECORD_DENY 1
#define PACKET_RECORD_LOG 6

/* Drop reasons of the stage. */
#define PACKET_REASON_ECN 105
#define PACKET_REASON_NULL_ADDR 106
#define PACKET_REASON_FRAG_DENIED 108
#define PACKET_REASON_FRAG_SMALL 110
#define PACKET_REASON_FRAG_BOUNDS 111
#define PACKET_REASON_FRAG_OFFSET 112
#define PACKET_REASON_IPV6_BLOCKED 113
#define PACKET_REASON_NO_ALLOW 123
#define PACKET_REASON_SAME_ADDR 130
#define PACKET_REASON_NO_IFREC 135
#define PACKET_REASON_NO_PAYLOAD 145
#define PACKET_REASON_MULTICAST_SRC 146
#define PACKET_REASON_SMALL_FRAG6 148

/* Filter variables the stage reads. */
#define PACKET_VAR_PASSIVE 15
#define PACKET_VAR_BLOCK_IPV6 20
#define PACKET_VAR_PASS_NULL_IP 21
#define PACKET_VAR_BLOCK_SAME_SRCDST_IP 22
#define PACKET_VAR_LOCKED_IFMASK 42
#define PACKET_VAR_FRAG_MIN_OFFSET 72
#define PACKET_VAR_FRAG_MIN_SIZE 73
#define PACKET_VAR_DROP_IP_ZERO_PAYLOAD 84
#define PACKET_VAR_DROP_IPV6_MIN_MTU 89

/* Pre-checks (packet_filter is the stage entry, core_pkt.h). */
int packet_fragment_filter(struct core_pkt *pkt, uint8_t *conf);
int packet_filter4(struct core_pkt *pkt, uint8_t *conf);
int packet_filter6(struct core_pkt *pkt, uint8_t *conf);
int packet_filter_check_tcp(struct core_pkt *pkt, uint8_t *conf);

/* The rule walk over pkt->conf's rules. */
int packet_filter_rules(struct core_pkt *pkt);

/*
 * What the rule tests read of the packet and of the packet engine record,
 * taken once per walk (packet_view_init) rather than once per rule: with
 * a thousand rules the walk is the cost of a new flow.
 */
struct packet_view {
	const struct core_pkt *pkt;
	int trace;                /* the stage's level-3 traces are on */
	uint32_t compat_proto;    /* protocol, or 256 without a transport header */
	uint32_t proto;
	int outgoing;
	uint32_t ifshift;         /* interface index mod 32: its bit in a rule's mask */
	uint16_t ethertype;
	int is_ip, v6;
	uint64_t smac, dmac;      /* the 6 bytes as packet_mac48 reads them; 0 without a link header */
	uint32_t src4, dst4;      /* IPv4, host order */
	const uint8_t *src6, *dst6;
	uint16_t sport, dport;
	uint8_t tcp_flags;        /* the low 6 bits */
	uint8_t icmp_type, icmp_code;
	struct core_iplist_vecs ip;
	const uint8_t *macs, *ports, *scheds;
	uint32_t mac_total, port_total, sched_total;
};

/* 6 bytes (a MAC address) as one word, for exact compares. */
static inline uint64_t packet_mac48(const uint8_t *b)
{
	uint32_t lo;
	uint16_t hi;

	__builtin_memcpy(&lo, b, 4);
	__builtin_memcpy(&hi, b + 4, 2);
	return (uint64_t)hi << 32 | lo;
}

void packet_view_init(struct packet_view *v, const struct core_pkt *pkt, const uint8_t *engine);

/* A level-3 trace of the stage: a test of one flag of the view when off. */
#define PACKET_TRACE(view, ...)                               \
	do {                                                  \
		if (__builtin_expect((view)->trace, 0))       \
			ZR_TRACE(3, "net.pf", __VA_ARGS__);   \
	} while (0)

/* 1 when the rule applies to the packet's direction and interface. */
int packet_is_packet_rule_compatible(const uint8_t *rule, const struct packet_view *v);
/* 1 when the packet meets every condition of the rule; may stamp the
 * rule's schedule check time. */
int packet_check_packet_rule(uint8_t *rule, const struct packet_view *v);
/* packet_is_packet_rule_compatible, then packet_check_packet_rule. */
#define PACKET_RULE_SKIP 0      /* does not apply to the packet */
#define PACKET_RULE_FAIL 1      /* applies, and the packet does not meet it */
#define PACKET_RULE_MATCH 2
int packet_rule_test(uint8_t *rule, const struct packet_view *v);
/* 1 when the rule's frame type is an IP type (0x0800, 0x1000, 0x86DD). */
int packet_rule_is_ip(const uint8_t *rule);

/* 1 when context `index` of the configuration's filter set is active for
 * the packet on a locked (1) or unlocked (0) interface. */
int packet_context_active(struct core_pkt *pkt, int32_t index, int locked);

/* Sets PACKET_LOG_DATA when the rule asks for the packet's data now. */
void checkandsetlogdata(struct core_pkt *pkt, uint8_t *rule);

/* The interface record of the packet, looked up when it has none. */
const uint8_t *packet_ifrec(struct core_pkt *pkt);
/* Interface index of the packet (0xFFFFFFFF without interface). */
static inline uint32_t packet_ifindex(const struct core_pkt *pkt)
{
	return pkt->zrdev != NULL ? pkt->zrdev->id : 0xFFFFFFFFu;
}

/* The scratch words the stage writes into the image (see above). */
static inline uint32_t packet_scratch_get(const uint8_t *rec, size_t off)
{
	return __atomic_load_n((const uint32_t *)(const void *)(rec + off), __ATOMIC_RELAXED);
}
static inline void packet_scratch_put(uint8_t *rec, size_t off, uint32_t v)
{
	__atomic_store_n((uint32_t *)(void *)(rec + off), v, __ATOMIC_RELAXED);
}

#ifdef __cplusplus
}
#endif
#endif

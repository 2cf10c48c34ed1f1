/*
 * The verifier: the packet checks that other stages use, the per-family
 * verification sequences and the standby pulse.
 *
 *   verifier_log.c    verifier_log (declared in core_pkt.h): the event
 *                     record of a packet refused by a sanity check
 *   verifier_ipv6.c   the IPv6 address-class tables, ipv6_addr_matcher and
 *                     verifier_check_ipv6_addr
 *   verifier_hook.c   the verification sequences by address family
 *   verifier_pulse.c  the component's start and stop (verifier_init/exit,
 *                     core_dom.h) and the standby pulse's callout
 *
 * The checks keep no state: they run on any CPU in the packet hook. The
 * pulse's counters belong to its callout alone.
 */
#ifndef VERIFIER_H
#define VERIFIER_H

#include <stddef.h>
#include <stdint.h>

#include "core_pkt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What verifier_log adds to a record (its include argument). */
#define VERIFIER_INCLUDE_ETH 0x02
#define VERIFIER_INCLUDE_IP 0x04

/* Reasons of the verifier's records. */
#define VERIFIER_REASON_TCP_ECN 105
#define VERIFIER_REASON_NULL_ADDR 106
#define VERIFIER_REASON_DGRAM_LEN 107
#define VERIFIER_REASON_FRAG_DENIED 108
#define VERIFIER_REASON_FRAG_SMALL 110
#define VERIFIER_REASON_FRAG_BOUNDS 111
#define VERIFIER_REASON_FRAG_OFFSET 112
#define VERIFIER_REASON_IPV6_BLOCKED 113
#define VERIFIER_REASON_IP_HLEN 118
#define VERIFIER_REASON_NO_IP_HDR 127
#define VERIFIER_REASON_NO_LINK_HDR 128
#define VERIFIER_REASON_SAME_ADDR 130
#define VERIFIER_REASON_TCP_HLEN 131
#define VERIFIER_REASON_OTHER_FAMILY 144
#define VERIFIER_REASON_NO_PAYLOAD 145
#define VERIFIER_REASON_MULTICAST_SRC 146
#define VERIFIER_REASON_IPV6_CLASS 147
#define VERIFIER_REASON_SMALL_FRAG6 148
#define VERIFIER_REASON_UDP_ICMP_HLEN 149

/* Filter variables of the checks and of the pulse. */
#define VERIFIER_VAR_HOST_DETECT_MODE 16
#define VERIFIER_VAR_PASS_NULL_IP 21
#define VERIFIER_VAR_STANDBY 51
#define VERIFIER_VAR_STANDBY_PULSE 53      /* period, milliseconds */
#define VERIFIER_VAR_STANDBY_SECRET 56     /* 56-59: the 16-byte pulse key */
#define VERIFIER_VAR_STANDBY_DEST_IP 60    /* IPv4 address, network order */
#define VERIFIER_VAR_STANDBY_ADAPTER 61    /* interface id */
#define VERIFIER_VAR_DROP_IPV6_SITE_LOCAL 85
#define VERIFIER_VAR_DROP_IPV6_RESERVED 86
#define VERIFIER_VAR_DROP_IPV6_BOGONS 87
#define VERIFIER_VAR_DROP_IPV6_6TO4_BOGONS 88

/* One IPv6 address class: what a hit traces, the prefix and its length. */
struct ipv6_addr_class {
	const char *desc;
	uint8_t prefix[16];
	uint8_t len;
};

/* The first entry of table[0..count) whose prefix covers the 16-byte
 * address, or NULL. */
const struct ipv6_addr_class *ipv6_addr_matcher(const uint8_t *addr,
    const struct ipv6_addr_class *table, size_t count);

/*
 * The address check of an IPv6 packet's address (16 bytes): a null address
 * while PASS_NULL_IP is 0 (reason 106), then the site-local, reserved,
 * bogon and 6to4 bogon tables that their variables switch on, in this
 * order (reason 147). A refusal writes verifier_log(pkt, its device,
 * reason, include, no note) and gives 1; else 0.
 */
int verifier_check_ipv6_addr(struct core_pkt *pkt, const uint8_t *addr, int include);

/*
 * The verification sequences: 0 (pass) or 1 (refused, a verifier record
 * written). The common part checks the payload, the TCP flags against the
 * interface, fragments and the transport header lengths, writing records
 * with `include`; the family sequences check the link and IP headers and
 * the addresses around it. No stage calls them.
 */
int verifier_packet_hook_common(struct core_pkt *pkt, int include);
int verifier_packet_hook_v4(struct core_pkt *pkt);
int verifier_packet_hook_v6(struct core_pkt *pkt);

/* The pulse callout: binds the timer to casp_pulse_emit (its argument: the
 * domain) and arms it for 10 s; cancels and tears it down. */
int coord_init(void);
void coord_exit(void);
void casp_pulse_emit(void *dom);

#ifdef __cplusplus
}
#endif
#endif

/*
 * The verifier's packet checks that other stages use.
 *
 *   verifier_log.c   verifier_log (declared in core_pkt.h): the event
 *                    record of a packet refused by a sanity check
 *   verifier_ipv6.c  the IPv6 address-class tables, ipv6_addr_matcher and
 *                    verifier_check_ipv6_addr
 *
 * Nothing here keeps state: the checks run on any CPU in the packet hook.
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

#define VERIFIER_REASON_NULL_ADDR 106
#define VERIFIER_REASON_IPV6_CLASS 147

/* Filter variables of the address check. */
#define VERIFIER_VAR_PASS_NULL_IP 21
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

#ifdef __cplusplus
}
#endif
#endif

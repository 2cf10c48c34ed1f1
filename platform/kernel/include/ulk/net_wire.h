/*
 * The live wire of the driver host: a bump in the wire between two Linux
 * interfaces, one towards the network and one towards the host, over
 * AF_PACKET sockets. IPv4 frames from the network side run through the
 * PHYSICAL_IN hook, IPv4 frames from the host side through PHYSICAL_OUT;
 * passed frames are forwarded to the other side, dropped ones are not.
 * Frames of other types (ARP, IPv6, VLAN-tagged) are forwarded without the
 * hook: the hook is on the IPv4 family only. Frames the driver injects go
 * out on the side the injection names (towards the wire: the network side;
 * towards the host: the host side).
 *
 * The hook's interface is the network-side interface (its name, MTU and
 * link address).
 */
#ifndef ULK_NET_WIRE_H
#define ULK_NET_WIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens both sockets (in the caller's network namespace), adds the
 * interface and starts forwarding: 0, or an errno value. One wire at a time. */
int ulk_wire_start(const char *net_if, const char *host_if);
/* Stops forwarding and closes the sockets. */
void ulk_wire_stop(void);

struct ulk_wire_stats {
    uint64_t in_passed, in_dropped, out_passed, out_dropped, other, injected;
};
void ulk_wire_get_stats(struct ulk_wire_stats *out);

#ifdef __cplusplus
}
#endif
#endif

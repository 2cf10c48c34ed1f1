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
 *
 * Each direction has N workers. Each reads its own TPACKET_V3 receive ring
 * and sends in batches (sendmmsg); with N > 1 the rings of a direction form
 * a PACKET_FANOUT group by flow hash, so the frames of one flow (and all the
 * fragments of one datagram) stay on one worker and in their order, while
 * the hook runs on up to N threads per direction at once. Frames the host
 * itself sends out on the two interfaces are not taken.
 */
#ifndef ULK_NET_WIRE_H
#define ULK_NET_WIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ULK_WIRE_MAX_THREADS 64

/* Opens the sockets (in the caller's network namespace), adds the interface
 * and starts forwarding with `threads` workers per direction (0: as many as
 * the process has cores, see ulk_wire_default_threads): 0, or an errno
 * value. One wire at a time. */
int ulk_wire_start_threads(const char *net_if, const char *host_if, unsigned threads);
/* The same with the default number of workers. */
int ulk_wire_start(const char *net_if, const char *host_if);
/* The cores the process may run on (1..ULK_WIRE_MAX_THREADS). */
unsigned ulk_wire_default_threads(void);
/* Stops forwarding and closes the sockets. */
void ulk_wire_stop(void);

/* Frame counters of the running wire (or of the last one, once stopped).
 * Every frame taken from either interface is counted once in `received`
 * and once in exactly one of the others, so
 *   received = in_passed + in_dropped + out_passed + out_dropped + other + room
 * passed: the hook let it go on and it was sent; dropped: the hook's
 * verdict; other: not IPv4, sent on without the hook; room: lost for lack of
 * room (a full receive ring, a full send queue, a frame larger than a ring
 * block, no buffer for it). injected: frames the driver sent of its own. */
struct ulk_wire_stats {
    uint64_t in_passed, in_dropped, out_passed, out_dropped, other, injected;
    uint64_t received, room;
};
void ulk_wire_get_stats(struct ulk_wire_stats *out);

#ifdef __cplusplus
}
#endif
#endif

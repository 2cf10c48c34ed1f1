/*
 * Connection types and dynamic rules.
 *
 * Connection types: every configuration load turns the image's connection
 * type records (filter set record, tag 11) into a lookup structure hung on
 * the filter set's run-time slot (QVX_FS_RUNTIME); each new TCP or UDP
 * connection is classified against it once, into at most eight connection
 * type (filter set) ids and an SSL configuration value, written into a
 * classification record, struct qvx_conndesc, which is then the payload
 * engine's connection descriptor.
 *
 *   ctypes_build    image installed: builds the lookup (never fails: what
 *                   could not be built finds nothing)
 *   ctypes_find     new connection: fills the record from the packet
 *   ctypes_recompute  the same classification for a filled record (also
 *                   when a connection meets a newer image)
 *   ctypes_cleanup  image replaced or dropped: frees the lookup
 *
 * The lookup is built before the image is published and freed after it is
 * withdrawn, so queries read it without a lock.
 *
 * Dynamic rules: one-shot admissions built by the payload engine (struct
 * qvx_drule) and kept in the domain's list until one packet without a
 * connection matches (its virtual port then selects the new connection's
 * types), until a look-up finds them expired, or until the domain's
 * payload component stops. The list comes from inspected traffic, so it is
 * bounded: a rule that does not fit is lost.
 *
 * Files:
 *   ctypes_build.c  the ICMP pair index, the skip list with its interval
 *                   markers, the ICMP table, the SSL host tree
 *   ctypes_find.c   classification
 *   drule.c         the dynamic rule list
 */
#ifndef CTYPES_H
#define CTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct core_dom_sdh_object;
struct core_pkt;

/* Dynamic rules a domain keeps at most. */
#define DRULE_LIST_MAX 1024u

/* Fills the ICMP pair index (start of the driver's payload component). */
void ctypes_init(void);
void ctypes_build(void *fset);
void ctypes_cleanup(void *fset);

/*
 * Classifies the connection that pkt opens (mirror 0: pkt is its first
 * packet; mirror 1: pkt is the SYN-ACK answering it) into query, which the
 * caller has zeroed. The number of ids found.
 */
int ctypes_find(const void *fset, struct core_pkt *pkt, uint32_t vport, void *query, int mirror);
/*
 * Classifies a classification record (struct qvx_conndesc) whose protocol,
 * direction, addresses, ports and virtual port id are filled, seen on
 * interface ifindex (0xFFFFFFFF: unknown): writes its ids and SSL
 * configuration. The number of ids found.
 */
int ctypes_recompute(const void *fset, uint32_t ifindex, void *query);
/* The ICMP pair of a type, request | reply << 8, or 0 without one. */
uint32_t ctypes_get_icmp_pair(uint32_t type);

/* 0, or -10030 without a domain. */
int drule_init(struct core_dom_sdh_object *dom);
void drule_cleanup(struct core_dom_sdh_object *dom);
/* Keeps a copy of the 96-byte record in the list of pkt's domain. */
void drule_add(const void *drule, void *pkt);
void drule_add_dom(const void *drule, struct core_dom_sdh_object *dom);
/* The virtual port of the first live rule that admits pkt, which it then
 * uses up, or 0. */
uint32_t drules_find_virtual_port(struct core_pkt *pkt);

#ifdef __cplusplus
}
#endif
#endif

/*
 * The per-domain component "mod:coordinated" (its start and stop are
 * declared in core_dom.h). It keeps no state: its start and stop have
 * nothing to do, and its packet hooks, which no stage calls, pass every
 * packet.
 */
#ifndef COORD_H
#define COORD_H

#include "core_pkt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 (pass) for every packet. */
int coordinated_packet_hook_v4(struct core_pkt *pkt);
int coordinated_packet_hook_v6(struct core_pkt *pkt);

#ifdef __cplusplus
}
#endif
#endif

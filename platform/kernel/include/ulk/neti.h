/*
 * Network information and packet hooks of the user-space kernel layer: the
 * IPv4 family "NHF_INET", its physical interfaces (name, MTU, link address,
 * partial checksum), hooks on the events "PHYSICAL_IN" and "PHYSICAL_OUT",
 * and packet injection.
 *
 * Frames reach the hooks from a frame source: a test feeding blocks through
 * ulk_net_deliver, the live wire of the driver host (ulk/net_wire.h), or the
 * replay tool. What leaves the layer (a frame injected towards the wire or
 * the host, a passed frame queued back in) goes to the sink of the source.
 */
#ifndef ULK_NETI_H
#define ULK_NETI_H

#include <sys/socket.h>

#include "ulk/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ulk_net_family *net_handle_t; /* NULL: none */
typedef uint64_t phy_if_t;                   /* 0: none */
typedef uint64_t lif_if_t;
typedef uintptr_t hook_event_token_t;
typedef uintptr_t hook_data_t;

#define NHF_INET "NHF_INET"
#define NH_PHYSICAL_IN "PHYSICAL_IN"
#define NH_PHYSICAL_OUT "PHYSICAL_OUT"
#define HOOK_VERSION 1

/* The event data of a packet hook. */
typedef struct hook_pkt_event {
    net_handle_t hpe_protocol;
    phy_if_t hpe_ifp; /* in-interface (PHYSICAL_IN), else 0 */
    phy_if_t hpe_ofp; /* out-interface (PHYSICAL_OUT), else 0 */
    void *hpe_hdr;    /* the IP header, inside one of the blocks */
    mblk_t **hpe_mp;  /* the message pointer of the stack */
    mblk_t *hpe_mb;   /* the block holding the IP header */
    int hpe_flags;
} hook_pkt_event_t;

/* A hook returns 0 to let the packet go on, non-zero to drop it. */
typedef int (*hook_func_t)(hook_event_token_t token, hook_data_t info);

typedef struct hook {
    int h_version;
    hook_func_t h_func;
    const char *h_name;
    int h_flags;
} hook_t;

/* Injection. */
typedef enum inject { NI_QUEUE_IN = 0, NI_QUEUE_OUT = 1, NI_DIRECT_OUT = 2 } inject_t;
typedef struct net_inject {
    mblk_t *ni_packet;               /* the layer takes it, sent or not */
    struct sockaddr_storage ni_addr; /* next-hop address */
    phy_if_t ni_physical;
} net_inject_t;

net_handle_t net_lookup(const char *family);
int net_release(net_handle_t net); /* 0, or non-zero when refused */
int net_register_hook(net_handle_t net, const char *event, hook_t *hook);
int net_unregister_hook(net_handle_t net, const char *event, hook_t *hook);
/* 0 ends the walk; from 0 gives the first interface. */
phy_if_t net_phygetnext(net_handle_t net, phy_if_t ifp);
/* 0 and a NUL-terminated name (cut to size), or -1 for an unknown interface. */
int net_getifname(net_handle_t net, phy_if_t ifp, char *buf, size_t size);
int net_getmtu(net_handle_t net, phy_if_t ifp, lif_if_t lif); /* -1: unknown */
phy_if_t net_phylookup(net_handle_t net, const char *name);
/* 1 when the stack asked the hardware for a partial checksum of mp (never
 * here: the layer's interfaces sum everything in software). */
int net_ispartialchecksum(net_handle_t net, mblk_t *mp);
/* 0 when the stack took it, -1 when it refused; mp is the layer's either way. */
int net_inject(net_handle_t net, inject_t style, net_inject_t *ni);

/* The IP stack's interface by name: 0 and its link address (up to size
 * bytes) and the stack's own length, or -1 when no such interface. */
int ill_link_address_by_name(const char *name, uint8_t *addr, size_t size, uint32_t *len);

/* ---- Frame sources and sinks (driver host, tests, replay) -------------- */

/* Interfaces: added in order; the first gets handle 1. */
phy_if_t ulk_net_add_if(const char *name, uint32_t mtu, const uint8_t *lladdr, uint32_t lllen);
/* The handle of an interface by name, 0 when none. */
phy_if_t ulk_net_find_if(const char *name);
/* Drops every interface, queued frame, sink and fault. */
void ulk_net_reset(void);

#define ULK_NET_IN 0  /* PHYSICAL_IN: from the wire towards the host */
#define ULK_NET_OUT 1 /* PHYSICAL_OUT: from the host towards the wire */

/* Where a frame goes once the layer is done with it. */
enum ulk_net_dest {
    ULK_NET_TO_HOST = 0, /* delivered to the host's stack */
    ULK_NET_TO_WIRE = 1  /* sent out of the interface */
};
/* Gets every frame the layer sends on: injected frames (marked 1) and the
 * passed frames of injected inward messages. The bytes are the 14-byte link
 * header in front of the first block's read pointer (when the buffer holds
 * one), then the data blocks. */
typedef void (*ulk_net_sink_fn)(void *arg, phy_if_t ifp, enum ulk_net_dest dest, int injected,
                                const uint8_t *frame, size_t len);
void ulk_net_set_sink(ulk_net_sink_fn fn, void *arg);

/*
 * Runs the hook of the direction on a message whose first block's read
 * pointer is at the IP header (the link header, when there is one, lies in
 * the buffer just in front of it); hdr names another IP header address
 * inside one of its blocks (NULL: the first block's read pointer). Returns 0 when the packet goes on (the
 * caller still owns *mpp) or 1 when the hook dropped it (the layer freed it,
 * *mpp is NULL). Without a hook the packet goes on. Inward injections made
 * meanwhile run through the incoming hook after the call, outside of it.
 */
int ulk_net_deliver(phy_if_t ifp, int dir, mblk_t **mpp, void *hdr);

/* Fault switches: the next call of the kind fails. */
enum ulk_net_fault {
    ULK_NET_FAULT_LOOKUP = 1,
    ULK_NET_FAULT_HOOK_IN = 2,  /* registration on PHYSICAL_IN */
    ULK_NET_FAULT_HOOK_OUT = 3, /* registration on PHYSICAL_OUT */
    ULK_NET_FAULT_RELEASE = 4,
    ULK_NET_FAULT_UNHOOK = 5,
    ULK_NET_FAULT_INJECT = 6
};
void ulk_net_fault(enum ulk_net_fault which);
/* Hooks registered now (both events). */
int ulk_net_hook_count(void);

#ifdef __cplusplus
}
#endif
#endif

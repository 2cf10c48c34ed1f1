/*
 * The packet hook on this platform: the Solaris message packet (sol_pkt),
 * the interface table (sol_dev_table, ids 1..31) and the netinfo binding.
 */
#ifndef QVA_SOL_PKT_H
#define QVA_SOL_PKT_H

#include "core_pkt.h"
#include "ulk/neti.h"
#include "ulk/stream.h"
#include "zr_pkt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message packet: the operations, then the message's view. */
struct sol_pkt {
    struct zr_pkt zp;
    mblk_t *mp;          /* the block holding the IP header */
    uint8_t *ip;         /* IP header address */
    uint32_t total;      /* bytes from the IP header to the end of the chain */
    int rd_open;         /* a read is open */
    mblk_t *rd_mp;       /* read cursor block, NULL: nothing left */
    uint8_t *rd_ptr;     /* read cursor address */
};

extern const struct zr_pkt_ops sol_pkt_ops;
extern const uint8_t sol_zero_eth[14];

void sol_pkt_init(struct sol_pkt *pkt, mblk_t *mp, uint8_t *ip);
struct sol_pkt *sol_pkt_from_zr_pkt(struct zr_pkt *pkt);

#define SOL_DEV_ROWS 32
#define SOL_DEV_NAME 16
#define SOL_DEV_LLADDR 32

/* One interface row; the first part is the device object every packet
 * carries. Rows never change once added. */
struct sol_dev {
    struct zrdev dev;                /* [I] */
    phy_if_t ifp;                    /* [I] netinfo handle */
    char name_buf[SOL_DEV_NAME];     /* [I] */
    uint8_t lladdr_buf[SOL_DEV_LLADDR]; /* [I] */
    uint32_t lladdr_len_stack;       /* [I] the stack's own length */
};

/* Table and size: [sol_dev_lock]; size counts row 0, starts at 1. */
extern struct sol_dev sol_dev_table[SOL_DEV_ROWS];
extern uint32_t sol_dev_tablesz;
extern net_handle_t qva_neti_family;

int qva_sol_adapter_init(void);
void qva_sol_adapter_exit(void);
struct sol_dev *sol_dev_add(phy_if_t ifp);
/* The row of the handle, or NULL; lock-free (rows never change). */
struct sol_dev *sol_dev_find(phy_if_t ifp);
/* Rows 1..size-1 only (row 0 is no interface). */
struct sol_dev *sol_dev_get_by_devid(uint32_t id);

int qva_neti_init(void);
int qva_neti_exit(void);
int qva_neti_hook(hook_event_token_t token, hook_pkt_event_t *ev, int dir);
int qva_neti_hook_in(hook_event_token_t token, hook_data_t info);
int qva_neti_hook_out(hook_event_token_t token, hook_data_t info);

#ifdef __cplusplus
}
#endif
#endif

/*
 * STREAMS message blocks of the user-space kernel layer: a message is a
 * chain of blocks (b_cont), each a window [b_rptr, b_wptr) into the buffer
 * of its data block [db_base, db_lim). Blocks of types other than M_DATA
 * carry control information and hold no packet bytes.
 */
#ifndef ULK_STREAM_H
#define ULK_STREAM_H

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Block types (db_type). */
#define M_DATA 0x00
#define M_PROTO 0x01
#define M_CTL 0x0d
#define M_PCPROTO 0x81

/* Allocation priorities; the layer treats them alike. */
#define BPRI_LO 1
#define BPRI_MED 2
#define BPRI_HI 3

/* Data block flags (db_flags). */
#define DBLK_INJECTED 0x01 /* set by net_inject only: a frame the driver injected */

typedef struct datab {
    unsigned char *db_base; /* buffer start */
    unsigned char *db_lim;  /* one past the buffer end */
    unsigned char db_type;  /* M_DATA, ... */
    uint32_t db_flags;      /* DBLK_* */
    uint32_t db_ref;        /* always 1 here */
} dblk_t;

typedef struct msgb {
    struct msgb *b_next; /* queue link (unused by the layer) */
    struct msgb *b_prev;
    struct msgb *b_cont; /* next block of the same message */
    unsigned char *b_rptr;
    unsigned char *b_wptr;
    dblk_t *b_datap;
} mblk_t;

#define DB_TYPE(mp) ((mp)->b_datap->db_type)
#define DB_FLAGS(mp) ((mp)->b_datap->db_flags)
#define DB_BASE(mp) ((mp)->b_datap->db_base)
#define DB_LIM(mp) ((mp)->b_datap->db_lim)
#define MBLKL(mp) ((size_t)((mp)->b_wptr - (mp)->b_rptr))

/* One M_DATA block with size bytes of buffer, read and write pointers at its
 * start; NULL when no memory (or a fault switch says so). */
mblk_t *allocb(size_t size, uint_t pri);
/* Frees one block; freemsg frees the whole chain. NULL is ignored. */
void freeb(mblk_t *mp);
void freemsg(mblk_t *mp);
/* Bytes of the M_DATA blocks of the chain. */
size_t msgdsize(const mblk_t *mp);
/* Live blocks (leak checks). */
size_t ulk_mblk_live(void);
/* The nth next allocb fails (1 = the next; 0 disarms). */
void ulk_fault_allocb(unsigned n);

#ifdef __cplusplus
}
#endif
#endif

/*
 * Memory blocks of a connection (tag buffers and module records), match
 * boxes, and the clean-up after every packet.
 *
 * Block header (16 bytes, in front of the address handed out):
 *
 *   offset  size  field
 *   0       u32   guard 0xB10CFADE
 *   4       u8    flags: 1 released, 2 module record
 *   5       3     0
 *   8       ptr   next block of the connection
 *
 * Blocks are linked into the connection's list when taken; releasing one
 * only marks it, so that a released record stays readable until the end
 * of the packet; qvx_docleanup frees the released blocks after the packet.
 */
#include "qvx_int.h"

#define QVX_BLKF_RELEASED 0x01
#define QVX_BLKF_MODULE   0x02

struct qvx_memblk {
	uint32_t mb_guard;
	uint8_t mb_flags;
	uint8_t mb_pad[3];
	struct qvx_memblk *mb_next;
};
QVX_STATIC_ASSERT(sizeof(struct qvx_memblk) == QVX_BLK_HDR, "block header is 16 bytes");

static void *
qvx_blk_take(struct qvx_bag *bag, size_t size, uint8_t flags)
{
	struct qvx_constate *cs = bag->qb_cs;
	struct qvx_memblk *b = zr_zalloc(size);

	if (b == NULL)
		return NULL;
	b->mb_guard = QVX_BLK_GUARD;
	b->mb_flags = flags;
	b->mb_next = cs->cs_blocks;
	cs->cs_blocks = b;
	return b + 1;
}

uint8_t *
qvx_tagbuf_alloc(struct qvx_bag *bag)
{
	uint8_t *p = qvx_blk_take(bag, QVX_TAGBUF_ALLOC, 0);

	if (p == NULL) {
		QVX_STAT(TAGBUFS_LIMITED, 1);
		return NULL;
	}
	QVX_STAT(TAGBUFS_OUT, 1);
	return p;
}

void *
qvx_modalloc(struct qvx_bag *bag, size_t size)
{
	void *p = qvx_blk_take(bag, size + QVX_BLK_HDR, QVX_BLKF_MODULE);

	if (p == NULL) {
		QVX_STAT(MODS_LIMITED, 1);
		return NULL;
	}
	QVX_STAT(MODS_OUT, 1);
	return p;
}

/* Marks a block released; a bad guard or a second release trips an
 * assertion and changes nothing. */
void
qvx_cleanup(void *block)
{
	struct qvx_memblk *b = (struct qvx_memblk *)block - 1;

	if (NEVER(b->mb_guard != QVX_BLK_GUARD) || NEVER(b->mb_flags & QVX_BLKF_RELEASED))
		return;
	b->mb_flags |= QVX_BLKF_RELEASED;
}

void
qvx_tagbuf_free(uint8_t *buf)
{
	qvx_cleanup(buf);
}

uint32_t *
qvx_matchbox_alloc(struct qvx_tally *t)
{
	uint32_t *box = zr_alloc(QVX_MBOX_SIZE);

	if (box == NULL) {
		QVX_STAT(MBOX_LIMITED, 1);
		return NULL;
	}
	box[0] = 0;
	t->tl_mbox_out++;
	return box;
}

void
qvx_matchbox_free(uint32_t *box, struct qvx_tally *t)
{
	zr_free(box);
	t->tl_mbox_in++;
}

static void
qvx_blk_free(struct qvx_memblk *b)
{
	if (b->mb_flags & QVX_BLKF_MODULE)
		QVX_STAT(MODS_IN, 1);
	else
		QVX_STAT(TAGBUFS_IN, 1);
	b->mb_guard = 0;
	zr_free(b);
}

/* Frees the released blocks (all of them with `all`). */
static void
qvx_blk_sweep(struct qvx_constate *cs, int all)
{
	struct qvx_memblk **pp = (struct qvx_memblk **)&cs->cs_blocks, *b;

	while ((b = *pp) != NULL) {
		ZR_ASSERT(b->mb_guard == QVX_BLK_GUARD);
		if (all || (b->mb_flags & QVX_BLKF_RELEASED)) {
			*pp = b->mb_next;
			qvx_blk_free(b);
		} else {
			pp = &b->mb_next;
		}
	}
}

void
qvx_docleanup(struct qvx_bag *bag)
{
	struct qvx_outrange *r, *next;

	if (bag->qb_cs != NULL)
		qvx_blk_sweep(bag->qb_cs, 0);
	for (r = bag->qb_out0.or_next; r != NULL; r = next) {
		next = r->or_next;
		zr_free(r);
	}
	bag->qb_out0.or_next = NULL;
	bag->qb_outtail = bag->qb_outhead;
}

struct qvx_constate *
qvx_constate_alloc(const struct qvx_conndesc *desc)
{
	struct qvx_constate *cs = zr_zalloc(sizeof(*cs));

	if (cs == NULL) {
		QVX_STAT(CONSTATE_LIMITED, 1);
		return NULL;
	}
	cs->cs_desc = *desc;
	qvx_dir_reset(&cs->cs_fwd, NULL);
	qvx_dir_reset(&cs->cs_bwd, &cs->cs_fwd);
	cs->cs_strfree = -1;
	QVX_STAT(CONSTATE_OUT, 1);
	return cs;
}

void
qvx_free_state(struct qvx_constate *cs)
{
	if (cs->cs_regs != NULL) {
		zr_free(cs->cs_regs);
		if (cs->cs_flags & QVX_CSF_SPLIT) {
			zr_free(cs->cs_hist);
			zr_free(cs->cs_vars);
		}
	}
	cs->cs_regs = NULL;
	cs->cs_hist = NULL;
	cs->cs_vars = NULL;
	cs->cs_nslots = cs->cs_nvars = 0;
	cs->cs_flags &= (uint8_t)~QVX_CSF_SPLIT;
}

void
qvx_constate_cleanup(struct qvx_constate *cs)
{
	qvx_free_state(cs);
	qvx_mnodes_freeall(cs);
	cs->cs_fwd.qd_regstart = 0;
	cs->cs_bwd.qd_regstart = 0;
	if (cs->cs_fwd.qd_tagbuf != NULL)
		qvx_tagbuf_free(cs->cs_fwd.qd_tagbuf);
	if (cs->cs_bwd.qd_tagbuf != NULL)
		qvx_tagbuf_free(cs->cs_bwd.qd_tagbuf);
	cs->cs_fwd.qd_tagbuf = cs->cs_bwd.qd_tagbuf = NULL;
	cs->cs_fwd.qd_taglen = cs->cs_bwd.qd_taglen = 0;
	qvx_modcleanup(cs, &cs->cs_fwd);
	qvx_modcleanup(cs, &cs->cs_bwd);
	if (cs->cs_strpool != NULL) {
		zr_free(cs->cs_strpool);
		cs->cs_strpool = NULL;
	}
	cs->cs_strfree = -1;
}

void
qvx_constate_free(struct qvx_constate *cs)
{
	if (cs == NULL)
		return;
	qvx_constate_cleanup(cs);
	qvx_blk_sweep(cs, 1);
	zr_free(cs);
	QVX_STAT(CONSTATE_IN, 1);
}

void
qvx_constate_reset(struct qvx_constate *cs)
{
	cs->cs_gen = 0;
	cs->cs_built = 0;
}

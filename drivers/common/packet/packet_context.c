/*
 * Rule contexts of the firewall: a context record of the filter set
 * (qvx_image.h) is active for a packet when its `on_locked` flag agrees
 * with the interface, its `byvar` table entry (if any) is non-zero and its
 * program (if any) gives true. Program results are cached in the record:
 * by the filter-set and table generations (`on_update`) and for a number
 * of seconds.
 */
#include "packet.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "zr_trace.h"

/* The text of a counted string of the filter set's pool ("" for none);
 * the image reader checked every context's offsets. */
static const char *
pool_text(const uint8_t *fs, uint32_t off, size_t *len)
{
	const uint8_t *pool = qvx_get_ptr(fs, QVX_FS_POOL);

	if (off == 0 || pool == NULL) {
		*len = 0;
		return "";
	}
	*len = pool[off];
	return (const char *)pool + off + 1;
}

static int
table_entry_set(const uint8_t *fs, const uint8_t *ctx)
{
	size_t tlen, klen;
	const char *table = pool_text(fs, (uint32_t)qvx_get_i32(ctx, QVX_CX_TABLE), &tlen);
	const char *key = pool_text(fs, qvx_get_u32(ctx, QVX_CX_KEY), &klen);

	return qvx_table_get(table, key, klen) != 0;
}

static void
set_result(uint8_t *ctx, int active)
{
	if (active)
		ctx[QVX_CX_FLAGS] |= QVX_CXF_CACHED;
	else
		ctx[QVX_CX_FLAGS] &= (uint8_t)~QVX_CXF_CACHED;
}

/* What the payload engine learns of the packet. */
static void
context_packet(struct core_pkt *pkt, struct qvx_ctxpkt *cp)
{
	zr_memset(cp, 0, sizeof(*cp));
	cp->cp_pkt = pkt;
	cp->cp_time = pkt->time.sec;
	cp->cp_ifindex = packet_ifindex(pkt);
	cp->cp_tzadj = zr_get_tz_adjust_sec();
	cp->cp_passive = core_pkt_var(pkt, PACKET_VAR_PASSIVE);
	cp->cp_ipv6 = pkt->ethertype == ETHERTYPE_IPV6;
	cp->cp_dir = (uint8_t)core_pkt_is_outgoing(pkt);
	cp->cp_proto = pkt->proto;
	if (core_pkt_has_ipv4_hdr(pkt)) {
		cp->cp_saddr = core_be32(pkt->ip_hdr + 12);
		cp->cp_daddr = core_be32(pkt->ip_hdr + 16);
	}
	if (pkt->trans_hlen != 0 && (pkt->proto == 6 || pkt->proto == 17)) {
		cp->cp_hasports = 1;
		cp->cp_sport = core_be16(pkt->trans_hdr);
		cp->cp_dport = core_be16(pkt->trans_hdr + 2);
	}
}

/* The `on_update` cache: 1 when the stored result is still good (both
 * generations unchanged); the current generations are stored either way. */
static int
generations_unchanged(const uint8_t *fs, uint8_t *ctx)
{
	uint32_t fsgen = qvx_get_u32(fs, QVX_FS_GEN), tblgen = qvx_table_generation();
	uint32_t seen_fs = packet_scratch_get(ctx, QVX_CX_FSGEN);
	uint32_t seen_tbl = packet_scratch_get(ctx, QVX_CX_TBLGEN);
	int same = seen_fs == fsgen && seen_tbl == tblgen;

	if (same)
		ZR_TRACE(3, "net.pf", "context rule using cached (fset %d:%d tbl %d:%d) value (%d)\n",
		    (int)seen_fs, (int)fsgen, (int)seen_tbl, (int)tblgen,
		    (ctx[QVX_CX_FLAGS] & QVX_CXF_CACHED) != 0);
	packet_scratch_put(ctx, QVX_CX_FSGEN, fsgen);
	packet_scratch_put(ctx, QVX_CX_TBLGEN, tblgen);
	return same;
}

/* The seconds cache: 1 when the stored result is still good; an expired
 * one is renewed from now. */
static int
lifetime_unexpired(uint8_t *ctx, uint32_t now)
{
	uint32_t life = qvx_get_u32(ctx, QVX_CX_LIFETIME);

	if (life == 0)
		return 0;
	if (packet_scratch_get(ctx, QVX_CX_EXPIRY) < now) {
		packet_scratch_put(ctx, QVX_CX_EXPIRY, now + life);
		return 0;
	}
	ZR_TRACE(3, "net.pf", "context rule using cached (%d secs) value (%d)\n", (int)life,
	    (ctx[QVX_CX_FLAGS] & QVX_CXF_CACHED) != 0);
	return 1;
}

int
packet_context_active(struct core_pkt *pkt, int32_t index, int locked)
{
	const uint8_t *fs = qvx_get_ptr(pkt->conf, QVX_HDR_FSET);
	uint8_t *ctx;
	int cached;

	ZR_TRACE(3, "net.pf", "eval pf rule for context %d", (int)index);
	ZR_TRACE(3, "net.qvx", "pf/check context %d\n", (int)index);
	if (fs == NULL || index < 0 || (uint32_t)index >= qvx_get_u32(fs, QVX_FS_NCTX))
		return 0;
	ctx = (uint8_t *)qvx_get_ptr(fs, QVX_FS_CTX) + (size_t)index * QVX_CX_SIZE;
	if (((ctx[QVX_CX_FLAGS] & QVX_CXF_LOCKED) != 0) != (locked != 0))
		return 0;
	if (qvx_get_u32(ctx, QVX_CX_KEY) != 0 && !table_entry_set(fs, ctx)) {
		set_result(ctx, 0);
		return 0;
	}
	if (qvx_get_u32(ctx, QVX_CX_INSN) == 0) {
		set_result(ctx, 1);
		return 1;
	}
	cached = (ctx[QVX_CX_FLAGS] & QVX_CXF_GENCACHE) != 0 && generations_unchanged(fs, ctx);
	/* the seconds cache is consulted (and renewed) even when the generations decided */
	if (!lifetime_unexpired(ctx, pkt->time.sec) && !cached) {
		struct qvx_ctxpkt cp;

		context_packet(pkt, &cp);
		set_result(ctx, qvx_context_reval(fs, ctx, NULL, &cp) & 1);
	}
	return (ctx[QVX_CX_FLAGS] & QVX_CXF_CACHED) != 0;
}

/*
 * Classification of a new connection against the lookup of the image it
 * meets: the opener's view of the packet, the virtual port's mapping, the
 * stabbing query over the port (ICMP: the pair table), the records'
 * interface, protocol and direction checks, and the SSL configuration of
 * the records and of the SSL host tree.
 */
#include "core_pkt.h"
#include "ctypes.h"
#include "ctypes_int.h"
#include "qva_stats.h"
#include "zr_trace.h"

#define CTYPES_NO_TRANSPORT 256

uint32_t
ctypes_get_icmp_pair(uint32_t type)
{
	const int16_t *p;

	if (type >= CTYPES_ICMP_TYPES || ctypes_icmp_index[type] == 0)
		return 0;
	p = ctypes_icmp_pairs[ctypes_icmp_index[type] - 1];
	return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

int
ctypes_find(const void *fset, struct core_pkt *pkt, uint32_t vport, void *query, int mirror)
{
	struct qvx_conndesc *q = query;
	uint32_t saddr = 0, daddr = 0, sport = 0, dport = 0;
	int incoming = !core_pkt_is_outgoing(pkt);

	q->cd_vport = vport;
	q->cd_proto = pkt->trans_hlen != 0 ? pkt->proto : CTYPES_NO_TRANSPORT;
	if (core_pkt_has_ipv4_hdr(pkt)) {
		saddr = core_be32(pkt->ip_hdr + 12);
		daddr = core_be32(pkt->ip_hdr + 16);
	}
	if (q->cd_proto == 6 || q->cd_proto == 17) {
		sport = core_be16(pkt->trans_hdr);
		dport = core_be16(pkt->trans_hdr + 2);
	} else if (q->cd_proto == 1) {
		sport = pkt->trans_hdr[0];
	}
	if (mirror && (q->cd_proto == 6 || q->cd_proto == 17)) {
		/* a SYN-ACK: the opener is its destination */
		q->cd_incoming = (uint16_t)!incoming;
		q->cd_saddr = daddr;
		q->cd_daddr = saddr;
		q->cd_sport = dport;
		q->cd_dport = sport;
	} else {
		q->cd_incoming = (uint16_t)incoming;
		q->cd_saddr = saddr;
		q->cd_daddr = daddr;
		q->cd_sport = sport;
		q->cd_dport = dport;
	}
	return ctypes_recompute(fset, pkt->zrdev != NULL ? pkt->zrdev->id : 0xFFFFFFFFu, q);
}

/* The port number of a virtual port id among the dynamic port pairs, or 0. */
static uint32_t
map_vport(const void *fset, uint32_t id)
{
	const uint8_t *pairs = qvx_get_ptr(fset, QVX_FS_DYNPORT);
	uint32_t words = qvx_get_u32(fset, QVX_FS_NDYNPORT), port = 0;

	for (uint32_t i = 0; pairs != NULL && i + 1 < words; i += 2) {
		if (qvx_get_u32(pairs, 4 * (size_t)i) == id) {
			port = qvx_get_u32(pairs, 4 * (size_t)i + 4);
			break;
		}
	}
	ZR_TRACE(3, "net.qvx", "compute ctypes, virtual port id = %d mapped to virtual port no. %d",
	    (int)id, (int)port);
	return port;
}

static int
icmp_ids(const struct ctypes_lookup *lk, struct qvx_conndesc *q)
{
	uint32_t type = q->cd_sport, pair;
	const struct ctypes_icmp_half *h;

	ZR_TRACE(3, "net.qvx", "lookup ctype for icmp_type=%d, incoming=%d", (int)type,
	    (int)q->cd_incoming);
	if (type >= CTYPES_ICMP_TYPES || (pair = ctypes_icmp_index[type]) == 0 ||
	    (uint32_t)ctypes_icmp_pairs[pair - 1][0] != type)
		return 0;
	h = &lk->lk_icmp[pair - 1][q->cd_incoming != 0];
	zr_memcpy(q->cd_sets, h->ih_ids, (size_t)h->ih_n);
	return h->ih_n;
}

static int
collect(const struct ctypes_mset *s, uint16_t *out, int n)
{
	for (int k = 0; k < s->ms_n && n < CTYPES_MSET_MAX; k++)
		out[n++] = s->ms_idx[k];
	return n;
}

/* The records whose intervals hold port (at most eight). */
static int
stab(struct ctypes_sl_node *head, int32_t port, uint16_t *out)
{
	struct ctypes_sl_node *x = head, *next;
	int n = 0;

	for (uint32_t i = head->sn_level; i >= 2; i--) {
		while ((next = ctypes_next(x, i))->sn_key < port)
			x = next;
		if (next->sn_key != port)
			n = collect(&ctypes_lv(x, i)->sv_edge, out, n);
	}
	while ((next = ctypes_next(x, 1))->sn_key < port)
		x = next;
	return collect(next->sn_key == port ? &next->sn_node : &ctypes_lv(x, 1)->sv_edge, out, n);
}

static void
set_ssl(struct qvx_conndesc *q, uint32_t ssl)
{
	if (q->cd_ssl != 0)
		QVA_STAT_INC(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
	q->cd_ssl = ssl;
}

/* Appends the ids of the records that fit the connection, each id once;
 * a record of id 0 gives its SSL configuration instead. */
static int
take_records(const void *fset, const uint16_t *idx, int n, uint32_t ifbit,
    struct qvx_conndesc *q)
{
	uint8_t proto_flag = q->cd_proto == 6 ? QVX_CTF_TCP : QVX_CTF_UDP;
	uint32_t seen[256 / 32] = { 0 };
	int ids = 0;

	for (int k = 0; k < n && ids < QVX_MAXSETS; k++) {
		const uint8_t *rec = ctypes_record(fset, idx[k]);
		uint8_t flags = qvx_get_u8(rec, QVX_CT_FLAGS);
		uint8_t id = (uint8_t)qvx_get_u32(rec, QVX_CT_SETID);

		if ((qvx_get_u32(rec, QVX_CT_IFMASK) & ifbit) == 0 || (flags & proto_flag) == 0 ||
		    ((flags & QVX_CTF_INBOUND) != 0) != (q->cd_incoming != 0))
			continue;
		if (id == 0) {
			set_ssl(q, qvx_get_u32(rec, QVX_CT_SSLID));
			continue;
		}
		if (seen[id / 32] & (1u << (id % 32)))
			continue;
		seen[id / 32] |= 1u << (id % 32);
		q->cd_sets[ids++] = id;
	}
	return ids;
}

static void
ssl_host(const struct ctypes_lookup *lk, uint32_t port, uint32_t ifbit, struct qvx_conndesc *q)
{
	for (const struct ctypes_ssl_host *h = ctypes_ssl_find(lk, q->cd_daddr, port); h != NULL;
	     h = h->sh_same) {
		if (h->sh_ifmask & ifbit)
			set_ssl(q, h->sh_ssl);
	}
}

int
ctypes_recompute(const void *fset, uint32_t ifindex, void *query)
{
	struct ctypes_lookup *lk = fset != NULL ? qvx_get_ptr(fset, QVX_FS_RUNTIME) : NULL;
	uint32_t ifbit = ctypes_if_bit(ifindex), port = 0;
	struct qvx_conndesc *q = query;
	uint16_t idx[CTYPES_MSET_MAX];
	int n;

	zr_memset(q->cd_sets, 0, sizeof(q->cd_sets));
	q->cd_ssl = 0;
	ZR_TRACE(3, "net.qvx",
	    "ip_proto = %d, incoming=%d, source = %x dest=%x src_port = %d dest_port=%d",
	    (int)q->cd_proto, (int)q->cd_incoming, q->cd_saddr, q->cd_daddr, (int)q->cd_sport,
	    (int)q->cd_dport);
	if (fset != NULL && q->cd_vport != 0)
		port = map_vport(fset, q->cd_vport);
	if (lk == NULL)
		return 0;
	if (q->cd_proto == 1)
		return icmp_ids(lk, q);
	if (q->cd_proto != 6 && q->cd_proto != 17)
		return 0;
	if (port == 0)
		port = q->cd_dport;
	if (lk->lk_head == NULL || port >= CTYPES_SL_TAIL_KEY)
		return 0;
	n = take_records(fset, idx, stab(lk->lk_head, (int32_t)port, idx), ifbit, q);
	if (n > 0 && q->cd_proto == 6)
		ssl_host(lk, port, ifbit, q);
	return n;
}

/*
 * The table's hashes. The primitive is Bob Jenkins' lookup3 hashlittle
 * (public domain), byte by byte so that it gives the same value on every
 * alignment. Connection hashes are chained: protocol, local address, remote
 * address, local port, remote port, each step seeded with the result of the
 * one before, the first with the table's seed. The local side is taken by
 * the packet's direction, so both directions of a conversation hash alike.
 *
 * A computed hash of 0 becomes 1: 0 means "failed" (and "not computed yet"
 * in the packet), and a valid conversation must not be left without a
 * connection because its hash happens to be 0.
 */
#include "conntrack.h"
#include "ct_list.h"
#include "core_pkt.h"
#include "qva_stats.h"
#include "zr_trace.h"

#define ROT(x, k) (((x) << (k)) | ((x) >> (32 - (k))))

#define MIX(a, b, c)                        \
	do {                                \
		a -= c; a ^= ROT(c, 4);  c += b; \
		b -= a; b ^= ROT(a, 6);  a += c; \
		c -= b; c ^= ROT(b, 8);  b += a; \
		a -= c; a ^= ROT(c, 16); c += b; \
		b -= a; b ^= ROT(a, 19); a += c; \
		c -= b; c ^= ROT(b, 4);  b += a; \
	} while (0)

#define FINAL(a, b, c)                      \
	do {                                \
		c ^= b; c -= ROT(b, 14);    \
		a ^= c; a -= ROT(c, 11);    \
		b ^= a; b -= ROT(a, 25);    \
		c ^= b; c -= ROT(b, 16);    \
		a ^= c; a -= ROT(c, 4);     \
		b ^= a; b -= ROT(a, 14);    \
		c ^= b; c -= ROT(b, 24);    \
	} while (0)

static uint32_t
le32(const uint8_t *k)
{
	return (uint32_t)k[0] | (uint32_t)k[1] << 8 | (uint32_t)k[2] << 16 | (uint32_t)k[3] << 24;
}

/* The hash itself, inlined where this file hashes a packet: each step
 * there has a constant length (1, 2, 4 or 16 bytes), so the tail switch
 * folds away. */
static inline __attribute__((always_inline)) uint32_t
jenkins(const void *key, size_t length, uint32_t seed)
{
	const uint8_t *k = key;
	uint32_t a, b, c;

	a = b = c = 0xdeadbeefu + (uint32_t)length + seed;
	while (length > 12) {
		a += le32(k);
		b += le32(k + 4);
		c += le32(k + 8);
		MIX(a, b, c);
		length -= 12;
		k += 12;
	}
	switch (length) {
	case 12: c += (uint32_t)k[11] << 24; /* fall through */
	case 11: c += (uint32_t)k[10] << 16; /* fall through */
	case 10: c += (uint32_t)k[9] << 8;   /* fall through */
	case 9:  c += k[8];                  /* fall through */
	case 8:  b += (uint32_t)k[7] << 24;  /* fall through */
	case 7:  b += (uint32_t)k[6] << 16;  /* fall through */
	case 6:  b += (uint32_t)k[5] << 8;   /* fall through */
	case 5:  b += k[4];                  /* fall through */
	case 4:  a += (uint32_t)k[3] << 24;  /* fall through */
	case 3:  a += (uint32_t)k[2] << 16;  /* fall through */
	case 2:  a += (uint32_t)k[1] << 8;   /* fall through */
	case 1:  a += k[0]; break;
	case 0:  return c;
	}
	FINAL(a, b, c);
	return c;
}

uint32_t
hash_jenkins(const void *key, size_t length, uint32_t seed)
{
	return jenkins(key, length, seed);
}

static int
pkt_has_ipv4(const struct core_pkt *p)
{
	return p->ethertype == ETHERTYPE_IP && p->ip_hlen >= 20 && (p->ip_hdr[0] >> 4) == 4;
}

static int
pkt_has_ipv6(const struct core_pkt *p)
{
	return p->ethertype == ETHERTYPE_IPV6 && p->ip_hlen >= 40 && (p->ip_hdr[0] >> 4) == 6;
}

const uint8_t *
host_remote_from_pktv4(const struct core_pkt *pkt)
{
	if (!pkt_has_ipv4(pkt))
		return NULL;
	return core_pkt_is_outgoing(pkt) ? pkt->ip_hdr + 16 : pkt->ip_hdr + 12;
}

const uint8_t *
host_remote_from_pktv6(const struct core_pkt *pkt)
{
	if (!pkt_has_ipv6(pkt))
		return NULL;
	return core_pkt_is_outgoing(pkt) ? pkt->ip_hdr + 24 : pkt->ip_hdr + 8;
}

uint32_t
hash_ipv4_hdr(struct core_pkt *pkt, uint32_t h)
{
	const uint8_t *src = pkt->ip_hdr + 12, *dst = pkt->ip_hdr + 16;
	int out = core_pkt_is_outgoing(pkt);

	if (!pkt_has_ipv4(pkt))
		return 0;
	h = jenkins(out ? src : dst, 4, h);
	return jenkins(out ? dst : src, 4, h);
}

uint32_t
hash_ipv6_hdr(struct core_pkt *pkt, uint32_t h)
{
	const uint8_t *src = pkt->ip_hdr + 8, *dst = pkt->ip_hdr + 24;
	int out = core_pkt_is_outgoing(pkt);

	if (!pkt_has_ipv6(pkt))
		return 0;
	h = jenkins(out ? src : dst, 16, h);
	return jenkins(out ? dst : src, 16, h);
}

/* Steps 3 and 4 of a connection hash, after the protocol step. */
static uint32_t
hash_addrs_ports(struct core_pkt *pkt, uint32_t h)
{
	const uint8_t *sport = pkt->trans_hdr, *dport = pkt->trans_hdr + 2;
	int out = core_pkt_is_outgoing(pkt);

	h = pkt->ethertype == ETHERTYPE_IPV6 ? hash_ipv6_hdr(pkt, h) : hash_ipv4_hdr(pkt, h);
	if (h == 0)
		return 0;
	h = jenkins(out ? sport : dport, 2, h);
	h = jenkins(out ? dport : sport, 2, h);
	return h != 0 ? h : 1;
}

int
conntrack_pkt_has_transport(const struct core_pkt *p)
{
	switch (p->proto) {
	case CT_PROTO_TCP:
		return p->trans_hlen >= 20;
	case CT_PROTO_UDP:
	case CT_PROTO_ICMP:
	case CT_PROTO_ICMPV6:
		return p->trans_hlen >= 8;
	default:
		return 0;
	}
}

static int
table_ready(const struct conntrack_table *t)
{
	return t != NULL && t->ct_buckets != NULL;
}

uint32_t
generate_tcp_hash_key(struct core_pkt *pkt)
{
	uint8_t proto = CT_PROTO_TCP;
	struct conntrack_table *t = conntrack_pkt_table(pkt);

	if (!table_ready(t) || !conntrack_pkt_has_transport(pkt)) {
		QVA_STAT_INC(QVA_STAT_CONN_HASH_ERR);
		return 0;
	}
	return hash_addrs_ports(pkt, jenkins(&proto, 1, t->ct_seed));
}

uint32_t
generate_udp_hash_key(struct core_pkt *pkt)
{
	static const uint8_t proto_word[4] = { CT_PROTO_UDP, 0, 0, 0 };
	struct conntrack_table *t = conntrack_pkt_table(pkt);

	if (!table_ready(t) || !conntrack_pkt_has_transport(pkt) || pkt->proto != CT_PROTO_UDP) {
		QVA_STAT_INC(QVA_STAT_CONN_HASH_ERR);
		return 0;
	}
	return hash_addrs_ports(pkt, jenkins(proto_word, 4, t->ct_seed));
}

uint32_t
generate_hash_key(struct core_pkt *pkt, int proto)
{
	switch (proto) {
	case CT_PROTO_TCP:
		return generate_tcp_hash_key(pkt);
	case CT_PROTO_UDP:
		return generate_udp_hash_key(pkt);
	default:
		return 0;
	}
}

uint32_t
conntrack_pkt_hash(struct core_pkt *pkt)
{
	if (pkt->conn_hash == 0)
		pkt->conn_hash = generate_hash_key(pkt, pkt->proto);
	return pkt->conn_hash;
}

uint32_t
generate_host_hash(struct core_pkt *pkt)
{
	struct conntrack_table *t = conntrack_pkt_table(pkt);
	const uint8_t *addr;
	uint32_t h;

	if (NEVER(t == NULL)) {
		QVA_STAT_INC(QVA_STAT_CONN_HASH_ERR);
		return 0;
	}
	if ((addr = host_remote_from_pktv4(pkt)) != NULL)
		h = hash_jenkins(addr, 4, t->ct_seed);
	else if ((addr = host_remote_from_pktv6(pkt)) != NULL)
		h = hash_jenkins(addr, 16, t->ct_seed);
	else
		return 0;
	return h != 0 ? h : 1;
}

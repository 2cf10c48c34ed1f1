/*
 * Internet checksums (RFC 1071) with the IPv4 and IPv6 pseudo-headers, for
 * the frames the driver builds, and the software TCP checksum of a parsed
 * IPv4 packet summed over its chunks as one stream.
 *
 * Partial sums are 16-bit one's-complement sums in network byte order.
 * dataxsum takes the stream offset of its first byte: at an odd offset the
 * bytes sit in the other half of their 16-bit words, which is the sum
 * byte-swapped. A trailing odd byte is the high byte of its word.
 */
#include "core_pkt.h"
#include "qva_stats.h"
#include "zr_trace.h"

static uint32_t
fold(uint64_t s)
{
	while (s >> 16)
		s = (s & 0xFFFF) + (s >> 16);
	return (uint32_t)s;
}

static uint16_t
swap16(uint32_t v)
{
	return (uint16_t)(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
}

/* The sum of the bytes as little-endian words (the byte-swapped network sum). */
static uint64_t
sum_le(const uint8_t *p, uint32_t len)
{
	uint64_t s = 0;
	uint32_t w;

	while (len >= 32) {
		uint32_t a[8];

		zr_memcpy(a, p, sizeof(a));
		s += (uint64_t)a[0] + a[1] + a[2] + a[3] + a[4] + a[5] + a[6] + a[7];
		p += 32;
		len -= 32;
	}
	while (len >= 4) {
		zr_memcpy(&w, p, 4);
		s += w;
		p += 4;
		len -= 4;
	}
	if (len >= 2) {
		s += (uint32_t)p[0] | (uint32_t)p[1] << 8;
		p += 2;
		len -= 2;
	}
	if (len == 1)
		s += p[0];
	return s;
}

uint16_t
dataxsum(const void *data, uint32_t offset, uint32_t len)
{
	uint32_t be;

	if (data == NULL || len == 0)
		return 0;
	be = swap16(fold(sum_le(data, len)));
	return (offset & 1) ? swap16(be) : (uint16_t)be;
}

static uint16_t
add16(uint32_t a, uint32_t b)
{
	return (uint16_t)fold((uint64_t)a + b);
}

static void
store_sum(uint8_t *field, uint32_t sum)
{
	uint16_t c = (uint16_t)~sum;

	field[0] = (uint8_t)(c >> 8);
	field[1] = (uint8_t)c;
}

void
zr_set_ip_xsum(void *iph)
{
	uint8_t *h = iph;

	h[10] = h[11] = 0;
	store_sum(h + 10, dataxsum(h, 0, (uint32_t)(h[0] & 0x0F) * 4));
}

static uint16_t
pseudo4(const uint8_t *iph, uint8_t proto, uint32_t len)
{
	uint8_t ph[12];

	zr_memcpy(ph, iph + 12, 8);
	ph[8] = 0;
	ph[9] = proto;
	ph[10] = (uint8_t)(len >> 8);
	ph[11] = (uint8_t)len;
	return dataxsum(ph, 0, sizeof(ph));
}

static uint16_t
pseudo6(const void *src, const void *dst, uint8_t nh, uint32_t len)
{
	uint8_t ph[40];

	zr_memcpy(ph, src, 16);
	zr_memcpy(ph + 16, dst, 16);
	ph[32] = (uint8_t)(len >> 24);
	ph[33] = (uint8_t)(len >> 16);
	ph[34] = (uint8_t)(len >> 8);
	ph[35] = (uint8_t)len;
	ph[36] = ph[37] = ph[38] = 0;
	ph[39] = nh;
	return dataxsum(ph, 0, sizeof(ph));
}

/* Header and data summed as one stream, with the pseudo-header's sum. */
static void
set_sum(uint16_t pseudo, uint8_t *hdr, uint32_t hlen, uint32_t sum_at, const void *data,
    uint32_t dlen, int udp)
{
	uint32_t s;

	hdr[sum_at] = hdr[sum_at + 1] = 0;
	s = add16(pseudo, dataxsum(hdr, 0, hlen));
	s = add16(s, dataxsum(data, hlen, dlen));
	if (udp && (uint16_t)~s == 0)
		s = 0; /* a UDP sum of 0 is sent as all ones: 0 means "none" */
	store_sum(hdr + sum_at, s);
}

void
zr_set_tcp_full_xsum(const void *iph, void *tcph, const void *data, uint32_t data_len)
{
	uint8_t *t = tcph;
	uint32_t hlen = (uint32_t)(t[12] >> 4) * 4;

	set_sum(pseudo4(iph, 6, hlen + data_len), t, hlen, 16, data, data_len, 0);
}

void
zr_set_udp_full_xsum(const void *iph, void *udph, const void *data, uint32_t data_len)
{
	set_sum(pseudo4(iph, 17, 8 + data_len), udph, 8, 6, data, data_len, 1);
}

void
zr_set_icmp_full_xsum(const void *iph, void *icmph, uint32_t hdr_len, const void *data,
    uint32_t data_len)
{
	(void)iph;
	set_sum(0, icmph, hdr_len, 2, data, data_len, 0);
}

void
zr_set_tcp6_full_xsum(const void *src, const void *dst, void *tcph, const void *data,
    uint32_t data_len)
{
	uint8_t *t = tcph;
	uint32_t hlen = (uint32_t)(t[12] >> 4) * 4;

	set_sum(pseudo6(src, dst, 6, hlen + data_len), t, hlen, 16, data, data_len, 0);
}

void
zr_set_udp6_full_xsum(const void *src, const void *dst, void *udph, const void *data,
    uint32_t data_len)
{
	set_sum(pseudo6(src, dst, 17, 8 + data_len), udph, 8, 6, data, data_len, 1);
}

void
zr_set_icmp6_full_xsum(const void *src, const void *dst, void *icmph, uint32_t hdr_len,
    const void *data, uint32_t data_len)
{
	set_sum(pseudo6(src, dst, 58, hdr_len + data_len), icmph, hdr_len, 2, data, data_len, 0);
}

/* Sums the pieces of an iterator from stream offset *off; 0 or an error
 * other than the iterator's end. */
static int
sum_pieces(struct core_pkt *pkt, uint32_t *sum, uint32_t *off)
{
	const uint8_t *d;
	uint32_t n;
	int rc;

	while ((rc = core_pkt_iterate_read(pkt, &d, &n)) == 0) {
		*sum = add16(*sum, dataxsum(d, *off, n));
		*off += n;
	}
	return rc == ZR_ERR_ITER_DONE ? 0 : rc;
}

uint32_t
core_pkt_tcp_swcksum(struct core_pkt *pkt)
{
	uint8_t *th = pkt->trans_hdr;
	uint32_t optlen = pkt->trans_hlen > 20 ? pkt->trans_hlen - 20u : 0, off = 20, s;
	uint8_t c0 = th[16], c1 = th[17];
	const uint8_t *d;
	uint32_t n;

	QVA_STAT_INC(QVA_STAT_PAYLOAD_CHECKSUM_SWVERIFY);
	s = pseudo4(pkt->ip_hdr, 6, (uint32_t)pkt->trans_hlen + pkt->payload_len);
	th[16] = th[17] = 0;
	s = add16(s, dataxsum(th, 0, 20));
	th[16] = c0;
	th[17] = c1;
	if (optlen != 0) {
		int ok = core_pkt_iterate_start(pkt, CORE_ITER_TRANS, 20) == 0 &&
		    core_pkt_iterate_read(pkt, &d, &n) == 0 && n >= optlen;

		if (ok)
			s = add16(s, dataxsum(d, 20, optlen));
		core_pkt_iterate_end(pkt);
		if (!ok) {
			ZR_TRACE(1, "net.tcp", "can't sum tcp hdr");
			return 0xFFFFFFFFu;
		}
		off += optlen;
	}
	if (pkt->payload_len != 0 && core_pkt_iterate_start(pkt, CORE_ITER_PAYLOAD, 0) == 0) {
		(void)sum_pieces(pkt, &s, &off);
		core_pkt_iterate_end(pkt);
	}
	return (uint16_t)~s;
}

/*
 * The IPv6 address classes that the filter variables 85-88 refuse, and the
 * address check the firewall applies to both addresses of an IPv6 packet.
 */
#include "verifier.h"
#include "zr_trace.h"

#define NELEMS(a) (sizeof(a) / sizeof((a)[0]))

static const struct ipv6_addr_class site_local[] = {
	{ "Site-local Unicast FEC0::/10 (deprecated by RFC3879)", { 0xfe, 0xc0 }, 10 },
};

static const struct ipv6_addr_class reserved[] = {
	{ "IETF reserved 0000::/8", { 0x00 }, 8 },
	{ "IETF reserved 0100::/8", { 0x01 }, 8 },
	{ "IETF reserved 0200::/7", { 0x02 }, 7 },
	{ "IETF reserved 0400::/6", { 0x04 }, 6 },
	{ "IETF reserved 0800::/5", { 0x08 }, 5 },
	{ "IETF reserved 1000::/4", { 0x10 }, 4 },
	{ "IETF reserved 4000::/2", { 0x40 }, 2 },
	{ "IETF reserved 8000::/2", { 0x80 }, 2 },
	{ "IETF reserved C000::/3", { 0xc0 }, 3 },
	{ "IETF reserved E000::/4", { 0xe0 }, 4 },
	{ "IETF reserved F000::/5", { 0xf0 }, 5 },
	{ "IETF reserved F800::/6", { 0xf8 }, 6 },
	{ "IETF reserved FE00::/9", { 0xfe, 0x00 }, 9 },
};

static const struct ipv6_addr_class bogons[] = {
	{ "loopback", { [15] = 0x01 }, 128 },
	{ "IPv4 compatible address", { 0x00 }, 96 },
	{ "IPv4 mapped address", { [10] = 0xff, [11] = 0xff }, 96 },
	{ "IPv4 mapped address", { 0x00 }, 8 },
	{ "OSI NSAP prefix (deprecated by RFC4048)", { 0x02 }, 7 },
	{ "6bone (deprecated)", { 0x3f, 0xfe }, 16 },
	{ "Documentation prefix", { 0x20, 0x01, 0x0d, 0xb8 }, 32 },
};

static const struct ipv6_addr_class sixtofour_bogons[] = {
	{ "6to4 IPv4 multicast", { 0x20, 0x02, 0xe0, 0x00 }, 20 },
	{ "6to4 IPv4 loopback", { 0x20, 0x02, 0x7f }, 24 },
	{ "6to4 IPv4 default", { 0x20, 0x02, 0x00 }, 24 },
	{ "6to4 IPv4 invalid", { 0x20, 0x02, 0xff }, 24 },
	{ "6to4 IPv4 10.0.0.0/8", { 0x20, 0x02, 0x0a }, 24 },
	{ "6to4 IPv4 172.16.0.0/12", { 0x20, 0x02, 0xac, 0x10 }, 28 },
	{ "6to4 IPv4 192.168.0.0/16", { 0x20, 0x02, 0xc0, 0xa8 }, 32 },
};

/* The tables in the order they are tried, each with its switch. */
static const struct {
	uint32_t var;
	const struct ipv6_addr_class *table;
	size_t count;
} class_tables[] = {
	{ VERIFIER_VAR_DROP_IPV6_SITE_LOCAL, site_local, NELEMS(site_local) },
	{ VERIFIER_VAR_DROP_IPV6_RESERVED, reserved, NELEMS(reserved) },
	{ VERIFIER_VAR_DROP_IPV6_BOGONS, bogons, NELEMS(bogons) },
	{ VERIFIER_VAR_DROP_IPV6_6TO4_BOGONS, sixtofour_bogons, NELEMS(sixtofour_bogons) },
};

static uint64_t
be64(const uint8_t *b)
{
	uint64_t v = 0;

	for (int i = 0; i < 8; i++)
		v = v << 8 | b[i];
	return v;
}

/* The top `bits` bits of a 64-bit half (0 to 64). */
static uint64_t
top_bits(unsigned bits)
{
	return bits == 0 ? 0 : ~0ull << (64 - bits);
}

const struct ipv6_addr_class *
ipv6_addr_matcher(const uint8_t *addr, const struct ipv6_addr_class *table, size_t count)
{
	uint64_t hi = be64(addr), lo = be64(addr + 8);

	for (size_t i = 0; i < count; i++) {
		const struct ipv6_addr_class *e = &table[i];
		uint64_t phi = be64(e->prefix), plo = be64(e->prefix + 8);

		if (e->len <= 64) {
			if (((hi ^ phi) & top_bits(e->len)) == 0)
				return e;
		} else if (hi == phi && ((lo ^ plo) & top_bits(e->len - 64u)) == 0) {
			return e;
		}
	}
	return NULL;
}

static int
is_null_addr(const uint8_t *addr)
{
	for (int i = 0; i < 16; i++)
		if (addr[i] != 0)
			return 0;
	return 1;
}

int
verifier_check_ipv6_addr(struct core_pkt *pkt, const uint8_t *addr, int include)
{
	if (core_pkt_var(pkt, VERIFIER_VAR_PASS_NULL_IP) == 0 && is_null_addr(addr)) {
		ZR_TRACE(2, "net.packet", " Null IPv6 addr not allowed\n");
		(void)verifier_log(pkt, pkt->zrdev, VERIFIER_REASON_NULL_ADDR, include, NULL);
		return 1;
	}
	for (size_t t = 0; t < NELEMS(class_tables); t++) {
		const struct ipv6_addr_class *hit;

		if (core_pkt_var(pkt, class_tables[t].var) == 0)
			continue;
		hit = ipv6_addr_matcher(addr, class_tables[t].table, class_tables[t].count);
		if (hit != NULL) {
			ZR_TRACE(2, "net.packet", "%s", hit->desc);
			(void)verifier_log(pkt, pkt->zrdev, VERIFIER_REASON_IPV6_CLASS, include, NULL);
			return 1;
		}
	}
	return 0;
}

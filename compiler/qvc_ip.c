/*
 * qvc_ip.c - IP items of the packet engine: one address (parseIp), an item
 * list (parseIpv4List, for IpList elements and address attributes) and the
 * address attributes of a rule part or log policy field
 * (parseEmbeddedIpList).
 *
 * An item is an address (a mask record: IPv4 with 255 per field and 0 per
 * "*" field, IPv6 with an all-ones mask), two addresses joined by "-" (a
 * range record), or an IPv4 address with "/" and a prefix length or a
 * dotted mask (a mask record). IPv4 values sit in host order in the first
 * u32 of the 16-byte fields; IPv6 addresses are the 16 bytes in network
 * order. IPv4 entries keep bytes 4..15 of every field zero, which is how the
 * driver tells the families apart (qvx_ipm_is_v6, qvx_ipr_is_v6): an IPv6
 * range whose two ends both have those bytes zero is written as the range up
 * to the last address minus one plus the last address as an exact entry.
 */
#include "qvc.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#define QVC_V6_GROUPS 8

/* IPv4: four fields with base prefix, each below 256 or "*". The mask gets
 * 255 per field and 0 per wildcard. Returns the end of the address or NULL
 * after the error. */
static const char *qvc_parse_v4(struct qvc_parse *pinfo, const char *s, uint32_t *addr, uint32_t *mask)
{
	*addr = 0;
	*mask = 0;
	for (int f = 0; f < 4; f++) {
		uint32_t v = 0, m = 0;

		if (f > 0) {
			if (*s != '.') {
				errf(pinfo, "invalid ip field seperator");
				return NULL;
			}
			s++;
		}
		if (*s == '*') {
			s++;
		} else if (isdigit((unsigned char)*s)) {
			char *e;
			unsigned long n = strtoul(s, &e, 0);
			if (n > 255) {
				errf(pinfo, "invalid ip - field out of range 1-255");
				return NULL;
			}
			v = (uint32_t)n;
			m = 255;
			s = e;
		} else {
			errf(pinfo, "invalid ip field");
			return NULL;
		}
		*addr = *addr << 8 | v;
		*mask = *mask << 8 | m;
	}
	return s;
}

/* Hexadecimal digits of one IPv6 group; -1 for more than four. */
static int qvc_v6_group(const char *s, uint16_t *g)
{
	int n = 0;
	uint32_t v = 0;

	while (isxdigit((unsigned char)s[n])) {
		char c = (char)tolower((unsigned char)s[n]);
		v = v << 4 | (uint32_t)(isdigit((unsigned char)c) ? c - '0' : c - 'a' + 10);
		if (++n > 4)
			return -1;
	}
	*g = (uint16_t)v;
	return n;
}

/* An IPv4 tail "a.b.c.d" as the last two groups. */
static const char *qvc_v6_tail(struct qvc_parse *pinfo, const char *s, uint16_t *groups, int *n)
{
	uint32_t a, m;

	if (*n > QVC_V6_GROUPS - 2) {
		errf(pinfo, "IPv6 input buffer error");
		return NULL;
	}
	s = qvc_parse_v4(pinfo, s, &a, &m);
	if (s == NULL)
		return NULL;
	if (m != 0xffffffffu) {
		errf(pinfo, "IPv6 addr error");
		return NULL;
	}
	groups[(*n)++] = (uint16_t)(a >> 16);
	groups[(*n)++] = (uint16_t)a;
	return s;
}

/* The groups of an IPv6 address up to its end; gap is the group count
 * before "::" (-1 without one). */
static const char *qvc_v6_groups(struct qvc_parse *pinfo, const char *s, uint16_t *groups, int *n, int *gap)
{
	*n = 0;
	*gap = -1;
	if (s[0] == ':') {
		if (s[1] != ':') {
			errf(pinfo, "invalid start sequence\n");
			return NULL;
		}
		*gap = 0;
		s += 2;
	}
	while (isxdigit((unsigned char)*s)) {
		uint16_t g;
		int len = qvc_v6_group(s, &g);

		if (len < 0) {
			errf(pinfo, "IPv6 addr error");
			return NULL;
		}
		if (s[len] == '.')
			return qvc_v6_tail(pinfo, s, groups, n);
		if (*n == QVC_V6_GROUPS) {
			errf(pinfo, "IPv6 input buffer error");
			return NULL;
		}
		groups[(*n)++] = g;
		s += len;
		if (*s != ':')
			break;
		if (s[1] == ':') {
			if (*gap >= 0) {
				errf(pinfo, "IPv6 addr error");
				return NULL;
			}
			*gap = *n;
			s += 2;
		} else if (isxdigit((unsigned char)s[1])) {
			s++;
		} else {
			errf(pinfo, "IPv6 addr error");
			return NULL;
		}
	}
	return s;
}

/* IPv6: groups of up to four hexadecimal digits, one "::" for a run of
 * zero groups, optionally a dotted IPv4 tail. */
static const char *qvc_parse_v6(struct qvc_parse *pinfo, const char *s, uint8_t addr[16])
{
	uint16_t groups[QVC_V6_GROUPS], full[QVC_V6_GROUPS] = {0};
	int n, gap;

	s = qvc_v6_groups(pinfo, s, groups, &n, &gap);
	if (s == NULL)
		return NULL;
	if (*s != '\0' && *s != '-' && *s != '/') {
		errf(pinfo, "IPv6 addr error");
		return NULL;
	}
	if ((gap < 0 && n != QVC_V6_GROUPS) || (gap >= 0 && n >= QVC_V6_GROUPS)) {
		errf(pinfo, "IPv6 address len error");
		return NULL;
	}
	if (gap < 0)
		gap = n;
	for (int i = 0; i < gap; i++)
		full[i] = groups[i];
	for (int i = gap; i < n; i++)
		full[QVC_V6_GROUPS - (n - i)] = groups[i];
	for (int i = 0; i < QVC_V6_GROUPS; i++) {
		addr[2 * i] = (uint8_t)(full[i] >> 8);
		addr[2 * i + 1] = (uint8_t)full[i];
	}
	return s;
}

/* One address at the start of text, IPv6 when it holds ":" before its end.
 * Fills the address and its mask; returns the number of characters read,
 * or -1 after the error. */
int parseIp(struct qvc_parse *pinfo, const char *text, uint8_t addr[16], uint8_t mask[16], int *v6)
{
	size_t len = strcspn(text, "-/");
	const char *end;

	memset(addr, 0, 16);
	memset(mask, 0, 16);
	*v6 = memchr(text, ':', len) != NULL;
	if (*v6) {
		end = qvc_parse_v6(pinfo, text, addr);
		memset(mask, 0xff, 16);
	} else {
		uint32_t a, m;
		end = qvc_parse_v4(pinfo, text, &a, &m);
		qvx_put_u32(addr, 0, a);
		qvx_put_u32(mask, 0, m);
	}
	return end == NULL ? -1 : (int)(end - text);
}

static void qvc_add_mask(struct qvc_parse *pinfo, const uint8_t addr[16], const uint8_t mask[16])
{
	uint8_t *rec = qvc_vec_push(&pinfo->ipmask);

	memcpy(rec + QVX_IPM_ADDR, addr, 16);
	memcpy(rec + QVX_IPM_MASK, mask, 16);
}

static void qvc_add_range(struct qvc_parse *pinfo, const uint8_t first[16], const uint8_t last[16])
{
	uint8_t *rec = qvc_vec_push(&pinfo->iprange);

	memcpy(rec + QVX_IPR_FIRST, first, 16);
	memcpy(rec + QVX_IPR_LAST, last, 16);
}

/* An IPv6 range whose ends both read as IPv4 entries (bytes 4..15 zero):
 * the range up to last - 1, whose tail is all ones, and last exactly. A
 * range whose first address is above its last matches nothing in either
 * family and is kept as it is. */
static void qvc_add_v6_range(struct qvc_parse *pinfo, const uint8_t first[16], const uint8_t last[16])
{
	static const uint8_t ones[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
					 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	uint8_t below[16];
	int order = memcmp(first, last, 16);

	if (qvx_ip_tail_set(first) || qvx_ip_tail_set(last) || order > 0) {
		qvc_add_range(pinfo, first, last);
		return;
	}
	if (order < 0) {
		memcpy(below, last, 16);
		for (int i = 15; i >= 0 && below[i]-- == 0; i--)
			;
		qvc_add_range(pinfo, first, below);
	}
	qvc_add_mask(pinfo, last, ones);
}

static int qvc_bad_format(struct qvc_parse *pinfo)
{
	errf(pinfo, "invalid ip format, cidr/mask expected");
	return -1;
}

/* After "/": a prefix length (at most 32) or a dotted mask. */
static int qvc_ip_netmask(struct qvc_parse *pinfo, const char *s, uint8_t mask[16])
{
	uint32_t m = 0xffffffffu;

	if (strchr(s, '.') != NULL) {
		uint32_t a, given;
		const char *e = qvc_parse_v4(pinfo, s, &a, &given);
		if (e == NULL)
			return -1;
		if (*e != '\0' || given != 0xffffffffu)
			return qvc_bad_format(pinfo);
		m = a;
	} else if (isdigit((unsigned char)*s)) {
		char *e;
		unsigned long n = strtoul(s, &e, 10);
		if (*e != '\0')
			return qvc_bad_format(pinfo);
		if (n > 32)
			errf(pinfo, "invalid cidr > 32");
		else
			m = n == 0 ? 0 : 0xffffffffu << (32 - n);
	} else {
		return qvc_bad_format(pinfo);
	}
	memset(mask, 0, 16);
	qvx_put_u32(mask, 0, m);
	return 0;
}

/* One item (NUL-terminated, trimmed). */
static int qvc_ip_item(struct qvc_parse *pinfo, const char *s)
{
	uint8_t a[16], m[16], b[16], bm[16];
	int v6, v6b, n = parseIp(pinfo, s, a, m, &v6);

	if (n < 0)
		return -1;
	s += n;
	if (*s == '\0') {
		qvc_add_mask(pinfo, a, m);
		return 0;
	}
	if (*s == '-') {
		n = parseIp(pinfo, s + 1, b, bm, &v6b);
		if (n < 0)
			return -1;
		if (s[1 + n] != '\0' || v6 != v6b)
			return qvc_bad_format(pinfo);
		if (v6)
			qvc_add_v6_range(pinfo, a, b);
		else
			qvc_add_range(pinfo, a, b);
		return 0;
	}
	if (*s != '/')
		return qvc_bad_format(pinfo);
	if (v6) {
		errf(pinfo, "IPv6 CIDR support not implemented yet ");
		return -1;
	}
	if (qvc_ip_netmask(pinfo, s + 1, m) != 0)
		return -1;
	qvc_add_mask(pinfo, a, m);
	return 0;
}

/* The longest item text that can be an address item: two IPv6 addresses
 * with an IPv4 tail and "-". Items are copied to the stack (no allocation
 * lives across an error, which may end the run). */
#define QVC_IP_ITEM_MAX 128

/* One item of n characters, spaces around it trimmed; empty items are
 * passed over. */
static int qvc_ip_item_text(struct qvc_parse *pinfo, const char *s, size_t n)
{
	char item[QVC_IP_ITEM_MAX];

	while (n > 0 && isspace((unsigned char)*s))
		s++, n--;
	while (n > 0 && isspace((unsigned char)s[n - 1]))
		n--;
	if (n == 0)
		return 0;
	if (n >= sizeof(item))
		return qvc_bad_format(pinfo);
	memcpy(item, s, n);
	item[n] = '\0';
	return qvc_ip_item(pinfo, item);
}

static void qvc_iplist_begin(const struct qvc_parse *pinfo, struct qvc_iplist *out)
{
	out->mask_first = pinfo->ipmask.n;
	out->range_first = pinfo->iprange.n;
}

static void qvc_iplist_finish(const struct qvc_parse *pinfo, struct qvc_iplist *out)
{
	out->mask_count = pinfo->ipmask.n - out->mask_first;
	out->range_count = pinfo->iprange.n - out->range_first;
}

/* A comma-separated item list; the first bad item ends it. */
int parseIpv4List(struct qvc_parse *pinfo, const char *items, struct qvc_iplist *out)
{
	const char *p = items;
	int rc = 0;

	qvc_iplist_begin(pinfo, out);
	while (rc == 0 && *p != '\0') {
		const char *e = strchr(p, ',');
		size_t n = e != NULL ? (size_t)(e - p) : strlen(p);

		rc = qvc_ip_item_text(pinfo, p, n);
		p += n + (e != NULL);
	}
	qvc_iplist_finish(pinfo, out);
	return rc;
}

/* Reads "<a><sep><b>" as one item. */
static int qvc_ip_joined(struct qvc_parse *pinfo, const char *a, char sep, const char *b, struct qvc_iplist *out)
{
	char item[QVC_IP_ITEM_MAX];
	size_t la = strlen(a), lb = strlen(b);
	int rc;

	qvc_iplist_begin(pinfo, out);
	if (la + lb + 1 >= sizeof(item)) {
		rc = qvc_bad_format(pinfo);
	} else {
		memcpy(item, a, la);
		item[la] = sep;
		memcpy(item + la + 1, b, lb);
		rc = qvc_ip_item_text(pinfo, item, la + lb + 1);
	}
	qvc_iplist_finish(pinfo, out);
	return rc;
}

/* The address attributes of a rule part: ip with an optional ipMask
 * (without one, ip is read as an item list, so an exact address gets the
 * full mask), ipFrom with ipTo (a range), or ipListId; one of them at most. */
int parseEmbeddedIpList(struct qvc_parse *pinfo, const struct qvc_ipattrs *a, struct qvc_iplist *out)
{
	int64_t at;
	int forms = (a->ip != NULL || a->mask != NULL) + (a->from != NULL || a->to != NULL) + (a->list != NULL);

	memset(out, 0, sizeof(*out));
	if (forms > 1) {
		errf(pinfo, "multiple ip definitions");
		return -1;
	}
	if (a->list != NULL) {
		if (!imap_find(&pinfo->ip_lists, intattr(a->list), &at)) {
			errf(pinfo, "ip list id not previously defined");
			return -1;
		}
		*out = *(struct qvc_iplist *)qvc_vec_at(&pinfo->iplists, (uint32_t)at);
		return 0;
	}
	if (a->from != NULL || a->to != NULL) {
		if (a->from == NULL || a->to == NULL)
			errf(pinfo, "missing ipTo or ipFrom");
		return qvc_ip_joined(pinfo, a->from ? a->from : "0.0.0.0", '-', a->to ? a->to : "0.0.0.0", out);
	}
	/* The default mask written out changes nothing for an IPv6 address,
	 * which is always exact. */
	if (a->mask != NULL && !(a->ip != NULL && strchr(a->ip, ':') != NULL && strcmp(a->mask, "255.255.255.255") == 0))
		return qvc_ip_joined(pinfo, a->ip ? a->ip : "0.0.0.0", '/', a->mask, out);
	if (a->ip != NULL)
		return parseIpv4List(pinfo, a->ip, out);
	return 0;
}

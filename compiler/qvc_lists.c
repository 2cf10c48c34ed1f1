/*
 * qvc_lists.c - the packet engine's MAC and port lists and its hour-of-week
 * schedules: the item parsers that rule parts and log policy fields share,
 * the MacList, PortList and Schedule elements, and the lookups by list id.
 *
 * An item list is comma-separated; each list's records are appended to the
 * packet engine vector in one run, so a list is named by its first record
 * and its count.
 */
#include "qvc.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#define QVC_MAC_MAX 7        /* address bytes a MAC record takes */
#define QVC_SCHED_HOURS 168

/* One MAC item: hexadecimal bytes separated by ":". */
static int qvc_mac_item(struct qvc_parse *pinfo, const char *s, const char *end)
{
	uint8_t bytes[QVC_MAC_MAX];
	uint16_t n = 0;
	uint8_t *rec;

	for (;;) {
		char *e;
		unsigned long v;

		if (!isxdigit((unsigned char)*s)) {
			errf(pinfo, "invalid mac address");
			return -1;
		}
		v = strtoul(s, &e, 16);
		if (e > end || v > 255) {
			errf(pinfo, "invalid mac address");
			return -1;
		}
		if (n == QVC_MAC_MAX) {
			errf(pinfo, "mac address too long");
			return -1;
		}
		bytes[n++] = (uint8_t)v;
		if (e == end)
			break;
		if (*e != ':') {
			errf(pinfo, "invalid mac seperator");
			return -1;
		}
		s = e + 1;
	}
	rec = qvc_vec_push(&pinfo->maclist);
	qvx_put_u16(rec, QVX_MAC_LEN, n);
	memcpy(rec + QVX_MAC_ADDR, bytes, n);
	return 0;
}

/* A port: a number with base prefix, at most 65535. */
static int qvc_port_number(struct qvc_parse *pinfo, const char *s, const char **end, uint16_t *port)
{
	char *e;
	unsigned long v;

	if (!isdigit((unsigned char)*s)) {
		errf(pinfo, "invalid port/port range format");
		return -1;
	}
	v = strtoul(s, &e, 0);
	if (v > 65535) {
		errf(pinfo, "port out of range 0-65535");
		return -1;
	}
	*port = (uint16_t)v;
	*end = e;
	return 0;
}

/* One port item: a port, or two ports joined by "-". */
static int qvc_port_item(struct qvc_parse *pinfo, const char *s, const char *end)
{
	uint16_t lo, hi;
	const char *e;
	uint8_t *rec;

	if (qvc_port_number(pinfo, s, &e, &lo) != 0)
		return -1;
	hi = lo;
	if (e < end && *e == '-' && qvc_port_number(pinfo, e + 1, &e, &hi) != 0)
		return -1;
	if (e != end) {
		errf(pinfo, "invalid port/port range format");
		return -1;
	}
	rec = qvc_vec_push(&pinfo->portrange);
	qvx_put_u16(rec, QVX_PORT_LO, lo);
	qvx_put_u16(rec, QVX_PORT_HI, hi);
	return 0;
}

int qvc_port_range(struct qvc_parse *pinfo, const char *from, const char *to, uint32_t *first, uint32_t *count)
{
	uint16_t lo, hi;
	const char *e1, *e2;
	uint8_t *rec;

	*first = pinfo->portrange.n;
	*count = 0;
	if (qvc_port_number(pinfo, from, &e1, &lo) != 0 || qvc_port_number(pinfo, to, &e2, &hi) != 0)
		return -1;
	if (*e1 != '\0' || *e2 != '\0') {
		errf(pinfo, "invalid port/port range format");
		return -1;
	}
	rec = qvc_vec_push(&pinfo->portrange);
	qvx_put_u16(rec, QVX_PORT_LO, lo);
	qvx_put_u16(rec, QVX_PORT_HI, hi);
	*count = 1;
	return 0;
}

/* Calls item() on each non-empty comma-separated item, spaces around it
 * trimmed; stops at the first item that fails. */
static int qvc_each_item(struct qvc_parse *pinfo, const char *items,
			 int (*item)(struct qvc_parse *, const char *, const char *))
{
	const char *p = items;

	while (*p != '\0') {
		const char *s = p, *e = strchr(p, ',');

		if (e == NULL)
			e = p + strlen(p);
		p = *e == ',' ? e + 1 : e;
		while (s < e && isspace((unsigned char)*s))
			s++;
		while (e > s && isspace((unsigned char)e[-1]))
			e--;
		if (s < e && item(pinfo, s, e) != 0)
			return -1;
	}
	return 0;
}

int parseMacList(struct qvc_parse *pinfo, const char *items, uint32_t *first, uint32_t *count)
{
	int rc;

	*first = pinfo->maclist.n;
	rc = qvc_each_item(pinfo, items, qvc_mac_item);
	*count = pinfo->maclist.n - *first;
	return rc;
}

int parsePortList(struct qvc_parse *pinfo, const char *items, uint32_t *first, uint32_t *count)
{
	int rc;

	*first = pinfo->portrange.n;
	rc = qvc_each_item(pinfo, items, qvc_port_item);
	*count = pinfo->portrange.n - *first;
	return rc;
}

static int qvc_list_ref(const struct imap *m, const char *id, uint32_t *first, uint32_t *count)
{
	int64_t v;

	if (!imap_find(m, intattr(id), &v))
		return 0;
	*first = (uint32_t)((uint64_t)v >> 32);
	*count = (uint32_t)v;
	return 1;
}

int qvc_mac_list_ref(const struct qvc_parse *pinfo, const char *id, uint32_t *first, uint32_t *count)
{
	return qvc_list_ref(&pinfo->mac_lists, id, first, count);
}

int qvc_port_list_ref(const struct qvc_parse *pinfo, const char *id, uint32_t *first, uint32_t *count)
{
	return qvc_list_ref(&pinfo->port_lists, id, first, count);
}

/* The id and items attributes of a list element. */
static int qvc_list_attrs(struct qvc_parse *pinfo, const char **atts, const char **id, const char **items)
{
	*id = NULL;
	*items = "";
	for (; atts[0] != NULL; atts += 2) {
		if (strcmp(atts[0], "id") == 0)
			*id = atts[1];
		else if (strcmp(atts[0], "items") == 0)
			*items = atts[1];
	}
	if (*id == NULL) {
		errf(pinfo, "missing id attribute");
		return -1;
	}
	return 0;
}

static void qvc_list_element(struct qvc_parse *pinfo, const char **atts, struct imap *m,
			     int (*parse)(struct qvc_parse *, const char *, uint32_t *, uint32_t *))
{
	const char *id, *items;
	uint32_t first, count;

	if (qvc_list_attrs(pinfo, atts, &id, &items) != 0)
		return;
	(void)parse(pinfo, items, &first, &count);
	(void)imap_add(m, intattr(id), (int64_t)((uint64_t)first << 32 | count));
}

void qvc_maclist_element(struct qvc_parse *pinfo, const char **atts)
{
	qvc_list_element(pinfo, atts, &pinfo->mac_lists, parseMacList);
}

void qvc_portlist_element(struct qvc_parse *pinfo, const char **atts)
{
	qvc_list_element(pinfo, atts, &pinfo->port_lists, parsePortList);
}

void qvc_iplist_element(struct qvc_parse *pinfo, const char **atts)
{
	const char *id, *items;
	struct qvc_iplist l;

	if (qvc_list_attrs(pinfo, atts, &id, &items) != 0)
		return;
	(void)parseIpv4List(pinfo, items, &l);
	*(struct qvc_iplist *)qvc_vec_push(&pinfo->iplists) = l;
	(void)imap_add(&pinfo->ip_lists, intattr(id), pinfo->iplists.n - 1);
}

int qvc_hour_bits(struct qvc_parse *pinfo, const char *v, uint8_t bits[21])
{
	size_t len = strlen(v);
	int ones = 0;

	for (size_t i = 0; i < len && i < QVC_SCHED_HOURS; i++) {
		if (v[i] != '0' && v[i] != '1') {
			errf(pinfo, "invalid bit in bitmap");
			return -1;
		}
		if (v[i] == '1') {
			bits[i / 8] |= (uint8_t)(1u << (i % 8));
			ones++;
		}
	}
	if (len < QVC_SCHED_HOURS) {
		errf(pinfo, "bitmap attribute too short");
		return -1;
	}
	if (len > QVC_SCHED_HOURS) {
		errf(pinfo, "bitmap schedule too long");
		return -1;
	}
	return ones;
}

/* hourOfWeek: a schedule with no hour on selects nothing. */
static int schedattr(struct qvc_parse *pinfo, const char *v, uint8_t *rec)
{
	int ones = qvc_hour_bits(pinfo, v, rec);

	if (ones == 0) {
		errf(pinfo, "schedule makes filter null");
		return -1;
	}
	return ones < 0 ? -1 : 0;
}

void qvc_schedule_element(struct qvc_parse *pinfo, const char **atts)
{
	uint8_t rec[QVX_SCHED_SIZE] = {0};
	const char *id = NULL, *hours = NULL;

	for (; atts[0] != NULL; atts += 2) {
		if (strcmp(atts[0], "id") == 0)
			id = atts[1];
		else if (strcmp(atts[0], "hourOfWeek") == 0)
			hours = atts[1];
		else if (strcmp(atts[0], "name") != 0)
			errf(pinfo, "unrecognised schedule attribute");
	}
	if (id == NULL) {
		errf(pinfo, "missing id attribute");
		return;
	}
	if (schedattr(pinfo, hours != NULL ? hours : "", rec) != 0)
		return;
	if (pinfo->sched.n == 0)
		(void)qvc_vec_push(&pinfo->sched);      /* entry 0: no schedule */
	memcpy(qvc_vec_push(&pinfo->sched), rec, sizeof(rec));
	(void)imap_add(&pinfo->sched_ids, intattr(id), pinfo->sched.n - 1);
}

int qvc_port_setting_next(const char **p, uint16_t *port)
{
	const char *s = *p;
	char *e;
	unsigned long v;

	while (isspace((unsigned char)*s))
		s++;
	if (*s == '\0')
		return 0;
	if (!isdigit((unsigned char)*s))
		return -1;
	v = strtoul(s, &e, 10);
	while (isspace((unsigned char)*e))
		e++;
	if (v > 65535 || (*e != ',' && *e != '\0'))
		return -1;
	*port = (uint16_t)v;
	*p = *e == ',' ? e + 1 : e;
	return 1;
}

/*
 * qvc_logpol.c - event-log policies: the LoggingPolicy element with its
 * Field children (parseLoggingPolicy), the simple policies the compiler
 * builds itself (buildSimpleLoggingPolicy), and the preset and ignore
 * policies added at the end of PacketEngine.
 *
 * A policy is a 464-byte record with up to 18 key fields (slots); slot 0 is
 * the frame identity. A field holds its kind and its values: a numeric
 * range (u32, or u64 for the time and stream kinds), or a list reference
 * into the packet engine vectors (MAC, port, IP kinds).
 */
#include "qvc.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#define QVC_LP_SLOTS 18
#define QVC_LP_MAX_RANK 16
#define QVC_LP_MIN_MEMORY 17     /* memory units (of 48 bytes) that are too few */
#define QVC_ETHERTYPE_IPV4 0x0800

static uint8_t *qvc_slot(uint8_t *pol, uint32_t m)
{
	return pol + QVX_LP_FIELD(m);
}

static int qvc_kind_is64(uint8_t kind)
{
	return kind == QVX_LK_TIMESTAMP || kind == QVX_LK_STREAM;
}

/* The frame identity's EtherType, in network order as the driver's keys
 * hold it. */
static void qvc_put_ethertype(uint8_t *frame, uint16_t type)
{
	frame[QVX_KF_FI_ETHTYPE] = (uint8_t)(type >> 8);
	frame[QVX_KF_FI_ETHTYPE + 1] = (uint8_t)type;
}

/* A numeric range for the slot's kind. */
static void qvc_slot_range(uint8_t *slot, uint64_t lo, uint64_t hi)
{
	if (qvc_kind_is64(slot[QVX_KF_KIND])) {
		qvx_put_u64(slot, QVX_KF_LO, lo);
		qvx_put_u64(slot, QVX_KF_HI64, hi);
	} else {
		qvx_put_u32(slot, QVX_KF_LO, (uint32_t)lo);
		qvx_put_u32(slot, QVX_KF_HI, (uint32_t)hi);
	}
}

/* Slot m of the policy gets a kind and the full range of it. */
static uint8_t *qvc_slot_kind(uint8_t *pol, uint32_t m, uint8_t kind)
{
	uint8_t *slot = qvc_slot(pol, m);

	memset(slot, 0, QVX_KF_SIZE);
	slot[QVX_KF_KIND] = kind;
	if (kind != QVX_LK_FRAME)
		qvc_slot_range(slot, 0, qvc_kind_is64(kind) ? UINT64_MAX : UINT32_MAX);
	return slot;
}

/* Adds a slot of the kind with its full range, or with the range 0 to 0
 * (for list kinds: any address, port, MAC). */
static int qvc_slot_add(struct qvc_parse *pinfo, uint8_t *pol, uint8_t kind, int any)
{
	uint32_t n = qvx_get_u32(pol, QVX_LP_NFIELDS);
	uint8_t *slot;

	if (n >= QVC_LP_SLOTS) {
		errf(pinfo, "MAX FIELD LIMIT");
		return -1;
	}
	slot = qvc_slot_kind(pol, n, kind);
	if (any)
		qvc_slot_range(slot, 0, 0);
	qvx_put_u32(pol, QVX_LP_NFIELDS, n + 1);
	return 0;
}

static int qvc_slots_add_any(struct qvc_parse *pinfo, uint8_t *pol, const uint8_t *kinds, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (qvc_slot_add(pinfo, pol, kinds[i], 1) != 0)
			return -1;
	return 0;
}

/* The address and port slots of a simple policy by direction. */
static void qvc_simple_direction(struct qvc_parse *pinfo, uint8_t *pol, uint8_t protocol, int32_t direction)
{
	static const uint8_t any_dir[] = {QVX_LK_SOURCEMAC, QVX_LK_DESTMAC};
	static const uint8_t out_icmp[] = {QVX_LK_SOURCEMAC, QVX_LK_SOURCEIP, QVX_LK_DESTMAC, QVX_LK_DESTIP};
	static const uint8_t out_other[] = {QVX_LK_SOURCEMAC, QVX_LK_SOURCEIP, QVX_LK_DESTMAC,
					    QVX_LK_SOURCEPORT, QVX_LK_DESTIP, QVX_LK_DESTPORT};
	static const uint8_t in_icmp[] = {QVX_LK_DESTMAC, QVX_LK_DESTIP, QVX_LK_SOURCEMAC, QVX_LK_SOURCEIP};
	static const uint8_t in_other[] = {QVX_LK_DESTMAC, QVX_LK_DESTIP, QVX_LK_SOURCEMAC,
					   QVX_LK_DESTPORT, QVX_LK_SOURCEIP, QVX_LK_SOURCEPORT};
	const uint8_t *kinds;
	size_t n;

	if (direction < 0) {
		kinds = any_dir, n = sizeof(any_dir);
	} else {
		qvc_slot_range(qvc_slot(pol, 2), (uint32_t)direction, (uint32_t)direction + 1);
		if (direction & 2)
			kinds = protocol == 1 ? out_icmp : out_other, n = protocol == 1 ? sizeof(out_icmp) : sizeof(out_other);
		else
			kinds = protocol == 1 ? in_icmp : in_other, n = protocol == 1 ? sizeof(in_icmp) : sizeof(in_other);
	}
	(void)qvc_slots_add_any(pinfo, pol, kinds, n);
}

/*
 * A policy the compiler makes (presets, ignore policies). Flags: 0x01
 * bypass (store in the ring first), 0x02 ignore (header only), 0x04, 0x08,
 * 0x10 add the packet size, time stamp and stream slots, 0x100 no policy.
 * Slots 0..7 are kinds 1..8 with their full ranges, the interface slot any.
 */
void buildSimpleLoggingPolicy(struct qvc_parse *pinfo, uint16_t id, uint16_t priority, uint8_t protocol,
			      int32_t direction, uint32_t status_lo, uint32_t status_hi, uint32_t flags)
{
	static const uint8_t extra[] = {QVX_LK_PACKETSIZE, QVX_LK_TIMESTAMP, QVX_LK_STREAM};
	uint8_t *pol, *frame;

	if (flags & 0x100)
		return;
	pol = qvc_vec_push(&pinfo->logpol);
	qvx_put_u16(pol, QVX_LP_ID, id);
	qvx_put_u16(pol, QVX_LP_PRIO, priority);
	qvx_put_u32(pol, QVX_LP_MAXNODES, UINT32_MAX);
	pol[QVX_LP_FLAGS] = (uint8_t)(QVX_LPF_PDU | QVX_LPF_MARK | ((flags & 0x02) ? QVX_LPF_HDRONLY : 0) |
				      ((flags & 0x01) ? QVX_LPF_RINGFIRST : 0));
	for (uint8_t k = QVX_LK_FRAME; k <= QVX_LK_FLAGS; k++)
		(void)qvc_slot_kind(pol, k - 1u, k);
	qvx_put_u32(pol, QVX_LP_NFIELDS, QVX_LK_FLAGS);
	qvc_slot_range(qvc_slot(pol, 1), 0, 0);
	frame = qvc_slot(pol, 0);
	if (protocol != 0) {
		qvc_put_ethertype(frame, QVC_ETHERTYPE_IPV4);
		frame[QVX_KF_FI_PROTO] = protocol;
		frame[QVX_KF_FI_SELECT] |= 0x40 | 0x80;
	}
	qvc_simple_direction(pinfo, pol, protocol, direction);
	qvc_slot_range(qvc_slot(pol, 5), status_lo, status_hi);
	for (size_t i = 0; i < sizeof(extra); i++)
		if ((flags & (0x04u << i)) && qvc_slot_add(pinfo, pol, extra[i], 0) != 0)
			return;
}

/* ---- LoggingPolicy and Field ---- */

static uint8_t *qvc_open_policy(const struct qvc_parse *pinfo)
{
	return qvc_vec_at(&pinfo->logpol, pinfo->lp_open);
}

static void qvc_set_flag(uint8_t *pol, uint8_t bit, int on)
{
	pol[QVX_LP_FLAGS] = (uint8_t)(on ? pol[QVX_LP_FLAGS] | bit : pol[QVX_LP_FLAGS] & ~bit);
}

static void qvc_logpolicy_attr(struct qvc_parse *pinfo, uint8_t *pol, const char *n, const char *v)
{
	uint8_t *frame = qvc_slot(pol, 0);

	if (strcmp(n, "id") == 0) {
		qvx_put_u16(pol, QVX_LP_ID, (uint16_t)intattr(v));
	} else if (strcmp(n, "priority") == 0) {
		qvx_put_u16(pol, QVX_LP_PRIO, (uint16_t)intattr(v));
	} else if (strcmp(n, "memory") == 0) {
		uint32_t units = (uint32_t)intattr(v) / 48;
		if (units <= QVC_LP_MIN_MEMORY)
			errf(pinfo, "memory is set too low");
		qvx_put_u32(pol, QVX_LP_MAXNODES, units);
	} else if (strcmp(n, "pdu") == 0) {
		qvx_put_u32(pol, QVX_LP_PDU, (uint32_t)intattr(v));
		pol[QVX_LP_FLAGS] |= QVX_LPF_PDU;
	} else if (strcmp(n, "syslog") == 0) {
		qvc_set_flag(pol, QVX_LPF_MARK, boolattr(v));
	} else if (strcmp(n, "bypass") == 0) {
		qvc_set_flag(pol, QVX_LPF_RINGFIRST, boolattr(v));
	} else if (strcmp(n, "ignore") == 0) {
		qvc_set_flag(pol, QVX_LPF_HDRONLY, boolattr(v));
	} else if (strcmp(n, "protocol") == 0) {
		if ((uint32_t)intattr(v) > 255) {
			errf(pinfo, "invalid protocol");
			return;
		}
		frame[QVX_KF_FI_PROTO] = (uint8_t)intattr(v);
		frame[QVX_KF_FI_SELECT] |= 0x80;
	} else if (strcmp(n, "frameType") == 0) {
		uint32_t t = (uint32_t)intattr(v);
		if (t > 65535) {
			errf(pinfo, "invalid frametype");
			return;
		}
		qvc_put_ethertype(frame, (uint16_t)t);
		frame[QVX_KF_FI_SELECT] |= 0x40;
	} else if (strcmp(n, "name") != 0) {
		errf(pinfo, "unrecognised attribute");
	}
}

void qvc_logpolicy_start(struct qvc_parse *pinfo, const char **atts)
{
	uint8_t *pol = qvc_vec_push(&pinfo->logpol);

	pinfo->lp_open = pinfo->logpol.n - 1;
	pinfo->lp_valid = 1;
	pinfo->state = QVC_ST_LOGPOLICY;
	(void)qvc_slot_kind(pol, 0, QVX_LK_FRAME);
	qvx_put_u32(pol, QVX_LP_NFIELDS, 1);
	qvx_put_u32(pol, QVX_LP_MAXNODES, UINT32_MAX);
	pol[QVX_LP_FLAGS] = QVX_LPF_MARK;
	for (; atts[0] != NULL; atts += 2)
		qvc_logpolicy_attr(pinfo, pol, atts[0], atts[1]);
}

static const char *const qvc_field_names[QVX_LK_COUNT] = {
	[QVX_LK_INTERFACE] = "Interface", [QVX_LK_DIRECTION] = "Direction", [QVX_LK_ACTION] = "Action",
	[QVX_LK_FILTERID] = "FilterID", [QVX_LK_STATUS] = "Status", [QVX_LK_NOTE] = "Note",
	[QVX_LK_FLAGS] = "Flags", [QVX_LK_DESTIP] = "DestIP", [QVX_LK_SOURCEIP] = "SourceIP",
	[QVX_LK_DESTPORT] = "DestPort", [QVX_LK_SOURCEPORT] = "SourcePort", [QVX_LK_DESTMAC] = "DestMAC",
	[QVX_LK_SOURCEMAC] = "SourceMAC", [QVX_LK_PACKETSIZE] = "PacketSize", [QVX_LK_TIMESTAMP] = "TimeStamp",
};

struct qvc_fieldattrs {
	const char *rank, *name, *from, *to, *value, *list, *mask;
	int ignore;
};

#define QVC_FIELD_TEXT(name, field) {name, offsetof(struct qvc_fieldattrs, field)}
static const struct qvc_textattr qvc_field_texts[] = {
	QVC_FIELD_TEXT("rank", rank), QVC_FIELD_TEXT("name", name), QVC_FIELD_TEXT("from", from),
	QVC_FIELD_TEXT("to", to), QVC_FIELD_TEXT("value", value), QVC_FIELD_TEXT("listId", list),
	QVC_FIELD_TEXT("mask", mask),
};
#undef QVC_FIELD_TEXT

static void qvc_field_attr(struct qvc_parse *pinfo, struct qvc_fieldattrs *f, const char *n, const char *v)
{
	if (qvc_text_attr(qvc_field_texts, sizeof(qvc_field_texts) / sizeof(qvc_field_texts[0]), f, n, v))
		return;
	if (strcmp(n, "ignore") == 0)
		f->ignore = boolattr(v);
	else
		errf(pinfo, "unrecognised attribute");
}

static void qvc_field_attrs(struct qvc_parse *pinfo, const char **atts, struct qvc_fieldattrs *f)
{
	memset(f, 0, sizeof(*f));
	for (; atts[0] != NULL; atts += 2)
		qvc_field_attr(pinfo, f, atts[0], atts[1]);
}

static uint64_t qvc_field_number(const char *s)
{
	uint64_t v;

	errno = 0;
	v = strtoull(s, NULL, 0);
	return errno == ERANGE ? UINT64_MAX : v;
}

/* A numeric kind: value (or "*"), or from/to. */
static void qvc_field_numeric(struct qvc_parse *pinfo, uint8_t *slot, const struct qvc_fieldattrs *f)
{
	uint64_t top = qvc_kind_is64(slot[QVX_KF_KIND]) ? UINT64_MAX : UINT32_MAX;
	uint64_t lo = 0, hi = top;

	if (f->value != NULL && strcmp(f->value, "*") != 0) {
		lo = hi = qvc_field_number(f->value);
	} else if (f->value == NULL) {
		if (f->from != NULL)
			lo = qvc_field_number(f->from);
		if (f->to != NULL)
			hi = qvc_field_number(f->to);
		if (hi < lo)
			errf(pinfo, "%llu is smaller then %llu", (unsigned long long)hi, (unsigned long long)lo);
	}
	qvc_slot_range(slot, lo > top ? top : lo, hi > top ? top : hi);
}

static void qvc_field_mac(struct qvc_parse *pinfo, uint8_t *slot, const struct qvc_fieldattrs *f)
{
	uint32_t first = 0, count = 0;

	if (f->list != NULL) {
		if (!qvc_mac_list_ref(pinfo, f->list, &first, &count))
			errf(pinfo, "mac list id not previously defined");
	} else if (f->value != NULL) {
		(void)parseMacList(pinfo, f->value, &first, &count);
	}
	qvc_slot_range(slot, first, count);
}

static void qvc_field_port(struct qvc_parse *pinfo, uint8_t *slot, const struct qvc_fieldattrs *f)
{
	uint32_t first = 0, count = 0;

	if (f->list != NULL) {
		if (!qvc_port_list_ref(pinfo, f->list, &first, &count))
			errf(pinfo, "port list id not previously defined");
	} else if (f->value != NULL) {
		(void)parsePortList(pinfo, f->value, &first, &count);
	} else if (f->from != NULL || f->to != NULL) {
		(void)qvc_port_range(pinfo, f->from ? f->from : "0", f->to ? f->to : "65535", &first, &count);
	}
	qvc_slot_range(slot, first, count);
}

static void qvc_field_ip(struct qvc_parse *pinfo, uint8_t *slot, const struct qvc_fieldattrs *f)
{
	const struct qvc_ipattrs a = {.ip = f->value, .mask = f->mask, .from = f->from, .to = f->to, .list = f->list};
	struct qvc_iplist l;

	if (parseEmbeddedIpList(pinfo, &a, &l) != 0)
		return;
	if (l.mask_first > 65535 || l.range_first > 65535 || l.mask_count > 65535 || l.range_count > 65535) {
		errf(pinfo, "max iplist limit for log policy reached");
		return;
	}
	qvx_put_u16(slot, QVX_KF_IP_MASK_FIRST, (uint16_t)l.mask_first);
	qvx_put_u16(slot, QVX_KF_IP_RANGE_FIRST, (uint16_t)l.range_first);
	qvx_put_u16(slot, QVX_KF_IP_MASK_COUNT, (uint16_t)l.mask_count);
	qvx_put_u16(slot, QVX_KF_IP_RANGE_COUNT, (uint16_t)l.range_count);
}

static uint8_t qvc_field_kind(const char *name)
{
	for (uint8_t k = QVX_LK_INTERFACE; k <= QVX_LK_TIMESTAMP; k++)
		if (strcmp(name, qvc_field_names[k]) == 0)
			return k;
	return 0;
}

/* The slot a field goes to: its rank + 1, or the next free slot. */
static int qvc_field_slot(struct qvc_parse *pinfo, uint8_t *pol, const char *rank, uint32_t *slot)
{
	uint32_t n = qvx_get_u32(pol, QVX_LP_NFIELDS);

	if (rank != NULL) {
		int32_t r = intattr(rank);
		if (r < 0 || r > QVC_LP_MAX_RANK) {
			errf(pinfo, "invalid rank");
			qvc_fail(pinfo);
		}
		*slot = (uint32_t)r + 1;
	} else if (n >= QVC_LP_SLOTS) {
		errf(pinfo, "MAX FIELD LIMIT");
		return -1;
	} else {
		*slot = n;
	}
	if (*slot >= n)
		qvx_put_u32(pol, QVX_LP_NFIELDS, *slot + 1);
	return 0;
}

static void qvc_field(struct qvc_parse *pinfo, uint8_t *pol, const char **atts)
{
	struct qvc_fieldattrs f;
	uint32_t m;
	uint8_t kind, *slot;

	qvc_field_attrs(pinfo, atts, &f);
	if (f.ignore)
		return;
	if (f.name == NULL) {
		errf(pinfo, "Missing log policy field");
		return;
	}
	kind = qvc_field_kind(f.name);
	if (kind == 0) {
		errf(pinfo, "unknown log policy field name");
		return;
	}
	if ((f.from != NULL || f.to != NULL) && (f.value != NULL || f.mask != NULL || f.list != NULL)) {
		errf(pinfo, "multiple values");
		return;
	}
	if (qvc_field_slot(pinfo, pol, f.rank, &m) != 0)
		return;
	slot = qvc_slot_kind(pol, m, kind);
	if (kind == QVX_LK_INTERFACE || kind == QVX_LK_DESTMAC || kind == QVX_LK_SOURCEMAC)
		qvc_field_mac(pinfo, slot, &f);
	else if (kind == QVX_LK_DESTPORT || kind == QVX_LK_SOURCEPORT)
		qvc_field_port(pinfo, slot, &f);
	else if (kind == QVX_LK_DESTIP || kind == QVX_LK_SOURCEIP)
		qvc_field_ip(pinfo, slot, &f);
	else
		qvc_field_numeric(pinfo, slot, &f);
}

/* The children of a LoggingPolicy. */
void parseLoggingPolicy(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	if (strcmp(name, "Field") == 0)
		qvc_field(pinfo, qvc_open_policy(pinfo), atts);
	else
		errf(pinfo, "unrecognised element");
}

/* Every slot up to the count needs a field. */
void qvc_logpolicy_end(struct qvc_parse *pinfo)
{
	if (!pinfo->lp_valid) {
		errf(pinfo, "closed element without matching start");
	} else {
		uint8_t *pol = qvc_open_policy(pinfo);
		uint32_t n = qvx_get_u32(pol, QVX_LP_NFIELDS);
		for (uint32_t m = 1; m < n; m++)
			if (qvc_slot(pol, m)[QVX_KF_KIND] == 0)
				errf(pinfo, "Missing field of rank %d", (int)m - 1);
	}
	pinfo->lp_valid = 0;
	pinfo->state = QVC_ST_PENGINE;
}

/* ---- preset and ignore policies ---- */

/* (priority, protocol, direction, status low, status high, flags) */
static const struct {
	uint16_t priority;
	uint8_t protocol;
	int8_t direction;
	int32_t lo, hi;
	uint16_t flags;
} qvc_presets[] = {
	{1, 0, -1, 0, -1, 12}, {2, 1, 0, 0, -1, 12}, {3, 6, 0, 0, -1, 12}, {4, 17, 0, 0, -1, 12},
	{5, 1, 2, 0, -1, 12}, {6, 6, 2, 0, -1, 12}, {7, 17, 2, 0, -1, 12}, {0, 0, 0, 0, 0, 256},
	{1, 0, -1, 0, -1, 28}, {2, 1, 0, 0, -1, 28}, {3, 6, 0, 0, -1, 28}, {4, 17, 0, 0, -1, 28},
	{5, 1, 2, 0, -1, 28}, {6, 6, 2, 0, -1, 28}, {7, 17, 2, 0, -1, 28}, {0, 0, 0, 0, 0, 256},
	{10, 0, -1, 100, 100, 2}, {10, 0, -1, 101, 103, 2}, {10, 0, -1, 121, 123, 2},
	{10, 0, -1, 105, 119, 2}, {10, 0, -1, 126, 134, 2}, {10, 0, -1, -200, -207, 2},
	{10, 0, -1, -300, -314, 2}, {10, 0, -1, -500, -508, 2}, {10, 0, -1, -700, -714, 2},
	{10, 0, -1, -801, -806, 2}, {10, 0, -1, 137, 139, 2}, {10, 0, -1, 139, 139, 2},
	{10, 0, -1, 100, 139, 2},
};

#define QVC_PRESETS_DEFAULT 0x7fu
#define QVC_PRESETS_DETECT_ONLY 0x403007fu

/* The presets that logRules selects, then one ignore policy per non-zero
 * ignoreStatusN; also for an empty PacketEngine. */
void qvc_packet_engine_end(struct qvc_parse *pinfo)
{
	uint32_t mask = (uint32_t)pinfo->log_rules;

	if (pinfo->log_rules == -1)
		mask = pinfo->vars[QVX_VAR_HOST_DETECT_MODE] ? QVC_PRESETS_DETECT_ONLY : QVC_PRESETS_DEFAULT;
	for (uint32_t i = 0; i < sizeof(qvc_presets) / sizeof(qvc_presets[0]); i++) {
		if (!(mask & (1u << i)))
			continue;
		notef(pinfo, "adding preset log policy %d", (int)i);
		buildSimpleLoggingPolicy(pinfo, (uint16_t)(100 + i), qvc_presets[i].priority, qvc_presets[i].protocol,
					 qvc_presets[i].direction, (uint32_t)qvc_presets[i].lo,
					 (uint32_t)qvc_presets[i].hi, qvc_presets[i].flags);
	}
	for (int j = 0; j < 3; j++) {
		int32_t code = pinfo->ignore_status[j];
		if (code == 0)
			continue;
		notef(pinfo, "adding log ignore policy %d: code=%d", j, code);
		buildSimpleLoggingPolicy(pinfo, (uint16_t)(200 + j), 100, 0, -1, (uint32_t)code, (uint32_t)code, 2);
	}
}

/*
 * qvc_pfilter.c - the elements of PacketEngine (parsePacketFilter) and of a
 * PacketFilter (parsePacketRule): each PacketFilter gives one 128-byte
 * packet rule record whose source and destination parts point into the
 * list vectors.
 *
 * While a rule's destination is read, the rule is compared with the
 * agentPort (incoming rules) and managerPort (outgoing rules) settings: a
 * rule that already keeps one of those ports open spares the generated
 * keep-open rules of that list (qvc_micro.c).
 */
#include "qvc.h"

#include <stddef.h>
#include <string.h>

/* filterAction: the stored action, the forced priority (-1 none) and the
 * log option it sets. */
static const struct {
	uint32_t action;
	int32_t priority;
	uint8_t logopt;
} qvc_actions[] = {
	{QVX_PRA_LOG_ONLY, 4, 0}, {QVX_PRA_ALLOW, 0, 0}, {QVX_PRA_DENY, -1, 0},
	{QVX_PRA_FORCE_ALLOW, -1, 0}, {QVX_PRA_BYPASS, -1, 0}, {QVX_PRA_LOG_ONLY, 4, QVC_PRL_ACTION5},
};

static uint8_t *qvc_open_rule(const struct qvc_parse *pinfo)
{
	return qvc_vec_at(&pinfo->prules, pinfo->rule_open);
}

static void qvc_set_bit(uint8_t *byte, uint8_t bit, int on)
{
	*byte = (uint8_t)(on ? *byte | bit : *byte & ~bit);
}

/* filterAction; returns the forced priority or -1. */
static int32_t qvc_filter_action(struct qvc_parse *pinfo, uint8_t *r, const char *v)
{
	int32_t a = intattr(v);

	if (a < 0 || (size_t)a >= sizeof(qvc_actions) / sizeof(qvc_actions[0])) {
		errf(pinfo, "invalid packet filter action");
		return -1;
	}
	qvx_put_u32(r, QVX_PR_ACTION, qvc_actions[a].action);
	r[QVX_PR_LOGOPT] |= qvc_actions[a].logopt;
	return qvc_actions[a].priority;
}

static void qvc_rule_context(struct qvc_parse *pinfo, uint8_t *r, const char *v, int by_name)
{
	int64_t at;
	int found = by_name ? smap_find(&pinfo->ctx_names, v, &at) : imap_find(&pinfo->ctx_ids, intattr(v), &at);

	if (!found)
		errf(pinfo, "undefined context %s\n", v);
	else
		qvx_put_u32(r, QVX_PR_CONTEXT, (uint32_t)at);
}

static void qvc_rule_schedule(struct qvc_parse *pinfo, uint8_t *r, const char *v)
{
	int64_t at;

	if (!imap_find(&pinfo->sched_ids, intattr(v), &at))
		errf(pinfo, "schedule list id not previously defined");
	else
		qvx_put_u32(r, QVX_PR_SCHED, (uint32_t)at);
}

static void qvc_rule_name(struct qvc_parse *pinfo, uint8_t *r, const char *v)
{
	if (strstr(v, "PCAP HDR") != NULL)
		r[QVX_PR_LOGOPT] |= QVC_PRL_PCAPHDR;
	if (strstr(v, "Allow solicited ICMP replies") != NULL)
		pinfo->rule_solicited_icmp = 1;
}

/* The log attributes (each in its old and its new spelling); 1 when n was
 * one of them. */
static int qvc_rule_log_attr(uint8_t *r, const char *n, const char *v)
{
	if (strcmp(n, "logData") == 0 || strcmp(n, "log_data") == 0)
		qvc_set_bit(&r[QVX_PR_LOGOPT], QVX_PRL_DATA, boolattr(v));
	else if (strcmp(n, "logPduFirst") == 0 || strcmp(n, "log_first_pdu") == 0)
		qvc_set_bit(&r[QVX_PR_LOGOPT], QVX_PRL_PDUFIRST, boolattr(v));
	else if (strcmp(n, "logPduPeriod") == 0 || strcmp(n, "log_first_pdu_time_interval") == 0)
		qvx_put_u32(r, QVX_PR_PDUPERIOD, (uint32_t)intattr(v));
	else if (strcmp(n, "disableLog") == 0)
		qvc_set_bit(&r[QVX_PR_FLAGS], QVX_PRF_LOG, !boolattr(v));
	else
		return 0;
	return 1;
}

/* The match attributes; 1 when n was one of them. */
static int qvc_rule_match_attr(struct qvc_parse *pinfo, uint8_t *r, const char *n, const char *v)
{
	if (strcmp(n, "type") == 0) {
		qvx_put_u32(r, QVX_PR_TYPE, (uint32_t)intattr(v));
		if (intattr(v) == 1)
			r[QVX_PR_FLAGS] |= QVX_PRF_ACTIVE;
	} else if (strcmp(n, "id") == 0) {
		qvx_put_u32(r, QVX_PR_ID, (uint32_t)intattr(v));
	} else if (strcmp(n, "interfaces") == 0) {
		qvx_put_u32(r, QVX_PR_IFMASK, (uint32_t)intattr(v));
		if (intattr(v) == 0)
			errf(pinfo, "filter defined for 0 interfaces");
	} else if (strcmp(n, "protocol") == 0) {
		uint32_t p = (uint32_t)intattr(v);
		qvx_put_u16(r, QVX_PR_PROTO, (uint16_t)(p & 0xff));
		qvx_put_u16(r, QVX_PR_PROTO2, (uint16_t)(p > 255 ? (p >> 8) & 0xff : 0));
	} else if (strcmp(n, "protocolNot") == 0) {
		qvc_set_bit(&r[QVX_PR_FLAGS], QVX_PRF_PROTONOT, boolattr(v));
	} else if (strcmp(n, "frameType") == 0) {
		qvx_put_u16(r, QVX_PR_FRAMETYPE, (uint16_t)intattr(v));
	} else if (strcmp(n, "frameTypeNot") == 0) {
		qvc_set_bit(&r[QVX_PR_FLAGS], QVX_PRF_FRAMENOT, boolattr(v));
	} else if (strcmp(n, "packetDirection") == 0) {
		qvc_set_bit(&r[QVX_PR_FLAGS], QVX_PRF_INCOMING, intattr(v) == 1);
	} else {
		return 0;
	}
	return 1;
}

static void qvc_packet_filter_start(struct qvc_parse *pinfo, const char **atts)
{
	uint8_t *r = qvc_vec_push(&pinfo->prules);
	int32_t forced = -1;

	pinfo->rule_open = pinfo->prules.n - 1;
	pinfo->rule_solicited_icmp = 0;
	pinfo->state = QVC_ST_PFILTER;
	r[QVX_PR_FLAGS] = QVX_PRF_LOG;
	qvx_put_u32(r, QVX_PR_IFMASK, 0xffffffffu);
	for (; atts[0] != NULL; atts += 2) {
		const char *n = atts[0], *v = atts[1];
		if (qvc_rule_match_attr(pinfo, r, n, v) || qvc_rule_log_attr(r, n, v))
			continue;
		if (strcmp(n, "priority") == 0)
			qvx_put_u16(r, QVX_PR_PRIO, (uint16_t)intattr(v));
		else if (strcmp(n, "filterAction") == 0)
			forced = qvc_filter_action(pinfo, r, v);
		else if (strcmp(n, "scheduleId") == 0)
			qvc_rule_schedule(pinfo, r, v);
		else if (strcmp(n, "context") == 0 || strcmp(n, "ruleContextId") == 0)
			qvc_rule_context(pinfo, r, v, strcmp(n, "context") == 0);
		else if (strcmp(n, "name") == 0)
			qvc_rule_name(pinfo, r, v);
		else
			notef(pinfo, "unrecognised packet filter attribute %s", n);
	}
	if (forced >= 0)
		qvx_put_u16(r, QVX_PR_PRIO, (uint16_t)forced);
}

/* A rule that asks to log its first PDU without a period logs data. */
void qvc_packet_filter_end(struct qvc_parse *pinfo)
{
	uint8_t *r = qvc_open_rule(pinfo);

	if ((r[QVX_PR_LOGOPT] & QVX_PRL_PDUFIRST) && qvx_get_u32(r, QVX_PR_PDUPERIOD) == 0)
		r[QVX_PR_LOGOPT] = (uint8_t)((r[QVX_PR_LOGOPT] & ~QVX_PRL_PDUFIRST) | QVX_PRL_DATA);
	pinfo->state = QVC_ST_PENGINE;
}

static void qvc_rule_flags(struct qvc_parse *pinfo, uint8_t *r, const char **atts)
{
	r[QVX_PR_FLAGS] |= QVX_PRF_ANYCODE;
	for (; atts[0] != NULL; atts += 2) {
		const char *n = atts[0], *v = atts[1];
		if (strcmp(n, "not") == 0) {
			qvc_set_bit(&r[QVX_PR_FLAGS], QVX_PRF_NOT, boolattr(v));
		} else if (strcmp(n, "anyFlags") == 0) {
			qvc_set_bit(&r[QVX_PR_FLAGS], QVX_PRF_ANYFLAGS, boolattr(v));
		} else if (strcmp(n, "tcpFlags") == 0) {
			qvx_put_u16(r, QVX_PR_TCPFLAGS, (uint16_t)(intattr(v) & 0xff));
		} else if (strcmp(n, "icmpType") == 0) {
			if (!pinfo->rule_solicited_icmp)
				qvx_put_u16(r, QVX_PR_ICMPTYPE, (uint16_t)intattr(v));
		} else if (strcmp(n, "icmpCode") == 0) {
			if (!pinfo->rule_solicited_icmp) {
				qvx_put_u16(r, QVX_PR_ICMPCODE, (uint16_t)intattr(v));
				r[QVX_PR_FLAGS] &= (uint8_t)~QVX_PRF_ANYCODE;
			}
		} else if (strcmp(n, "type") != 0) {
			errf(pinfo, "unrecognised attribute");
		}
	}
}

/* The attributes of a SourceInfo or DestInfo element. */
struct qvc_partattrs {
	struct qvc_ipattrs ip;
	const char *mac, *maclist, *ports, *portlist;
	uint8_t neg;
};

#define QVC_PART_TEXT(name, field) {name, offsetof(struct qvc_partattrs, field)}
static const struct qvc_textattr qvc_part_texts[] = {
	QVC_PART_TEXT("ip", ip.ip), QVC_PART_TEXT("ipMask", ip.mask), QVC_PART_TEXT("ipFrom", ip.from),
	QVC_PART_TEXT("ipTo", ip.to), QVC_PART_TEXT("ipListId", ip.list), QVC_PART_TEXT("mac", mac),
	QVC_PART_TEXT("macListId", maclist), QVC_PART_TEXT("ports", ports), QVC_PART_TEXT("portListId", portlist),
};
#undef QVC_PART_TEXT

static const struct {
	const char *name;
	uint8_t bit;   /* negation bit; 0: the attribute is ignored */
} qvc_part_flags[] = {
	{"ipNot", QVX_PRN_ADDR}, {"macNot", QVX_PRN_MAC}, {"portNot", QVX_PRN_PORT},
	{"ipType", 0}, {"macType", 0}, {"portType", 0},
};

static void qvc_part_attr(struct qvc_parse *pinfo, struct qvc_partattrs *a, const char *n, const char *v)
{
	if (qvc_text_attr(qvc_part_texts, sizeof(qvc_part_texts) / sizeof(qvc_part_texts[0]), a, n, v))
		return;
	for (size_t k = 0; k < sizeof(qvc_part_flags) / sizeof(qvc_part_flags[0]); k++) {
		if (strcmp(n, qvc_part_flags[k].name) == 0) {
			if (qvc_part_flags[k].bit != 0)
				qvc_set_bit(&a->neg, qvc_part_flags[k].bit, boolattr(v));
			return;
		}
	}
	errf(pinfo, "unrecognised attribute");
}

static void qvc_part_attrs(struct qvc_parse *pinfo, const char **atts, struct qvc_partattrs *a)
{
	memset(a, 0, sizeof(*a));
	for (; atts[0] != NULL; atts += 2)
		qvc_part_attr(pinfo, a, atts[0], atts[1]);
}

/* Fills a rule part from its element's attributes. */
static void qvc_rule_part(struct qvc_parse *pinfo, uint8_t *part, const char **atts)
{
	struct qvc_partattrs a;
	struct qvc_iplist ip;
	uint32_t first = 0, count = 0;

	qvc_part_attrs(pinfo, atts, &a);
	if (parseEmbeddedIpList(pinfo, &a.ip, &ip) == 0) {
		qvx_put_u32(part, QVX_PRP_MASK_FIRST, ip.mask_first);
		qvx_put_u32(part, QVX_PRP_MASK_COUNT, ip.mask_count);
		qvx_put_u32(part, QVX_PRP_RANGE_FIRST, ip.range_first);
		qvx_put_u32(part, QVX_PRP_RANGE_COUNT, ip.range_count);
	}
	if (a.mac != NULL && parseMacList(pinfo, a.mac, &first, &count) == 0) {
		qvx_put_u32(part, QVX_PRP_MAC_FIRST, first);
		qvx_put_u32(part, QVX_PRP_MAC_COUNT, count);
	}
	if (a.maclist != NULL) {
		if (qvc_mac_list_ref(pinfo, a.maclist, &first, &count)) {
			qvx_put_u32(part, QVX_PRP_MAC_FIRST, first);
			qvx_put_u32(part, QVX_PRP_MAC_COUNT, count);
		} else {
			errf(pinfo, "mac list id not previously defined");
		}
	}
	if (a.ports != NULL && parsePortList(pinfo, a.ports, &first, &count) == 0) {
		qvx_put_u32(part, QVX_PRP_PORT_FIRST, first);
		qvx_put_u32(part, QVX_PRP_PORT_COUNT, count);
	}
	if (a.portlist != NULL) {
		if (qvc_port_list_ref(pinfo, a.portlist, &first, &count)) {
			qvx_put_u32(part, QVX_PRP_PORT_FIRST, first);
			qvx_put_u32(part, QVX_PRP_PORT_COUNT, count);
		} else {
			errf(pinfo, "port list id not previously defined");
		}
	}
	part[QVX_PRP_NEG] = a.neg;
}

/* 1 when some port of the text lies in the rule's destination port ranges
 * (0 under port negation); 0 for a rule that cannot keep a TCP port open
 * (priority 4, force allow or bypass, TCP, no protocol negation). */
int ruleFiltersZqPortList(struct qvc_parse *pinfo, const uint8_t *rule, const char *ports)
{
	const uint8_t *dst = rule + QVX_PR_DST;
	uint32_t first = qvx_get_u32(dst, QVX_PRP_PORT_FIRST), n = qvx_get_u32(dst, QVX_PRP_PORT_COUNT);
	uint32_t action = qvx_get_u32(rule, QVX_PR_ACTION);
	int found = 0, rc;
	uint16_t port;

	if (qvx_get_u16(rule, QVX_PR_PRIO) != 4 || (action != QVX_PRA_BYPASS && action != QVX_PRA_FORCE_ALLOW) ||
	    (qvx_get_u16(rule, QVX_PR_PROTO) != 6 && qvx_get_u16(rule, QVX_PR_PROTO2) != 6) ||
	    (rule[QVX_PR_FLAGS] & QVX_PRF_PROTONOT))
		return 0;
	while ((rc = qvc_port_setting_next(&ports, &port)) > 0) {
		for (uint32_t i = first; i < first + n && i < pinfo->portrange.n; i++) {
			const uint8_t *pr = qvc_vec_at(&pinfo->portrange, i);
			if (qvx_get_u16(pr, QVX_PORT_LO) <= port && port <= qvx_get_u16(pr, QVX_PORT_HI))
				found = 1;
		}
	}
	if (rc < 0)
		return -1;
	return (dst[QVX_PRP_NEG] & QVX_PRN_PORT) ? !found : found;
}

/* Whether the rule just read keeps the agent's or the manager's ports open. */
static void qvc_rule_coverage(struct qvc_parse *pinfo, const uint8_t *r)
{
	int incoming = (r[QVX_PR_FLAGS] & QVX_PRF_INCOMING) != 0;
	const char *ports = incoming ? pinfo->agent_port : pinfo->manager_port;
	int rc;

	if (ports == NULL)
		return;
	rc = ruleFiltersZqPortList(pinfo, r, ports);
	if (rc < 0 && !pinfo->port_setting_bad) {
		pinfo->port_setting_bad = 1;
		errf(pinfo, "error in agent port list");
	} else if (rc > 0) {
		if (incoming)
			pinfo->agent_covered = 1;
		else
			pinfo->manager_covered = 1;
	}
}

/* The children of a PacketFilter. */
void parsePacketRule(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	uint8_t *r = qvc_open_rule(pinfo);

	if (strcmp(name, "Flags") == 0) {
		qvc_rule_flags(pinfo, r, atts);
	} else if (strcmp(name, "SourceInfo") == 0) {
		qvc_rule_part(pinfo, r + QVX_PR_SRC, atts);
	} else if (strcmp(name, "DestInfo") == 0) {
		qvc_rule_part(pinfo, r + QVX_PR_DST, atts);
		qvc_rule_coverage(pinfo, r);
	} else {
		errf(pinfo, "unrecognised element");
	}
}

/* The children of PacketEngine; other elements are passed over (their
 * children are still read, so list groups may wrap the lists). */
void parsePacketFilter(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	if (strcmp(name, "MacList") == 0)
		qvc_maclist_element(pinfo, atts);
	else if (qvc_strcaseeq(name, "IpList"))
		qvc_iplist_element(pinfo, atts);
	else if (strcmp(name, "PortList") == 0)
		qvc_portlist_element(pinfo, atts);
	else if (strcmp(name, "Schedule") == 0)
		qvc_schedule_element(pinfo, atts);
	else if (strcmp(name, "LoggingPolicy") == 0)
		qvc_logpolicy_start(pinfo, atts);
	else if (strcmp(name, "PacketFilter") == 0)
		qvc_packet_filter_start(pinfo, atts);
}

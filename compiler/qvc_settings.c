/*
 * qvc_settings.c - the filter variables: their defaults, the SystemSetting
 * element that sets them, and the overrides after the parse.
 *
 * Variable k is the u32 at image header offset 36 + 4k; ids 0..93 are in
 * use, slots 94..1023 stay 0.
 */
#include "qvc.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

enum qvc_parser { P_NONE, P_NUM, P_MSEC, P_SECONDS, P_BOOL, P_NUM64, P_THROTTLE };

#define QVC_VAR_HOOK_CLEANUP 38
#define QVC_VAR_BLOCK_IPV6 20
#define QVC_VAR_FIREWALL 90
#define QVC_VAR_DPI 91

/* Defaults of variables 0..93. */
static const uint32_t qvc_var_defaults[94] = {
	60000, 1000, 20000, 60000, 120000, 120000, 1000, 10800000, 30000, 10000,     /* 0-9 */
	60000, 10000, 10000, 20000, 20000, 0, 0, 10000, 1000, 1,                     /* 10-19 */
	0, 1, 1, 0, 0, 1, 0, 3600000, 100, 4096,                                     /* 20-29 */
	16182, 1000, 2000, 1000, 2000, 10000, 20000, 1000, 10, 100,                  /* 30-39 */
	0, 10000, 0, 0, 0, 8, 1, 0, 0, 60,                                           /* 40-49 */
	1500, 0, 0, 10000, 8, 2, 0, 0, 0, 0,                                         /* 50-59 */
	0, 0, 0, 1000, 0, 0, 0, 0, 0xffffffffu, 0,                                   /* 60-69 */
	0, 0, 60, 120, 2500, 86400, 1, 1, 1, 1,                                      /* 70-79 */
	1, 1, 60000, 1, 0, 0, 1, 1, 1, 1,                                            /* 80-89 */
	0, 0, 1, 0,                                                                  /* 90-93 */
};

struct qvc_setting { uint32_t id; const char *name; enum qvc_parser parser; };

/* The named settings; compared without regard to case. */
static const struct qvc_setting systemsettings[] = {
	{0, "TIMEOUTFRAGMENT", P_MSEC}, {1, "TIMEOUTCLOSED", P_MSEC}, {2, "TIMEOUTSYNSENT", P_MSEC},
	{3, "TIMEOUTSYNRCVD", P_MSEC}, {4, "TIMEOUTFINWAIT", P_MSEC}, {5, "TIMEOUTCLOSEWAIT", P_MSEC},
	{6, "TIMEOUTCLOSING", P_MSEC}, {7, "TIMEOUTESTAB", P_MSEC}, {8, "TIMEOUTLASTACK", P_MSEC},
	{9, "TIMEOUTUDP", P_MSEC}, {10, "TIMEOUTICMP", P_MSEC}, {11, "TIMEOUTDISCONNECT", P_MSEC},
	{12, "TIMEOUTERROR", P_MSEC}, {13, "TIMEOUTBOOTSTART", P_MSEC}, {14, "TIMEOUTCOLDSTART", P_MSEC},
	{15, "vulnerabilityShieldPassiveMode", P_BOOL}, {16, "networkDriverGlobalDetectOnlyMode", P_BOOL},
	{17, "TIMEOUTCONNCLEANUP", P_MSEC}, {18, "MAXIPFRAG", P_NUM}, {19, "IPFRAGSENDTIMEEXCEEDED", P_BOOL},
	{20, "BLOCKIPV6", P_BOOL}, {21, "PASSNULLIP", P_BOOL}, {22, "BLOCKSAMESRCDSTIP", P_BOOL},
	{25, "pcapMode", P_NUM}, {26, "IDSCtrl", P_NUM}, {27, "TIMEOUTENDPOINTHISTORY", P_MSEC},
	{28, "logsPerSec", P_NUM}, {31, "maxConnectionsTcp", P_THROTTLE}, {33, "maxConnectionsUdp", P_THROTTLE},
	{35, "maxConnectionsIcmp", P_THROTTLE}, {37, "maxConnectionsPeriodicCleanup", P_NUM},
	{38, "maxConnectionsPacketizedCleanup", P_NUM}, {39, "tcpNsQueueMax", P_NUM}, {40, "tcpMssLimit", P_NUM},
	{41, "logNodeMax", P_NUM}, {41, "nodeMax", P_NUM}, {43, "tcpSilentRst", P_BOOL},
	{44, "debugMode", P_BOOL}, {45, "debugPacketMax", P_NUM}, {46, "traceSeverity", P_NUM},
	{47, "pduStateful", P_BOOL}, {48, "pduStatefulFirst", P_BOOL}, {49, "pduStatefulPeriod", P_SECONDS},
	{50, "pduSnapLength", P_NUM}, {51, "standby", P_BOOL}, {52, "lightweightNormalization", P_BOOL},
	{53, "standbyPulseInterval", P_NUM}, {54, "standbyPulseTimeout", P_NUM}, {55, "standbyStablePulse", P_NUM},
	{56, "standbySecret1", P_NUM64}, {58, "standbySecret2", P_NUM64}, {60, "standbyDestIp", P_NUM},
	{61, "standbyAdapter", P_NUM}, {63, "timeoutAckStorm", P_MSEC}, {64, "connectionEventsTcp", P_BOOL},
	{65, "connectionEventsUdp", P_BOOL}, {66, "connectionEventsIcmp", P_BOOL},
	{67, "bypassWaasConnections", P_BOOL}, {68, "reassemblyOverlapFragAct", P_BOOL},
	{69, "reassemblyFragStreaming", P_BOOL}, {70, "dropEvasiveRetransmit", P_BOOL},
	{71, "verifyTcpChecksum", P_BOOL}, {72, "fragMinOffset", P_NUM}, {73, "fragMinSize", P_NUM},
	{74, "SSLSessionSize", P_NUM}, {75, "SSLSessionTime", P_SECONDS}, {76, "filterIPv4Tunnels", P_NUM},
	{77, "filterIPv6Tunnels", P_NUM}, {78, "strictTeredoPortCheck", P_BOOL},
	{79, "dropTeredoAnomalies", P_BOOL}, {80, "maxTunnelDepth", P_NUM}, {81, "dropTunnelDepthExceeded", P_BOOL},
	{82, "TeredoConnTimeout", P_MSEC}, {83, "dropIPv6RouteType0", P_BOOL}, {84, "dropIPZeroPayload", P_BOOL},
	{85, "dropIPv6SiteLocal", P_BOOL}, {86, "dropIPv6Reserved", P_BOOL}, {87, "dropIPv6Bogons", P_BOOL},
	{88, "drop6to4Bogons", P_BOOL}, {89, "dropIPv6MinMTU", P_BOOL}, {90, "firewallEnabled", P_BOOL},
	{91, "dpiEnabled", P_BOOL}, {92, "allowEncryptedDataCollection", P_BOOL}, {93, "urepBlockMode", P_NUM},
	{0, NULL, P_NONE},
};

void qvc_default_settings(struct qvc_parse *pinfo)
{
	memset(pinfo->vars, 0, sizeof(pinfo->vars));
	memcpy(pinfo->vars, qvc_var_defaults, sizeof(qvc_var_defaults));
	pinfo->log_rules = -1;
}

static uint32_t qvc_clamp32(long long v)
{
	if (v < 0)
		return 0;
	return v > 0xffffffffll ? 0xffffffffu : (uint32_t)v;
}

/*
 * A num or msec value read as a 32-bit strtoul reads it: base prefix, an
 * optional sign that negates modulo 2^32, and a magnitude above 2^32 - 1
 * saturating to 2^32 - 1 instead of wrapping into a small number.
 */
static uint32_t qvc_strtou32(const char *v)
{
	unsigned long long n;
	const char *p = v;

	while (isspace((unsigned char)*p))
		p++;
	errno = 0;
	n = strtoull(p, NULL, 0);
	if (errno == ERANGE)
		return 0xffffffffu;
	if (*p == '-')
		n = 0 - n;                      /* the magnitude after the sign */
	if (n > 0xffffffffull)
		return 0xffffffffu;
	return *p == '-' ? (uint32_t)(0 - (uint32_t)n) : (uint32_t)n;
}

/* Low mark at 80 %, high mark at the value; the packetized cleanup count
 * (variable 38) rises to a twentieth of the gap. The value is read signed
 * (so "-5" is below 10, not a huge count) and clamped to 0..2^32 - 1; the
 * arithmetic is 64-bit. */
static void qvc_throttle(struct qvc_parse *pinfo, uint32_t id, const char *v)
{
	long long raw;
	uint64_t val, low, step;

	raw = strtoll(v, NULL, 0);
	if (raw < 10)
		errf(pinfo, "invalid throttle setting");
	val = qvc_clamp32(raw);
	low = val * 8 / 10;
	step = (val - low) / 20;
	pinfo->vars[id] = (uint32_t)low;
	pinfo->vars[id + 1] = (uint32_t)val;
	if (step > pinfo->vars[QVC_VAR_HOOK_CLEANUP])
		pinfo->vars[QVC_VAR_HOOK_CLEANUP] = (uint32_t)step;
}

static int qvc_is_numeric(enum qvc_parser p)
{
	return p == P_NUM || p == P_MSEC || p == P_SECONDS || p == P_NUM64 || p == P_THROTTLE;
}

/* A number value keeps what strtoul reads of it; text after the number (or
 * a value without one) is noted, naming the setting. */
static void qvc_number_note(struct qvc_parse *pinfo, const struct qvc_setting *s, const char *v)
{
	char *end;
	const char *rest;

	(void)strtoull(v, &end, 0);
	for (rest = end; isspace((unsigned char)*rest); rest++)
		;
	if (end == v)
		notef(pinfo, "setting %s: value \"%.64s\" is not a number, 0 read", s->name, v);
	else if (*rest != '\0')
		notef(pinfo, "setting %s: value \"%.64s\" has text after its number, %.*s read", s->name, v,
		      (int)(end - v), v);
}

static void qvc_apply(struct qvc_parse *pinfo, const struct qvc_setting *s, const char *v)
{
	unsigned long long n;

	if (qvc_is_numeric(s->parser))
		qvc_number_note(pinfo, s, v);
	switch (s->parser) {
	case P_NUM:
	case P_MSEC:
		pinfo->vars[s->id] = qvc_strtou32(v);
		break;
	case P_SECONDS:
		pinfo->vars[s->id] = qvc_strtou32(v) / 1000;
		break;
	case P_BOOL:
		if (qvc_strcaseeq(v, "true")) {
			pinfo->vars[s->id] = 1;
		} else if (qvc_strcaseeq(v, "false")) {
			pinfo->vars[s->id] = 0;
		} else {
			errf(pinfo, "invalid syntax for bool true/false setting");
			pinfo->vars[s->id] = 0;
		}
		break;
	case P_NUM64:
		/* The low half goes to the row's id, the high half to id + 1. */
		n = strtoull(v, NULL, 0);
		pinfo->vars[s->id] = (uint32_t)(n & 0xffffffffu);
		pinfo->vars[s->id + 1] = (uint32_t)(n >> 32);
		break;
	case P_THROTTLE:
		qvc_throttle(pinfo, s->id, v);
		break;
	case P_NONE:
		break;
	}
}

/* Settings that set no variable; 1 when name was one of them. */
static int qvc_named_setting(struct qvc_parse *pinfo, const char *name, const char *v)
{
	if (qvc_strcaseeq(name, "managerPort")) {
		erfu_set(&pinfo->manager_port, v);
	} else if (qvc_strcaseeq(name, "agentPort")) {
		erfu_set(&pinfo->agent_port, v);
	} else if (qvc_strcaseeq(name, "logRules")) {
		pinfo->log_rules = intattr(v);
	} else if (qvc_strcaseeq(name, "ignoreStatus0")) {
		pinfo->ignore_status[0] = intattr(v);
	} else if (qvc_strcaseeq(name, "ignoreStatus1")) {
		pinfo->ignore_status[1] = intattr(v);
	} else if (qvc_strcaseeq(name, "ignoreStatus2")) {
		pinfo->ignore_status[2] = intattr(v);
	} else {
		return 0;
	}
	return 1;
}

void parse_system_setting(struct qvc_parse *pinfo, const char **atts)
{
	const char *name = NULL, *value = NULL;

	for (; atts[0] != NULL; atts += 2) {
		if (qvc_strcaseeq(atts[0], "name"))
			name = atts[1];
		else if (qvc_strcaseeq(atts[0], "value"))
			value = atts[1];
		else
			notef(pinfo, "unrecognised attribute");
	}
	if (name == NULL || value == NULL) {
		errf(pinfo, "invalid system setting");
		return;
	}
	for (const struct qvc_setting *s = systemsettings; s->name != NULL; s++) {
		if (qvc_strcaseeq(s->name, name)) {
			qvc_apply(pinfo, s, value);
			return;
		}
	}
	if (!qvc_named_setting(pinfo, name, value))
		notef(pinfo, "unrecognised system setting");
}

void override_system_settings(struct qvc_parse *pinfo)
{
	static const uint32_t ipv6_vars[] = {QVC_VAR_BLOCK_IPV6, 76, 77, 85, 86, 87, 88};

	if (pinfo->prules.n == 0) {
		pinfo->vars[QVC_VAR_FIREWALL] = 0;
		for (size_t i = 0; i < sizeof(ipv6_vars) / sizeof(ipv6_vars[0]); i++)
			pinfo->vars[ipv6_vars[i]] = 0;
	} else {
		pinfo->vars[QVC_VAR_FIREWALL] = 1;
	}
	pinfo->vars[QVC_VAR_DPI] = pinfo->contypes.n > 0 ? 1 : 0;
}

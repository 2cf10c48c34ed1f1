/*
 * The filter variables by id: the agent's table of the driver's constant
 * names and variable names, and the printers of variables, the version and
 * the variable list. Id 26 has no row; id 63 has two, the first wins.
 */
#include "zr_dump.h"

#include <string.h>

const struct zr_filter_variable_row filter_variables[] = {
    {0, "MSEC_TIMEOUT_FRAGMENT", "timeoutFragment"},
    {1, "MSEC_TIMEOUT_CLOSED", "timeoutClosed"},
    {2, "MSEC_TIMEOUT_SYN_SENT", "timeoutSynSent"},
    {3, "MSEC_TIMEOUT_SYN_RCVD", "timeoutSynRcvd"},
    {4, "MSEC_TIMEOUT_FIN_WAIT1", "timeoutFinWait"},
    {5, "MSEC_TIMEOUT_CLOSE_WAIT", "timeoutCloseWait"},
    {6, "MSEC_TIMEOUT_CLOSING", "timeoutClosing"},
    {7, "MSEC_TIMEOUT_ESTAB", "timeoutEstab"},
    {8, "MSEC_TIMEOUT_LAST_ACK", "timeoutLastAck"},
    {9, "MSEC_TIMEOUT_UDP", "timeoutUdp"},
    {10, "MSEC_TIMEOUT_ICMP", "timeoutIcmp"},
    {11, "MSEC_TIMEOUT_DISCONNECT", "timeoutDisconnect"},
    {12, "MSEC_TIMEOUT_ERROR", "timeoutError"},
    {13, "MSEC_TIMEOUT_BOOTSTART", "timeoutBootStart"},
    {14, "MSEC_TIMEOUT_COLDSTART", "timeoutColdStart"},
    {15, "PASSIVE_MODE", "passiveMode"},
    {16, "HOST_DETECT_MODE", "networkDriverDetectOnlyMode"},
    {17, "PERIODIC_CLEANUP_MSECS", "timeoutConnCleanup"},
    {18, "MAX_IPFRAG", "maxIPFrag"},
    {19, "IPFRAG_SENDTIMEEXCEEDED", "ipFragSendTimeExceeded"},
    {20, "BLOCK_IPV6", "blockIPV6"},
    {21, "PASS_NULL_IP", "passNullIP"},
    {22, "BLOCK_SAME_SRCDST_IP", "blockSameSrcDstIP"},
    {23, "qvxMode", "qvxMode"},
    {24, "transpo", "transpo"},
    {25, "pcapMode", "pcapMode"},
    {27, "MSEC_TIMEOUT_ENDPOINT_HISTORY", "timeoutEndPointHistory"},
    {28, "MAX_LOGS_PER_SEC", "logsPerSec"},
    {29, "THROTTLE_MEM_LOW_KB", "throttleMemLwm"},
    {30, "THROTTLE_MEM_HIGH_KB", "throttleMem"},
    {31, "THROTTLE_TCP_LOW_CONN", "maxConnectionsTcpLwm"},
    {32, "THROTTLE_TCP_HIGH_CONN", "maxConnectionsTcp"},
    {33, "THROTTLE_UDP_LOW_CONN", "maxConnectionsUdpLwm"},
    {34, "THROTTLE_UDP_HIGH_CONN", "maxConnectionsUdp"},
    {35, "THROTTLE_ICMP_LOW_CONN", "maxConnectionsIcmpLwm"},
    {36, "THROTTLE_ICMP_HIGH_CONN", "maxConnectionsIcmp"},
    {37, "PERIODIC_CLEANUP_MAX_COUNT", "maxConnectionsPeriodicCleanup"},
    {38, "HOOK_CLEANUP_MAX_COUNT", "maxConnectionsPacketizedCleanup"},
    {39, "TCP_NSQUEUE_MAX", "tcpNsQueueMax"},
    {40, "TCP_MSS_LIMIT", "tcpMssLimit"},
    {41, "MAX_LOG_NODES", "logNodeMax"},
    {42, "LOCKED_IFMASK", "lockedIfMask"},
    {43, "TCP_SILENT_RST", "tcpSilentRst"},
    {44, "DEBUG_MODE", "debugMode"},
    {45, "DEBUG_PACKET_MAX", "debugPacketMax"},
    {46, "TRACE_SEVERITY", "traceSeverity"},
    {47, "pduStateful", "pduStateful"},
    {48, "pduStatefulFirst", "pduStatefulFirst"},
    {49, "pduStatefulPeriod", "pduStatefulPeriod"},
    {50, "pduSnapLength", "pduSnapLength"},
    {51, "standby", "standby"},
    {52, "slim", "slim"},
    {53, "standbyPulse", "standbyPulse"},
    {54, "standbyPulseTimeout", "standbyPulseTimeout"},
    {55, "standbyStablePulse", "standbyStablePulse"},
    {56, "standbySecret1_hi", "standbySecret1_hi"},
    {57, "standbySecret1_lo", "standbySecret1_lo"},
    {58, "standbySecret2_hi", "standbySecret2_hi"},
    {59, "standbySecret2_lo", "standbySecret2_lo"},
    {60, "standbyDestIp", "standbyDestIp"},
    {61, "standbyAdapter", "standbyAdapter"},
    {62, "profileMode", "profileMode"},
    {63, "MSEC_TIMEOUT_ACKSTORM", "timeoutAckStorm"},
    {63, "MSEC_TIMEOUT_ACKSTORM", "timeoutAckstorm"},
    {64, "connectionEventsTcp", "connectionEventsTcp"},
    {65, "connectionEventsUdp", "connectionEventsUdp"},
    {66, "connectionEventsIcmp", "connectionEventsIcmp"},
    {72, "fragMinOffset", "fragMinOffset"},
    {73, "fragMinSize", "fragMinSize"},
    {67, "bypassWaasConnections", "bypassWaasConnections"},
    {68, "reassemblyOverlapFragAct", "reassemblyOverlapFragAct"},
    {69, "reassemblyFragStreaming", "reassemblyFragStreaming"},
    {70, "dropEvasiveRetransmit", "dropEvasiveRetransmit"},
    {71, "verifyTcpChecksum", "verifyTcpChecksum"},
    {74, "SSLSessionSize", "SSLSessionSize"},
    {75, "SSLSessionTime", "SSLSessionTime"},
    {76, "IPV4_TUNNEL_FILTERING", "ipv4tunnel"},
    {77, "ipv6tunnel", "ipv6tunnel"},
    {78, "STRICT_TEREDO_PORT_CHECK", "strictTeredoPort"},
    {79, "DROP_TEREDO_ANOMALIES", "dropTeredoAnomalies"},
    {80, "MAX_TUNNEL_DEPTH", "maxTunnelDepth"},
    {81, "MAX_TUNNEL_DEPTH_EXCEEDED", "dropTunnelDepthExceeded"},
    {82, "MSEC_TIMEOUT_TEREDO_CONN", "TeredoConnTimeout"},
    {83, "DROP_IPV6_EXT_ROUTE_TYPE_0", "dropIPv6RouteType0"},
    {84, "DROP_IP_ZERO_PAYLOAD", "dropIPZeroPayload"},
    {85, "DROP_IPV6_SITE_LOCAL", "dropIPv6SiteLocal"},
    {86, "DROP_IPV6_RESERVED", "dropIPv6Reserved"},
    {87, "DROP_IPV6_BOGONS", "dropIPv6Bogons"},
    {88, "DROP_IPV6_6TO4_BOGONS", "drop6to4Bogons"},
    {89, "DROP_IPV6_MIN_MTU", "dropIPv6MinMTU"},
    {90, "FIREWALL_ENABLED", "firewallEnabled"},
    {91, "DPI_ENABLED", "dpiEnabled"},
    {92, "logSslData", "logSslData"},
    {93, "urepBlockMode", "urepBlockMode"},
    {-1, NULL, NULL},
};

static const struct zr_filter_variable_row *find_row(uint32_t id)
{
    const struct zr_filter_variable_row *row;
    for (row = filter_variables; row->id != -1; row++)
        if ((uint32_t)row->id == id)
            return row;
    return NULL;
}

void zr_dump_filter_variable(struct zr_dump_s *dump, const struct qvi_filter_variable *variable, int verbose)
{
    const struct zr_filter_variable_row *row = NULL;
    if (variable != NULL && variable->id < ZR_DUMP_VARIABLES)
        row = find_row(variable->id);
    if (row != NULL)
        dump->print(dump, "%-30s ( %-30s) = %d\n", row->macro, row->name, (int)variable->value);
    else if (verbose)
        dump->print(dump, "%-30s ( %-30d) = %d\n", "Unknown Index", variable != NULL ? (int)variable->id : 0,
                    variable != NULL ? (int)variable->value : 0);
}

void zr_dump_global_variables(struct zr_dump_s *dump, const void *block, size_t size, int verbose)
{
    uint32_t count, held, n, i;
    if (block == NULL || size < 4) {
        dump->print(dump, "null globalvariable\n");
        return;
    }
    count = qvi_get_u32(block, 0);
    held = (uint32_t)((size - 4) / 4);
    n = count < ZR_DUMP_VARIABLES ? count : ZR_DUMP_VARIABLES;
    if (n > held)
        n = held;
    dump->print(dump, "Global Variables: %d ( dumping %d ) \n", (int)count, (int)n);
    for (i = 0; i < n; i++) {
        struct qvi_filter_variable v;
        v.id = i;
        v.value = qvi_get_u32(block, 4 + 4 * (size_t)i);
        zr_dump_filter_variable(dump, &v, verbose);
    }
}

void zr_dump_filter_variable_list(struct zr_dump_s *dump)
{
    const struct zr_filter_variable_row *row;
    dump->print(dump, "Variable list\n");
    for (row = filter_variables; row->id != -1; row++)
        dump->print(dump, "%-30s %s\n", row->macro, row->name);
}

int zr_lookup_filter_variable(const char *name)
{
    const struct zr_filter_variable_row *row;
    if (name == NULL)
        return -1;
    for (row = filter_variables; row->id != -1; row++)
        if (strcmp(name, row->macro) == 0 || strcmp(name, row->name) == 0)
            return row->id;
    return -1;
}

void zr_dump_version(struct zr_dump_s *dump, const uint32_t version[4])
{
    dump->print(dump, "QVA driver version: %d.%d.%d.%d\n", (int)version[0], (int)version[1], (int)version[2],
                (int)version[3]);
}

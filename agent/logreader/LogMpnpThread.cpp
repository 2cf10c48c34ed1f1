// CLogMpnpThread: which records are logged, the settings taken from the
// configuration, and the record text of the event file. Syslog messages are
// in LogMpnpSyslog.cpp, the legacy conversion in LogMpnpConvert.cpp.
#include "LogMpnpThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "LineAppend.h"
#include "LogRecord.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/app.h>

namespace ZRAgent {

using QvaCore::snprintfcat;
using QvaCore::strcat_safe;
using namespace LogRecord;
using LineAppend::AppendDecimal;
using LineAppend::AppendHexBytes;
using LineAppend::AppendKeyDecimal;

namespace {

const char* const kTrace = "Log";
const size_t kTextBuffer = 1024;
const int16_t kReasonVmProtectionOn = -5000;
const int16_t kReasonVmProtectionOff = -5010;
const int16_t kReasonScanFirst = 10000;
const int16_t kReasonScanSecond = 10001;

void AppendAddressColumn(char* buffer, size_t size, const void* record, size_t v4At, size_t v6At)
{
    const uint8_t* r = Bytes(record);
    if (HasIpv4(record)) {
        snprintfcat(buffer, size, "%d.%d.%d.%d", r[v4At], r[v4At + 1], r[v4At + 2], r[v4At + 3]);
    } else if (HasIpv6(record)) {
        unsigned short g[8];
        for (int i = 0; i < 8; ++i)
            g[i] = Net16(record, v6At + 2 * i);
        snprintfcat(buffer, size, "%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    }
}

const char kHex[] = "0123456789ABCDEF";

} // namespace

CLogMpnpThread::CLogMpnpThread() : CLoggerThread("pnp", "qva_mpnp"), m_scan(new CScanDetector)
{
    SetDriverName("qva_mpnp");
}

void CLogMpnpThread::OnRun()
{
    m_scan->Start();
    CLoggerThread::OnRun();
}

bool CLogMpnpThread::AnalyzeLogEntry(const std::string& /*text*/, const long long& /*firstTime*/,
                                     const void* record)
{
    return m_scan->AnalyzeLogEntry(record);
}

bool CLogMpnpThread::CacheMaintenance()
{
    m_scan->CacheMaintenance();
    return CLoggerThread::CacheMaintenance();
}

unsigned CLogMpnpThread::RemapFlags(uint8_t f)
{
    return ((f & 0x08) ? 1u : 0u) | ((f & 0x10) ? 2u : 0u) | ((f & 0x20) ? 4u : 0u) | ((f & 0x02) ? 8u : 0u) |
           ((f & 0x04) ? 16u : 0u) | ((f & 0x01) ? 32u : 0u);
}

int CLogMpnpThread::InterfaceId(uint32_t driverIndex)
{
    if (!m_interfaceCached || m_interfaceIndex != driverIndex) {
        CAgentApp* app = RunningAgentApp();
        m_interfaceIndex = driverIndex;
        m_interfaceId = app != nullptr ? app->GetInterfaceID(static_cast<int>(driverIndex)) : 0;
        m_interfaceCached = true;
    }
    return m_interfaceId;
}

bool CLogMpnpThread::BinaryToAscii(const void* record, size_t length, std::string& text, long long& firstTime,
                                   long long& lastTime)
{
    text.clear();
    if (length < kHeaderBytes)
        return false;
    const uint8_t* r = Bytes(record);
    const uint8_t hf = HeaderFlags(record);
    const uint8_t df = U8(record, kDataFlags);
    const int16_t reason = I16(record, kReason);
    char b[kTextBuffer] = "";
    const size_t n = sizeof b;

    strcat_safe(b, n, reason < 0 ? "d, " : "f, ");
    strcat_safe(b, n, (hf & kHfOutgoing) ? "1, " : "0, ");
    strcat_safe(b, n, (hf & kHfForward) ? "0, " : "1, ");
    AppendInterfaceAddress(b, n, r + kIfAddr, U32(record, kIfAddrLen));
    strcat_safe(b, n, ", ");
    if (hf & kHfEthernet)
        AppendEtherType(b, n, EtherType(record));
    else if (hf & kHfIpv4)
        strcat_safe(b, n, "IP");
    else if (hf & kHfIpv6)
        strcat_safe(b, n, "IPv6");
    strcat_safe(b, n, ", ");
    if (hf & kHfEthernet)
        AppendInterfaceAddress(b, n, r + kEthernet + 6, 6);
    strcat_safe(b, n, ", ");
    if (hf & kHfEthernet)
        AppendInterfaceAddress(b, n, r + kEthernet, 6);
    strcat_safe(b, n, ", ");
    AppendProtocol(b, n, record);
    strcat_safe(b, n, ", ");
    AppendTCPFlags(b, n, record);
    AppendICMP(b, n, record);
    AppendFragFlags(b, n, record);
    strcat_safe(b, n, ", ");
    const bool ports = HasPorts(record);
    AppendAddressColumn(b, n, record, kIp + 12, kIp + 8);
    strcat_safe(b, n, ", ");
    if (ports)
        AppendDecimal(b, n, SourcePort(record));
    strcat_safe(b, n, ", ");
    AppendAddressColumn(b, n, record, kIp + 16, kIp + 24);
    strcat_safe(b, n, ", ");
    if (ports)
        AppendDecimal(b, n, DestinationPort(record));
    AppendKeyDecimal(b, n, ", ", U32(record, kFrameLen));
    AppendKeyDecimal(b, n, ", ", I16(record, kType));
    AppendKeyDecimal(b, n, ", ", reason);
    AppendKeyDecimal(b, n, ", ", static_cast<int>(U32(record, kRuleId)));
    AppendKeyDecimal(b, n, ", ", InterfaceId(U32(record, kInterfaceIndex)));
    strcat_safe(b, n, ", ");
    AppendHexBytes(b, n, r + kNote, U16(record, kNoteLen), '\0');
    AppendKeyDecimal(b, n, ", ", U16(record, kPacketPos));
    AppendKeyDecimal(b, n, ", ", U32(record, kStreamPos));
    AppendKeyDecimal(b, n, ", ", RemapFlags(df));
    AppendKeyDecimal(b, n, ", ", U16(record, kPolicy));
    strcat_safe(b, n, ", ");
    if (df & (kDfData | kDfDataEarlier))
        AppendDecimal(b, n, U16(record, kDataLogId));
    strcat_safe(b, n, ", ");

    // The packet data: what the record announces, at most what was handed
    // over behind it.
    size_t data = 0;
    if (df & kDfData) {
        data = U16(record, kDataLen);
        if (data > length - kHeaderBytes)
            data = length - kHeaderBytes;
    }
    const size_t head = strlen(b);
    text.reserve(head + 2 * data);
    text.assign(b, head);
    for (size_t i = 0; i < data; ++i) {
        uint8_t byte = r[kHeaderBytes + i];
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    firstTime = static_cast<long long>(U32(record, kTimeSec)) * 1000000 + U32(record, kTimeUsec);
    lastTime = static_cast<long long>(U32(record, kLastSec)) * 1000000 + U32(record, kLastUsec);
    if (Tracing())
        QvaCore::LogTrace(kTrace, "%.200s", text);
    return true;
}

void CLogMpnpThread::RefreshSettings()
{
    PacketLogCache cache;
    CConfigUpdateThread* config = RefreshPacketLogSettings(m_configTick, "CLogMpnpThread", cache);
    if (config == nullptr)
        return;
    m_interfaceCached = false;
    SetCacheParameters(cache.records, static_cast<uint32_t>(cache.age), static_cast<uint32_t>(cache.idle));
    m_scan->RefreshSettings(*config);
}

bool CLogMpnpThread::ProcessLogEntry(const std::string& /*text*/, const long long& /*firstTime*/, const void* record)
{
    if (Tracing())
        QvaCore::LogTrace(kTrace, "CLogMpnpThread::ProcessLogEntry()");
    RefreshSettings();
    const int16_t reason = I16(record, kReason);
    CAgentApp* app = RunningAgentApp();
    if (reason == kReasonVmProtectionOn || reason == kReasonVmProtectionOff) {
        if (app != nullptr)
            app->SetVmProtection(reason == kReasonVmProtectionOn ? 1 : 2);
        return false;
    }
    if (reason == kReasonScanFirst || reason == kReasonScanSecond)
        return false;
    if (U8(record, kDataFlags) & kDfIgnore) {
        if (reason < 0)
            QvaCore::LogTrace(kTrace, "Ignoring payload log id=%d", static_cast<int>(U32(record, kRuleId)));
        return false;
    }
    if (HasIpv4(record)) {
        const uint8_t* source = Bytes(record) + kIp + 12;
        uint32_t address;
        memcpy(&address, source, sizeof address);
        if (HostIsInList(address, ExcludedHosts())) {
            if (Tracing())
                QvaCore::LogTrace(kTrace, "Ignoring log from %d.%d.%d.%d", source[0], source[1], source[2], source[3]);
            return false;
        }
    }
    return true;
}

} // namespace ZRAgent

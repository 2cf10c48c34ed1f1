// CScanDetector: the settings, the per-record analysis, the flow table and
// the time-bin work. Probe events and known probers are in
// ScanProbeEvent.cpp, the tuning in ScanTuning.cpp.
#include "ScanDetector.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "LogRecord.h"
#include "LoggerThread.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"
#include "rpc/ProbeConfiguration.h"

#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>

namespace ZRAgent {

using namespace LogRecord;

namespace {

const char* const kTrace = "LogScan";
const int16_t kReasonScanFirst = 10000;
const int16_t kReasonScanSecond = 10001;
const int16_t kReasonNoFlow = 139;
const int16_t kActionLogOnly = 6;
const uint8_t kSrcIpInHistoryList = 0x01;
const uint8_t kIpDontFragment = 0x40; // in the byte at IP offset 6
const uint8_t kTcpFin = 0x01;
const uint8_t kTcpSyn = 0x02;

uint32_t Address(const void* record, size_t at)
{
    uint32_t address;
    memcpy(&address, Bytes(record) + at, sizeof address);
    return address;
}

bool AllZero(const void* record, size_t at, size_t length)
{
    const uint8_t* p = Bytes(record) + at;
    return std::all_of(p, p + length, [](uint8_t b) { return b == 0; });
}

void Replace(std::list<IpSpace>*& list, std::list<IpSpace>* with)
{
    delete list;
    list = with;
}

} // namespace

CScanDetector::CScanDetector()
    : CScanDetector(CScanTuning::FromIni([] {
          CAgentApp* app = RunningAgentApp();
          return app != nullptr ? static_cast<wxConfigBase*>(app->GetIniConfig()) : nullptr;
      }()))
{
}

CScanDetector::CScanDetector(const CScanTuning& tuning)
    : m_tuning(tuning),
      m_scanLikeFactor((1.0 - tuning.prY0H1) / (1.0 - tuning.prY0H0)),
      m_normalFactor(tuning.prY0H1 / tuning.prY0H0),
      m_trace(QvaCore::LogTraceIsEnabled(kTrace))
{
}

CScanDetector::~CScanDetector()
{
    delete m_ignoredV4;
    delete m_watchedV4;
}

void CScanDetector::TraceLine(const wxString& text) const
{
    if (m_trace)
        QvaCore::LogTraceText(kTrace, text);
}

void CScanDetector::Start()
{
    m_lastAnalysis = TickNow();
}

uint32_t CScanDetector::TickNow() const
{
    return QvaCore::SystemTickCount();
}

// --- settings ------------------------------------------------------------------

void CScanDetector::RefreshSettings(const CConfigUpdateThread& config)
{
    std::list<IpSpace>* watched = nullptr;
    std::list<IpSpace>* ignored = nullptr;
    ZRRpc::CProbeConfigurations probes;
    config.getAgentConfigurationTrafficAnalysis(watched, ignored, probes);
    SetSettings(watched, ignored, probes);
}

void CScanDetector::SetSettings(std::list<IpSpace>* watched, std::list<IpSpace>* ignored,
                                const ZRRpc::CProbeConfigurations& probes)
{
    std::lock_guard<std::mutex> probe(m_probeLock);
    std::lock_guard<std::mutex> ignoredV4(m_ignoredV4Lock);
    std::lock_guard<std::mutex> watchedV4(m_watchedV4Lock);
    Replace(m_watchedV4, watched);
    Replace(m_ignoredV4, ignored);
    m_configuredTypes = 0;
    m_heartbeatTypes = 0;
    std::fill(std::begin(m_blacklistSeconds), std::end(m_blacklistSeconds), 0);
    for (const ZRRpc::CProbeConfiguration* c : probes.GetProbeConfigurations()) {
        const int type = c->GetProbeType();
        if (type < 0 || type >= ZRRpc::CProbeConfiguration::s_TypeCount)
            continue;
        const unsigned bit = 1u << type;
        m_configuredTypes |= bit;
        m_blacklistSeconds[type] = c->GetBlacklistSeconds();
        if (c->GetEarlyHeartbeat())
            m_heartbeatTypes |= bit;
        else
            m_heartbeatTypes &= ~bit;
    }
}

bool CScanDetector::AnyProbeTypeConfigured() const
{
    std::lock_guard<std::mutex> hold(m_probeLock);
    return m_configuredTypes != 0;
}

bool CScanDetector::SourceIgnored(const void* record) const
{
    if (!HasIpv4(record))
        return false;
    std::lock_guard<std::mutex> hold(m_ignoredV4Lock);
    return CLoggerThread::HostIsInList(Address(record, kIp + 12), m_ignoredV4);
}

bool CScanDetector::DestinationUnwatched(const void* record) const
{
    if (!HasIpv4(record))
        return false;
    std::lock_guard<std::mutex> hold(m_watchedV4Lock);
    return m_watchedV4 != nullptr && !CLoggerThread::HostIsInList(Address(record, kIp + 16), m_watchedV4);
}

// --- one record -----------------------------------------------------------------------

int CScanDetector::ProbePacketType(const void* record) const
{
    const uint8_t f = TcpFlags(record);
    const bool df = (U8(record, kIp + 6) & kIpDontFragment) != 0;
    if (f == 0x2B || (f == 0 && df))
        return ZRRpc::CProbeConfiguration::Fingerprint;
    if (f == 0xFF || f == 0x29)
        return ZRRpc::CProbeConfiguration::XmasScan;
    if ((f & (kTcpFin | kTcpSyn)) == (kTcpFin | kTcpSyn))
        return ZRRpc::CProbeConfiguration::SynFinScan;
    if (f == 0)
        return ZRRpc::CProbeConfiguration::NullScan;
    if (m_tuning.ignoredTcpFlags.count(f) != 0) {
        if (m_trace)
            TraceLine(wxString::Format("Ignoring packet with TCP flags of 0x%X.", f));
        return -2;
    }
    return -1;
}

bool CScanDetector::AnalyzeLogEntry(const void* record)
{
    if (m_trace)
        TraceLine("CLogMpnpThread::AnalyzeLogEntry()");
    const int16_t reason = I16(record, kReason);
    if (reason < 0 || (HeaderFlags(record) & kHfOutgoing) || !CLoggerThread::HasPorts(record) ||
        AllZero(record, kTransport, 4))
        return true;
    if (HasIpv4(record) ? AllZero(record, kIp + 12, 8) : AllZero(record, kIp + 8, 32))
        return true;
    if (!AnyProbeTypeConfigured() || SourceIgnored(record) || DestinationUnwatched(record))
        return true;
    if (reason == kReasonScanFirst)
        return true;
    if (reason != kReasonScanSecond && HasIpv4(record) && Protocol(record) == kProtoTcp) {
        const int type = ProbePacketType(record);
        if (type == -2)
            return true;
        if (type >= 0 && WriteProbeEvent(type, Address(record, kIp + 12), kProtoTcp))
            return true;
    }
    RecordFlow(record);
    return true;
}

void CScanDetector::RecordFlow(const void* record)
{
    if ((I16(record, kType) & ~0x80) == kActionLogOnly || I16(record, kReason) == kReasonNoFlow)
        return;
    if (U8(record, kHistoryFlags) & kSrcIpInHistoryList) {
        if (m_trace)
            TraceLine("Ignoring packet with bSrcIPInHistoryList set.");
        return;
    }
    if (!HasIpv4(record))
        return;
    CConnectionTableEntry flow;
    flow.destinationAddress = Address(record, kIp + 16);
    flow.sourceAddress = Address(record, kIp + 12);
    flow.destinationPort = DestinationPort(record);
    flow.sourcePort = SourcePort(record);
    HandleTerminatedFlow(flow, Protocol(record));
}

template <typename Set, typename Value> void CScanDetector::AddBounded(Set& set, const Value& value)
{
    if (set.size() < s_MaxSetSize)
        set.insert(value);
    else if (set.count(value) == 0)
        ++m_refused;
}

void CScanDetector::HandleTerminatedFlow(const CConnectionTableEntry& flow, uint8_t protocol)
{
    std::lock_guard<std::mutex> hold(m_flowLock);
    const SourceKey key(flow.sourceAddress, protocol);
    FlowTable::iterator it = m_flows.find(key);
    if (it == m_flows.end()) {
        if (m_flows.size() >= s_MaxEntries) {
            ++m_refused;
            return;
        }
        it = m_flows.emplace(key, FlowSets()).first;
    }
    AddBounded(it->second.addresses, flow.destinationAddress);
    AddBounded(it->second.ports, flow.destinationPort);
    if (m_trace) {
        TraceLine(wxString::Format("Source IP %s protocol %d has visited %llu unique IPs and %llu unique ports.",
                                   AddressText(flow.sourceAddress), protocol,
                                   static_cast<unsigned long long>(it->second.addresses.size()),
                                   static_cast<unsigned long long>(it->second.ports.size())));
    }
}

// --- time bins -------------------------------------------------------------------------

void CScanDetector::CacheMaintenance()
{
    const uint32_t now = TickNow();
    if (now - m_lastAnalysis.load() > m_tuning.timeBinMs) {
        AnalyzeBins();
        m_lastAnalysis = now;
    }
    ExpireKnownProbers();
    const uint64_t refused = m_refused.load();
    if (refused != m_refusedReported) {
        wxLogWarning("Scan detection tables full: %llu flow, likelihood or prober entries refused so far.",
                     static_cast<unsigned long long>(refused));
        m_refusedReported = refused;
    }
}

void CScanDetector::AnalyzeBins()
{
    FlowTable bins;
    {
        std::lock_guard<std::mutex> hold(m_flowLock);
        bins.swap(m_flows);
    }
    Reports reports;
    if (bins.empty()) {
        std::lock_guard<std::mutex> hold(m_likelihoodLock);
        for (LikelihoodTable::iterator it = m_likelihood.begin(); it != m_likelihood.end();) {
            LikelihoodTable::iterator entry = it++;
            UpdateLikelihoodRatio(entry, false, reports);
        }
    } else {
        for (const FlowTable::value_type& bin : bins)
            AnalyzeTerminatedFlow(bin.first.first, bin.first.second, bin.second, reports);
    }
    for (const ScanReport& r : reports)
        WriteProbeEvent(ZRRpc::CProbeConfiguration::HostPortScan, r.source, r.protocol, "%llu|%llu", r.addresses,
                        r.ports);
}

void CScanDetector::AnalyzeTerminatedFlow(uint32_t source, uint8_t protocol, const FlowSets& bin, Reports& reports)
{
    {
        std::lock_guard<std::mutex> probe(m_probeLock);
        if ((m_configuredTypes & (1u << ZRRpc::CProbeConfiguration::HostPortScan)) == 0) {
            std::lock_guard<std::mutex> hold(m_likelihoodLock);
            m_likelihood.clear();
            return;
        }
    }
    if (IsKnownProber(source, ZRRpc::CProbeConfiguration::HostPortScan))
        return;
    // A source reported in this pass is known once its event is written.
    for (const ScanReport& r : reports)
        if (r.source == source)
            return;
    const double a = static_cast<double>(bin.addresses.size());
    const double p = static_cast<double>(bin.ports.size());
    const bool scanLike = p / a > m_tuning.portsPerIp || a / p > m_tuning.ipsPerPort;
    std::lock_guard<std::mutex> hold(m_likelihoodLock);
    const SourceKey key(source, protocol);
    LikelihoodTable::iterator entry = m_likelihood.find(key);
    if (p / a > m_tuning.portsPerIpFlagNow) {
        reports.push_back({source, protocol, bin.addresses.size(), bin.ports.size()});
        if (entry != m_likelihood.end())
            m_likelihood.erase(entry);
    } else if (entry == m_likelihood.end()) {
        if (!scanLike)
            return;
        if (m_likelihood.size() >= s_MaxEntries) {
            ++m_refused;
            return;
        }
        Likelihood& l = m_likelihood[key];
        l.seen = bin;
        l.ratio = m_scanLikeFactor;
    } else {
        for (uint32_t address : bin.addresses)
            AddBounded(entry->second.seen.addresses, address);
        for (uint16_t port : bin.ports)
            AddBounded(entry->second.seen.ports, port);
        UpdateLikelihoodRatio(entry, scanLike, reports);
    }
}

void CScanDetector::UpdateLikelihoodRatio(LikelihoodTable::iterator entry, bool scanLike, Reports& reports)
{
    Likelihood& l = entry->second;
    l.ratio *= scanLike ? m_scanLikeFactor : m_normalFactor;
    const uint32_t source = entry->first.first;
    const int protocol = entry->first.second;
    if (m_trace)
        TraceLine(wxString::Format("Likelihood ratio for IP %s protocol %d is currently %f", AddressText(source),
                                   protocol, l.ratio));
    if (l.ratio > m_tuning.ratioCeiling) {
        reports.push_back({source, static_cast<uint8_t>(protocol), l.seen.addresses.size(), l.seen.ports.size()});
        m_likelihood.erase(entry);
    } else if (l.ratio < m_tuning.ratioFloor) {
        if (m_trace)
            TraceLine(wxString::Format("Removed IP %s protocol %d from consideration as a host/port scanner",
                                       AddressText(source), protocol));
        m_likelihood.erase(entry);
    }
}

size_t CScanDetector::FlowCount() const
{
    std::lock_guard<std::mutex> hold(m_flowLock);
    return m_flows.size();
}

size_t CScanDetector::LikelihoodCount() const
{
    std::lock_guard<std::mutex> hold(m_likelihoodLock);
    return m_likelihood.size();
}

} // namespace ZRAgent

// ZRAgent::CScanDetector: the port- and host-scan detection of the traffic
// event logger. Every firewall record passes AnalyzeLogEntry (logger
// thread):
//
//   - single TCP probe packets by their flags byte F (DF: the IP header's
//     don't-fragment bit), the first match deciding:
//       F = 0x2B, or F = 0 with DF     type 0 (fingerprint probe)
//       F = 0xFF or 0x29               type 4 (Xmas)
//       F has SYN and FIN              type 3 (SYN-FIN)
//       F = 0                          type 2 (null)
//   - flows: per (source, protocol) the distinct destination addresses and
//     ports of the current time bin (incoming IPv4 TCP/UDP records whose
//     action type is not 6).
//
// CacheMaintenance (the agent's maintenance thread) closes a bin when more
// than ScanTimeBinMillisec passed since the last one. With A addresses and
// P ports in a source's bin, the bin looks like a scan when P / A >
// ScanPortsPerIp or A / P > ScanIpsPerPort; P / A > ScanPortsPerIpFlagNow
// is reported at once. A source with a scan-like bin gets a likelihood
// ratio (threshold random walk) that every later bin multiplies by
// (1 - PrY0H1) / (1 - PrY0H0) (scan-like) or PrY0H1 / PrY0H0 (normal, also
// every bin without any flow); above the ceiling the scan is reported,
// below the floor the source is dropped.
//
// A detection is the agent event 7000 + type
//   "%d|%.64s|%s|%d|%d"  id, type name, source, protocol, blacklist seconds
//   type 1 adds "|A|P"   distinct destination addresses and ports
// after which the source is "known" for that type (not reported again)
// until its retention ends: the type's blacklist time, else
// ScanningIpsRetentionMsec. A type with a blacklist time puts the source on
// the driver's blacklist (the configuration thread refuses the host's own
// addresses and the agent's peers; the event then reports 0 seconds).
//
// Tuning: ini group "Analysis", read once at construction. Settings: the
// traffic analysis of the security configuration (watched destinations,
// ignored sources, probe configurations).
//
// The tables are bounded (s_MaxEntries each, s_MaxSetSize addresses or
// ports per entry); what does not fit is refused and counted.
//
// Locks: every table and list has its own. The logger thread holds one at
// a time, except SetSettings, which takes the probe settings and the four
// lists in that order. The maintenance thread takes the flow table, then
// the likelihood table, then the probe settings or known probers (one at a
// time); events of scans are written after those locks are released, so
// the driver and resolver calls of blacklisting never hold up the logger
// thread.
#pragma once

#include "DriverInterface.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class wxConfigBase;

namespace ZRRpc {
class CProbeConfigurations;
}

namespace ZRAgent {

class CConfigUpdateThread;

// One flow as the detection records it.
struct CConnectionTableEntry
{
    uint32_t destinationAddress = 0; // the record's four bytes
    uint32_t sourceAddress = 0;
    uint16_t destinationPort = 0; // host order
    uint16_t sourcePort = 0;
};

struct CScanTuning
{
    double prY0H0 = 0.8;
    double prY0H1 = 0.2;
    uint32_t retentionMs = 300000;
    uint32_t timeBinMs = 10000;
    double ipsPerPort = 3.0;
    double portsPerIp = 3.0;
    double portsPerIpFlagNow = 64.0;
    double ratioFloor = 0.01;
    double ratioCeiling = 99.0;
    std::set<uint8_t> ignoredTcpFlags;

    // The ini group "Analysis" of `ini` (defaults for null or absent keys).
    static CScanTuning FromIni(wxConfigBase* ini);
    // "IgnoreTcpFlags": values split at ",", ";", blank and tab, each in
    // the radix of its prefix; others skipped, out-of-range ones warned.
    static std::set<uint8_t> ParseIgnoredFlags(const wxString& text);
};

class CScanDetector
{
public:
    typedef std::pair<uint32_t, uint8_t> SourceKey; // (source, protocol or probe type)
    struct FlowSets
    {
        std::set<uint32_t> addresses;
        std::set<uint16_t> ports;
    };
    struct Likelihood
    {
        FlowSets seen;
        double ratio = 0.0;
    };
    typedef std::map<SourceKey, FlowSets> FlowTable;
    typedef std::map<SourceKey, Likelihood> LikelihoodTable;

    static const size_t s_MaxEntries = 65536;
    static const size_t s_MaxSetSize = 65536;

    // Tuning from the application's ini data.
    CScanDetector();
    explicit CScanDetector(const CScanTuning& tuning);
    virtual ~CScanDetector();

    // The thread starts: the first time bin begins.
    void Start();
    // New traffic-analysis settings from the configuration thread.
    void RefreshSettings(const CConfigUpdateThread& config);
    // Takes the lists (null: absent) and reads the probe configurations.
    void SetSettings(std::list<IpSpace>* watched, std::list<IpSpace>* ignored,
                     const ZRRpc::CProbeConfigurations& probes);

    // One driver record (logger thread); always true.
    bool AnalyzeLogEntry(const void* record);
    // The time-bin work and the expiry of known probers (maintenance).
    void CacheMaintenance();

    // False when the type is not configured; true when written or
    // suppressed. `format` (may be null) and its arguments add "|" and text.
    bool WriteProbeEvent(int type, uint32_t source, uint8_t protocol, const char* format = nullptr, ...);
    void HandleTerminatedFlow(const CConnectionTableEntry& flow, uint8_t protocol);

    // Entries and set members refused since construction (tables full).
    uint64_t RefusedEntries() const { return m_refused.load(); }
    size_t FlowCount() const;
    size_t LikelihoodCount() const;
    size_t KnownProberCount() const;
    // "%d.%d.%d.%d" of the four bytes.
    static wxString AddressText(uint32_t address);
    const CScanTuning& Tuning() const { return m_tuning; }
    double ScanLikeFactor() const { return m_scanLikeFactor; }
    double NormalFactor() const { return m_normalFactor; }

protected:
    virtual uint32_t TickNow() const;
    // The configuration thread's BlacklistIp; false without one (refused
    // false, nothing sent).
    virtual bool BlacklistIp(uint32_t address, const wxString& text, uint32_t seconds, bool& refused);
    virtual void RequestEarlyHeartbeat();

private:
    // A scan found while the tables were locked, reported after.
    struct ScanReport
    {
        uint32_t source;
        uint8_t protocol;
        unsigned long long addresses;
        unsigned long long ports;
    };
    typedef std::vector<ScanReport> Reports;

    bool AnyProbeTypeConfigured() const;
    bool SourceIgnored(const void* record) const;
    bool DestinationUnwatched(const void* record) const;
    // The probe type of a TCP packet by its flags, else -1 (a flow) or -2
    // (an ignored flag value).
    int ProbePacketType(const void* record) const;
    void RecordFlow(const void* record);
    void AnalyzeBins();
    void AnalyzeTerminatedFlow(uint32_t source, uint8_t protocol, const FlowSets& bin, Reports& reports);
    // Removes the entry when it crossed the ceiling (report) or the floor.
    void UpdateLikelihoodRatio(LikelihoodTable::iterator entry, bool scanLike, Reports& reports);
    void ExpireKnownProbers();
    bool IsKnownProber(uint32_t source, int type) const;
    template <typename Set, typename Value> void AddBounded(Set& set, const Value& value);
    // Callers test m_trace first: the text is not made on the record path
    // unless tracing is on.
    void TraceLine(const wxString& text) const;

    const CScanTuning m_tuning;
    const double m_scanLikeFactor;
    const double m_normalFactor;
    const bool m_trace;

    // Probe settings.
    mutable std::mutex m_probeLock;
    unsigned m_configuredTypes = 0;           // bit per type
    int32_t m_blacklistSeconds[5] = {0, 0, 0, 0, 0};
    unsigned m_heartbeatTypes = 0;            // bit per type

    // Address lists (owned; null: absent), of IPv4 addresses only: an IPv6
    // source is never ignored nor an IPv6 destination unwatched.
    mutable std::mutex m_ignoredV4Lock;
    std::list<IpSpace>* m_ignoredV4 = nullptr;
    mutable std::mutex m_watchedV4Lock;
    std::list<IpSpace>* m_watchedV4 = nullptr;

    // (source, probe type) -> expiry tick.
    mutable std::mutex m_proberLock;
    std::map<SourceKey, uint32_t> m_knownProbers;

    mutable std::mutex m_flowLock;
    FlowTable m_flows;

    mutable std::mutex m_likelihoodLock;
    LikelihoodTable m_likelihood;

    std::atomic<uint32_t> m_lastAnalysis{0};
    std::atomic<uint64_t> m_refused{0};
    uint64_t m_refusedReported = 0; // maintenance thread
};

} // namespace ZRAgent

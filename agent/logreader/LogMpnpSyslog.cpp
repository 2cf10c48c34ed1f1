// CLogMpnpThread::SyslogFormat: the plain and CEF syslog messages of
// firewall and payload records. Level 0 plain, 1 CEF, 2 CEF with labels
// (and, for records that carry it, the packet data in Base64).
#include "LogMpnpThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "LogRecord.h"
#include "LookupCache.h"

#include "qvacore/Text.h"
#include "rpc/FilterTexts.h"

#include <wx/app.h>
#include <wx/base64.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace ZRAgent {

using QvaCore::snprintfcat;
using QvaCore::strcat_safe;
using namespace LogRecord;

namespace {

const size_t kMessageBuffer = 65536;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The UTF-8 text with its blanks as underscores (a blank byte is never
// part of a longer UTF-8 sequence).
std::string Blanks(const wxString& text)
{
    std::string out = Utf8(text);
    std::replace(out.begin(), out.end(), ' ', '_');
    return out;
}


// The CEF severity of a payload filter's severity.
int PayloadSeverityCEF(int severity)
{
    switch (severity) {
    case 1: return 3;
    case 2: return 6;
    case 3: return 8;
    case 4: return 10;
    default: return 9;
    }
}

std::string Base64(const uint8_t* bytes, size_t length)
{
    return Utf8(wxBase64Encode(bytes, length));
}

// The length (u16) and its key: "out"/"in" in CEF, "LEN" plain; then the
// fields that both record kinds carry.
void AppendPacketFields(int format, const void* record, char* buffer, size_t size)
{
    CLoggerThread::AppendIPsSyslog(format, buffer, size, record);
    const char* key = format == 0 ? nullptr : (HeaderFlags(record) & kHfOutgoing) ? "out" : "in";
    CLoggerThread::AppendLengthSyslog(buffer, size, static_cast<uint16_t>(U32(record, kFrameLen)), key);
    CLoggerThread::AppendFragFlagsSyslog(format, buffer, size, record);
    CLoggerThread::AppendProtocolSyslog(format, buffer, size, record);
    CLoggerThread::AppendPortsSyslog(format, buffer, size, record);
    CLoggerThread::AppendTCPFlagsSyslog(format, buffer, size, record);
    CLoggerThread::AppendICMPSyslog(format, buffer, size, record);
    CLoggerThread::AppendRepeatCountSyslog(format, buffer, size, record);
}

// A rule's name as the messages show it, and its action: from the packet
// filter of that id, else the id as the name and action 2.
struct PacketRuleText
{
    std::string plain; // blanks as '_'
    std::string cef;   // escaped for the CEF prefix
    int action = 2;
};

const PacketRuleText& PacketRule(CConfigUpdateThread& config, uint32_t ruleId)
{
    thread_local CLookupCache<uint32_t, PacketRuleText> known;
    return known.Get(config.getLookupGeneration(), ruleId, [&config, ruleId] {
        PacketRuleText rule;
        wxString name;
        if (!config.getPacketFilterInfo(ruleId, name, rule.action)) {
            name = QvaCore::DecimalString(static_cast<int>(ruleId));
            rule.action = 2;
        }
        rule.plain = Blanks(name);
        rule.cef = Utf8(CSyslogger::EscapeCEFPrefix(name));
        return rule;
    });
}

// A payload rule's name, direction, severity and identifier: from the
// payload filter of that id, else the id as the name, incoming, 0 and none.
struct PayloadRuleInfo
{
    wxString name;
    bool incoming = true;
    int severity = 0;
    wxString identifier;
};

const PayloadRuleInfo& PayloadRule(CConfigUpdateThread& config, uint32_t ruleId)
{
    thread_local CLookupCache<uint32_t, PayloadRuleInfo> known;
    return known.Get(config.getLookupGeneration(), ruleId, [&config, ruleId] {
        PayloadRuleInfo rule;
        if (!config.getPayloadFilterInfo(ruleId, rule.name, rule.incoming, rule.severity, rule.identifier)) {
            rule = PayloadRuleInfo();
            rule.name = QvaCore::DecimalString(static_cast<int>(ruleId));
        }
        return rule;
    });
}

// The " act=" value of an action: plain (blanks as '_') or CEF-escaped,
// with "IDS:" in front for a record of detection only.
const std::string& ActionText(int action, bool detectOnly, bool plain)
{
    thread_local CLookupCache<int64_t, std::string> known;
    const int64_t key = static_cast<int64_t>(action) * 4 + (detectOnly ? 2 : 0) + (plain ? 1 : 0);
    return known.Get(0, key, [action, detectOnly, plain] {
        wxString act = (detectOnly ? "IDS:" : "") + ZRRpc::CPacketFilter::FilterActionToString(action);
        return plain ? Blanks(act) : Utf8(CSyslogger::EscapeCEFExtension(act));
    });
}

} // namespace

void CLogMpnpThread::FirewallSyslog(int format, const void* record, char* buffer, size_t size)
{
    CConfigUpdateThread* config = RunningConfigThread();
    const uint32_t ruleId = U32(record, kRuleId);
    const int16_t reason = I16(record, kReason);
    const int16_t type = I16(record, kType);
    int action = 2;
    std::string plainName, cefName; // the name in plain ("PKT:" before a rule's) and CEF messages
    if (ruleId != 0) {
        const PacketRuleText& rule = PacketRule(*config, ruleId);
        action = rule.action;
        plainName = format == 0 ? "PKT:" + rule.plain : rule.plain;
        cefName = rule.cef;
    } else if (reason != 0) {
        wxString name = ZRRpc::CPacketFilter::LogStatusToString(reason);
        plainName = Blanks(name);
        cefName = Utf8(CSyslogger::EscapeCEFPrefix(name));
    }
    if (type != 0)
        action = (type & ~0x80) == 1 ? 2 : 0;

    if (format == 0) {
        snprintfcat(buffer, size, "REASON=%.128s", plainName.c_str());
        AppendHostIdentity(buffer, size);
    } else {
        CSyslogger::AppendHeaderCEF(buffer, size);
        int signature = reason;
        int severity = 5;
        if (ruleId != 0) {
            signature = action == 0 ? 20 : 21;
            severity = action == 0 ? 0 : 5;
        }
        snprintfcat(buffer, size, "%d|%s|%d|", signature, cefName.c_str(), severity);
        CSyslogger::AppendHostIdentityCEF(format, buffer, size);
    }
    if (format != 1)
        snprintfcat(buffer, size, " act=%.32s", ActionText(action, (type & 0x80) != 0, format == 0).c_str());
    if (HasEthernet(record)) {
        const uint8_t* r = Bytes(record);
        if (format != 0)
            AppendInterfaceInfoCEF(format, buffer, size, r + kEthernet);
        else
            AppendInterfaceInfoSyslog(buffer, size, !(HeaderFlags(record) & kHfOutgoing), r + kIfAddr,
                                      U32(record, kIfAddrLen), r + kEthernet);
    }
    AppendPacketFields(format, record, buffer, size);
}

void CLogMpnpThread::PayloadSyslog(int format, const void* record, char* buffer, size_t size)
{
    CConfigUpdateThread* config = RunningConfigThread();
    const uint32_t ruleId = U32(record, kRuleId);
    const int16_t reason = I16(record, kReason);
    const int16_t type = I16(record, kType);
    wxString name, identifier;
    std::string kind; // "PLD:" before a rule's name in plain messages
    bool incoming = true;
    int severity = 0;
    if (ruleId != 0) {
        const PayloadRuleInfo& rule = PayloadRule(*config, ruleId);
        name = rule.name;
        incoming = rule.incoming;
        severity = rule.severity;
        identifier = rule.identifier;
        if (format == 0)
            kind = "PLD:";
    } else {
        name = ZRRpc::CPayloadFilter::LogStatusToString(reason);
    }

    if (format == 0) {
        snprintfcat(buffer, size, "REASON=%.128s %s", (kind + Blanks(name)).c_str(),
                    (HeaderFlags(record) & kHfForward) ? "FWD" : "REV");
        AppendHostIdentity(buffer, size);
    } else {
        CSyslogger::AppendHeaderCEF(buffer, size);
        wxString signature;
        int cefSeverity = 5;
        if (ruleId != 0) {
            signature = identifier.empty() ? wxString("10") : identifier;
            cefSeverity = PayloadSeverityCEF(severity);
        } else {
            signature = QvaCore::DecimalString(std::abs(static_cast<int>(reason)));
        }
        snprintfcat(buffer, size, "%s|%s|%d|", Utf8(CSyslogger::EscapeCEFPrefix(signature)).c_str(),
                    Utf8(CSyslogger::EscapeCEFPrefix(name)).c_str(), cefSeverity);
        CSyslogger::AppendHostIdentityCEF(format, buffer, size);
    }
    if (HasEthernet(record)) {
        const uint8_t* r = Bytes(record);
        if (format != 0)
            AppendInterfaceInfoCEF(format, buffer, size, r + kEthernet);
        else
            AppendInterfaceInfoSyslog(buffer, size, incoming, r + kIfAddr, U32(record, kIfAddrLen), r + kEthernet);
    }
    AppendPacketFields(format, record, buffer, size);

    strcat_safe(buffer, size, " act=");
    if (type & 0x80)
        strcat_safe(buffer, size, "IDS:");
    strcat_safe(buffer, size, Utf8(ZRRpc::CPayloadFilter::LogActionToString(type & ~0x80)).c_str());
    const bool cef = format != 0;
    const bool labels = format >= 2;
    if (reason < -1) {
        snprintfcat(buffer, size, " %s=%d", cef ? "cn2" : "STATUS", reason);
        if (labels)
            strcat_safe(buffer, size, " cn2Label=DPI Reason");
    }
    snprintfcat(buffer, size, " %s=%u", cef ? "cn3" : "POS", U16(record, kPacketPos));
    if (labels)
        strcat_safe(buffer, size, " cn3Label=DPI Packet Position");
    snprintfcat(buffer, size, " %s=%u", cef ? "cs5" : "SPOS", U32(record, kStreamPos));
    if (labels)
        strcat_safe(buffer, size, " cs5Label=DPI Stream Position");

    size_t noteLen = U16(record, kNoteLen);
    if (noteLen > 16)
        noteLen = 16;
    if (noteLen != 0) {
        const uint8_t* note = Bytes(record) + kNote;
        bool printable = true;
        for (size_t i = 0; i < noteLen; ++i)
            printable = printable && isprint(note[i]) != 0;
        if (printable) {
            wxString text = wxString::From8BitData(reinterpret_cast<const char*>(note), noteLen);
            std::string value = cef ? Utf8(CSyslogger::EscapeCEFExtension(text)) : Blanks(text);
            snprintfcat(buffer, size, " %s=%s", cef ? "cs1" : "NOTE", value.c_str());
        } else {
            std::string value = Base64(note, noteLen);
            if (cef)
                value = Utf8(CSyslogger::EscapeCEFExtension(wxString::FromUTF8(value.c_str())));
            snprintfcat(buffer, size, " %s=%.128s", cef ? "cs1" : "NOTE", value.c_str());
        }
        if (labels)
            strcat_safe(buffer, size, " cs1Label=DPI Note");
    }
    snprintfcat(buffer, size, " %s=%u", cef ? "cs6" : "FLAGS", RemapFlags(U8(record, kDataFlags)));
    if (labels)
        strcat_safe(buffer, size, " cs6Label=DPI Flags");
}

bool CLogMpnpThread::SyslogFormat(const void* record, size_t length, std::string& line)
{
    if (RunningConfigThread() == nullptr || length < kHeaderBytes)
        return false;
    const int format = Syslog().GetFormat();
    if (m_message.size() != kMessageBuffer)
        m_message.resize(kMessageBuffer);
    m_message[0] = '\0';
    if (I16(record, kReason) >= 0)
        FirewallSyslog(format, record, m_message.data(), m_message.size());
    else
        PayloadSyslog(format, record, m_message.data(), m_message.size());
    line = m_message.data();

    // Packet data: what the record announces, at most what was handed over.
    size_t data = (U8(record, kDataFlags) & kDfData) ? U16(record, kDataLen) : 0;
    if (data > length - kHeaderBytes)
        data = length - kHeaderBytes;
    if (format >= 2 && data != 0) {
        std::string encoded = Base64(Bytes(record) + kHeaderBytes, data);
        line += " VeltraneQvPacketData=";
        line += Utf8(CSyslogger::EscapeCEFExtension(wxString::FromUTF8(encoded.c_str())));
    }
    return true;
}

} // namespace ZRAgent

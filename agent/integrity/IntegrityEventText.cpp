#include "IntegrityEventText.h"

#include "HostServices.h"
#include "Syslogger.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"

#include <wx/log.h>

namespace ZRAgent {
namespace IntegrityEventText {

namespace {

bool IsTimestamp(const wxString& name)
{
    return name == "created" || name == "lastModified" || name == "lastAccessed";
}

wxString DisplayTime(const wxString& ns)
{
    unsigned long long value = 0;
    if (ns.empty() || !ns.ToULongLong(&value))
        return ns;
    return wxString::Format("%lld", static_cast<long long>(FileTimestampToJTime(value)));
}

wxString Base64(const wxString& text)
{
    return QvaCore::toBase64String(QvaCore::ToUtf8(text));
}

// Control characters other than LF and CR (which CEF escapes) would end or
// corrupt the line at the receiver: each is written as the text "\xNN".
wxString VisibleControls(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUint32 v = c.GetValue();
        if ((v < 0x20 && v != '\n' && v != '\r') || v == 0x7F)
            out += wxString::Format("\\x%02X", static_cast<unsigned>(v));
        else
            out += c;
    }
    return out;
}

std::string Escaped(const wxString& text)
{
    return QvaCore::ToUtf8(CSyslogger::EscapeCEFExtension(VisibleControls(text)));
}

std::string Extension(const LineInput& in, int format)
{
    const std::string keyField = format >= 2 ? " filePath=" : " fname=";
    switch (in.change) {
    case 1:
        return in.hasNew ? "created" + keyField + Escaped(in.newKey) : "created";
    case 2:
        return in.hasOld && in.hasNew ? "updated" + keyField + Escaped(in.newKey) + " msg=" + Escaped(in.details)
                                      : "updated";
    case 3:
        return in.hasOld ? "deleted" + keyField + Escaped(in.oldKey) : "deleted";
    case 4:
        if (!in.hasOld || !in.hasNew)
            return "renamed";
        if (format >= 2)
            return "renamed oldfilePath=" + Escaped(in.oldKey) + " filePath=" + Escaped(in.newKey);
        return "renamed fname=" + Escaped(in.oldKey) + " -> " + Escaped(in.newKey);
    default:
        return "unknown";
    }
}

} // namespace

void AppendChangeDetails(wxString& description, wxString& details, const wxString& name, const wxString& oldValue,
                         const wxString& oldFriendly, const wxString& newValue, const wxString& newFriendly)
{
    wxString before = oldFriendly, after = newFriendly;
    if (oldFriendly == newFriendly) {
        before = IsTimestamp(name) ? DisplayTime(oldValue) : oldValue;
        after = IsTimestamp(name) ? DisplayTime(newValue) : newValue;
    }
    if (!description.empty())
        description += "\n";
    description += name + ":" + Base64(before) + "_" + Base64(after);
    if (!details.empty())
        details += ",";
    details += name;
}

void DescribeUpdate(const std::vector<AttributeRow>& rows, int64_t oldEntityId, wxString& description,
                    wxString& details)
{
    const AttributeRow* pending = nullptr;
    auto reportAlone = [&](const AttributeRow& r) {
        if (r.entityId == oldEntityId)
            AppendChangeDetails(description, details, r.name, r.value, r.friendlyValue, "", "");
        else
            AppendChangeDetails(description, details, r.name, "", "", r.value, r.friendlyValue);
    };
    for (const AttributeRow& row : rows) {
        if (pending != nullptr && pending->name == row.name) {
            if (pending->value != row.value)
                AppendChangeDetails(description, details, row.name, pending->value, pending->friendlyValue,
                                    row.value, row.friendlyValue);
            pending = nullptr;
            continue;
        }
        if (pending != nullptr)
            reportAlone(*pending);
        pending = &row;
    }
    if (pending != nullptr)
        reportAlone(*pending);
}

long SignatureId(int ruleId, const wxString& identifier)
{
    if (identifier.empty())
        return 30;
    if (!identifier.IsNumber()) {
        wxLogError("Identifier for SI rule (id=%d) is not a number: %s", ruleId, identifier);
        return 30;
    }
    long value = 0;
    if (!identifier.ToLong(&value, 10)) {
        wxLogError("Identifier for SI rule (id=%d) is invalid: %s", ruleId, identifier);
        return 30;
    }
    return value > 999999 ? value + 1000000 : value;
}

int CefSeverity(int severity)
{
    switch (severity) {
    case 1: return 3;
    case 2: return 6;
    case 3: return 8;
    case 4: return 10;
    default: return 9;
    }
}

std::string CutEscapedUtf8(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    size_t backslashes = 0;
    while (backslashes < cut && text[cut - 1 - backslashes] == '\\')
        ++backslashes;
    if (backslashes % 2 == 1)
        --cut;
    return text.substr(0, cut);
}

std::string FormatLine(const LineInput& in, int format)
{
    char head[4096] = "";
    CSyslogger::AppendHeaderCEF(head, sizeof head);
    std::string line = head;
    const std::string name = CutEscapedUtf8(QvaCore::ToUtf8(CSyslogger::EscapeCEFPrefix(VisibleControls(in.ruleName))), s_MaxNameBytes);
    line += wxString::Format("%ld|", SignatureId(in.ruleId, in.ruleIdentifier)).ToStdString();
    line += name;
    line += wxString::Format("|%d|", CefSeverity(in.severity)).ToStdString();
    char identity[4096] = "";
    CSyslogger::AppendHostIdentityCEF(format, identity, sizeof identity);
    line += identity;
    line += " act=";
    const size_t room = line.size() < s_MaxLineBytes ? s_MaxLineBytes - line.size() : 0;
    line += CutEscapedUtf8(Extension(in, format), room);
    return line;
}

} // namespace IntegrityEventText
} // namespace ZRAgent

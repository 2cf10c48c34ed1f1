// The texts of an integrity event: the description of an update (one line
// per differing attribute, "name:Base64(old)_Base64(new)"), the change
// details (the differing names joined by ","), the signature id and CEF
// severity of a rule, and the CEF line sent for the event.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZRAgent {
namespace IntegrityEventText {

// One Attributes row of the old or the new entity.
struct AttributeRow
{
    wxString name, value, friendlyValue;
    int64_t entityId;
};

// Appends one description line and one name (separators only between
// items). The friendly values are shown when they differ, else the values;
// the times "created", "lastModified" and "lastAccessed" (ns) as ms.
void AppendChangeDetails(wxString& description, wxString& details, const wxString& name, const wxString& oldValue,
                         const wxString& oldFriendly, const wxString& newValue, const wxString& newFriendly);

// Describes the rows of both entities, ordered by name and then entityId:
// a pair of the same name whose values differ gives a line; a row without
// partner gives a line with an empty other side.
void DescribeUpdate(const std::vector<AttributeRow>& rows, int64_t oldEntityId, wxString& description,
                    wxString& details);

// The rule identifier as a number: 30 when empty or not a decimal number
// (logged), identifiers above 999999 get 1000000 added.
long SignatureId(int ruleId, const wxString& identifier);
// Rule severity 1..4 -> 3, 6, 8, 10; anything else 9.
int CefSeverity(int severity);

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence nor
// between an escaping "\" and the character it escapes.
std::string CutEscapedUtf8(const std::string& text, size_t limit);

// The event as the CEF line sent to syslog; `format` is the sender's
// format level, `hasOld`/`hasNew` whether the rows exist.
struct LineInput
{
    int ruleId = 0;
    wxString ruleName, ruleIdentifier;
    int severity = 0;
    int change = 0;
    bool hasOld = false, hasNew = false;
    wxString oldKey, newKey, details;
};
static const size_t s_MaxLineBytes = 65528;
static const size_t s_MaxNameBytes = 128;
std::string FormatLine(const LineInput& in, int format);

} // namespace IntegrityEventText
} // namespace ZRAgent

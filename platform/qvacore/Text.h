// Text helpers: GUIDs, hex, wiping secrets, and bounded C string helpers.
#pragma once

#include <wx/buffer.h>
#include <wx/string.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace QvaCore {

// 16 bytes in their stored order; text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
// (upper-case hex, the bytes in order).
struct GUID
{
    uint8_t bytes[16] = {};
    bool operator==(const GUID& o) const { return std::equal(bytes, bytes + 16, o.bytes); }
    bool operator!=(const GUID& o) const { return !(*this == o); }
};

// Reads the text form, with or without surrounding braces, hex digits of
// either case; false (guid untouched) for anything else.
bool Parse(const wxString& text, GUID& guid);
wxString toString(const GUID& guid);

// Ids of a set, ascending, separated by commas ("" for an empty set).
template <typename Set> wxString toString(const Set& ids)
{
    std::vector<int64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    wxString out;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i != 0)
            out += ',';
        out += wxString::Format("%lld", static_cast<long long>(sorted[i]));
    }
    return out;
}

typedef std::set<int64_t> Int64Set;
typedef std::map<wxString, Int64Set> MapStringToInt64Set;

// Adds `id` to the set that `key` maps to (the set is created when missing).
inline void AddToMapSet(MapStringToInt64Set& map, const wxString& key, int64_t id)
{
    map[key].insert(id);
}

// The elements of a set joined by `separator`, in the set's order (ids in
// decimal, texts unchanged), inside parentheses when `parentheses` is set:
// an empty set gives "()" with parentheses and "" without.
inline wxString ListElementText(int64_t id) { return wxString::Format("%lld", static_cast<long long>(id)); }
inline wxString ListElementText(const wxString& text) { return text; }
template <typename Set> wxString toList(const Set& items, wxUniChar separator, bool parentheses)
{
    wxString out;
    if (parentheses)
        out += '(';
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += separator;
        first = false;
        out += ListElementText(item);
    }
    if (parentheses)
        out += ')';
    return out;
}

// Reads the form "(1,2,3)" into `ids` (cleared first): an empty text gives
// true and an empty set; otherwise the text must be at least three
// characters within parentheses, each comma-separated piece a base-10
// 64-bit integer. Any other text gives false.
bool fromList(const wxString& text, Int64Set& ids);

// A number as "%lld" writes it, made without a formatted print (the
// integrity scanners and the record loader write one for every row).
std::string DecimalBytes(int64_t value);
wxString DecimalString(int64_t value);

// The value of one hexadecimal digit, or -1 for any other character.
int HexValue(wxUniChar c);

// Upper-case hex of the bytes; with `colons` the bytes are separated by ':'
// ("AB:CD:..."), the form of certificate fingerprints. toHexBytes gives the
// same characters as bytes, without a wide string.
std::string toHexBytes(const void* data, size_t length, bool colons);
wxString toHexString(const void* data, size_t length, bool colons);
inline wxString toHexString(const wxMemoryBuffer& buf, bool colons)
{
    return toHexString(buf.GetData(), buf.GetDataLen(), colons);
}

// Standard Base64 (RFC 4648, with "=" padding). Decoding skips white space
// (line breaks included) and fails (bytes emptied) on any other character
// outside the alphabet, on a length that is not a multiple of four, or on
// padding anywhere but at the end.
bool fromBase64String(const wxString& text, std::string& bytes);
wxString toBase64String(const void* data, size_t length);
inline wxString toBase64String(const std::string& bytes) { return toBase64String(bytes.data(), bytes.size()); }

// The text with every "|" replaced by "/": names and texts put into the
// "|"-separated agent events cannot add fields to them.
wxString ReplaceBars(const wxString& text);

// Overwrites the contents with zeros (the write is not optimised away) and
// empties the object.
void Scrub(wxString& text);
void Scrub(std::string& text);
void Scrub(wxMemoryBuffer& buf);
void ScrubBytes(void* data, size_t length);

// Bounded C string helpers: they never write past `size` bytes and always
// leave `buf` NUL-terminated (when size > 0). Each returns true when the
// whole result fitted, false when it was cut short.
bool strcpy_safe(char* buf, size_t size, const char* src);
bool strcat_safe(char* buf, size_t size, const char* src);
bool snprintfcat(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool vsnprintfcat(char* buf, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

} // namespace QvaCore

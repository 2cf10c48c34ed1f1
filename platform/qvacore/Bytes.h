// The agent's one conversion between wxString and bytes.
//
// wxWidgets 3.2 strings are Unicode; the agent treats texts from files,
// sockets, databases and XML as 8-bit strings. Every conversion goes through
// these helpers: bytes are read as UTF-8, and bytes that are not valid UTF-8
// are kept as private-use characters, so that ToBytes(FromBytes(b)) == b for
// any byte string b. Valid UTF-8 texts read and print as themselves.
#pragma once

#include <wx/strconv.h>
#include <wx/string.h>

#include <string>
#include <vector>

namespace QvaCore {

wxString FromBytes(const char* data, size_t length);
inline wxString FromBytes(const std::string& bytes) { return FromBytes(bytes.data(), bytes.size()); }
std::string ToBytes(const wxString& text);

// Strict UTF-8 where a format asks for it (syslog, CEF, XML output): the
// characters of the text encoded as UTF-8 (kept bytes come back as bytes).
inline std::string ToUtf8(const wxString& text) { return ToBytes(text); }
inline wxString FromUtf8(const std::string& bytes) { return FromBytes(bytes); }

// The converter behind FromBytes and ToBytes, for wx calls that take one.
wxMBConv& BytesConv();

// Makes wx convert file names with BytesConv (instead of the C locale), so
// that a path keeps its bytes whatever the locale. Call once at start-up,
// before any other thread runs.
void UseBytesForFileNames();

// The program's arguments decoded with FromBytes, for wxEntry: argv[0..argc)
// stays valid, and writable as wxEntry wants, while the object lives.
class CBytesArgs {
public:
    CBytesArgs(int argc, char** argv);
    CBytesArgs(const CBytesArgs&) = delete;
    CBytesArgs& operator=(const CBytesArgs&) = delete;
    int& Count() { return m_count; }
    wxChar** Values() { return m_pointers.data(); }

private:
    int m_count;
    std::vector<std::wstring> m_texts;
    std::vector<wxChar*> m_pointers; // into m_texts, then a null
};

} // namespace QvaCore

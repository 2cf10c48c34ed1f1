// wxSecureTextOutputStream: the text stream the rule writers write the
// rule-definition document through. Texts are turned into the agent's
// 8-bit bytes (QvaCore::ToBytes) and every temporary copy is wiped after
// the write, since the document carries the policy in clear before the
// compressor and the cipher beneath the stream see it. Raw bytes (rule
// texts decoded from the configuration) go through unchanged.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

class wxSecureTextOutputStream
{
public:
    explicit wxSecureTextOutputStream(wxOutputStream& stream) : m_stream(stream) {}
    wxSecureTextOutputStream(const wxSecureTextOutputStream&) = delete;
    wxSecureTextOutputStream& operator=(const wxSecureTextOutputStream&) = delete;

    void WriteString(const wxString& text);
    void WriteBytes(const void* data, size_t length);
    void WriteText(const char* text);
    void EndLine() { WriteBytes("\n", 1); }
    // False once a write to the byte stream beneath has failed.
    bool IsOk() const { return m_ok; }
    wxOutputStream& GetOutputStream() { return m_stream; }

    wxSecureTextOutputStream& operator<<(const wxString& text)
    {
        WriteString(text);
        return *this;
    }
    wxSecureTextOutputStream& operator<<(const char* text)
    {
        WriteText(text);
        return *this;
    }
    wxSecureTextOutputStream& operator<<(int64_t value);

private:
    wxOutputStream& m_stream;
    bool m_ok = true;
};

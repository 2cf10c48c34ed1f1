// wxSecureTextOutputStream: text to bytes, copies wiped.
#include "SecureTextOutputStream.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"

#include <cstdio>
#include <cstring>
#include <string>

void wxSecureTextOutputStream::WriteBytes(const void* data, size_t length)
{
    if (length == 0)
        return;
    m_stream.Write(data, length);
    if (m_stream.LastWrite() != length)
        m_ok = false;
}

void wxSecureTextOutputStream::WriteText(const char* text)
{
    if (text != nullptr)
        WriteBytes(text, strlen(text));
}

void wxSecureTextOutputStream::WriteString(const wxString& text)
{
    std::string bytes = QvaCore::ToBytes(text);
    WriteBytes(bytes.data(), bytes.size());
    QvaCore::Scrub(bytes);
}

wxSecureTextOutputStream& wxSecureTextOutputStream::operator<<(int64_t value)
{
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    WriteBytes(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return *this;
}

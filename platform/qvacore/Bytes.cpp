#include "qvacore/Bytes.h"

#include <wx/strconv.h>

#include <cstring>

namespace QvaCore {

namespace {

wxMBConvUTF8& Conv()
{
    static wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conv;
}

} // namespace

wxMBConv& BytesConv()
{
    return Conv();
}

void UseBytesForFileNames()
{
    wxConvFileName = &Conv();
}

CBytesArgs::CBytesArgs(int argc, char** argv) : m_count(argc > 0 ? argc : 0)
{
    m_texts.reserve(static_cast<size_t>(m_count));
    for (int i = 0; i < m_count; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        m_texts.push_back(FromBytes(arg, strlen(arg)).ToStdWstring());
    }
    for (std::wstring& text : m_texts)
        m_pointers.push_back(&text[0]);
    m_pointers.push_back(nullptr);
}

wxString FromBytes(const char* data, size_t length)
{
    if (length == 0)
        return wxString();
    return wxString(data, Conv(), length);
}

std::string ToBytes(const wxString& text)
{
    if (text.empty())
        return std::string();
    wxCharBuffer buf = text.mb_str(Conv());
    return std::string(buf.data(), buf.length());
}

} // namespace QvaCore

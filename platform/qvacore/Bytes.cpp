#include "qvacore/Bytes.h"

#include <wx/strconv.h>

namespace QvaCore {

namespace {

wxMBConvUTF8& Conv()
{
    static wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conv;
}

} // namespace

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

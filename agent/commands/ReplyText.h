// Text bodies of the URL command replies.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

namespace ZRAgent {

// Appends `text` to the reply as UTF-8.
inline void WriteReplyText(wxOutputStream& reply, const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    reply.Write(utf8.data(), utf8.length());
}

} // namespace ZRAgent

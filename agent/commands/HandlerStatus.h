// The status answers the `cmd` request handlers share.
#pragma once

#include <wx/string.h>

namespace ZRAgent {

// Success: status 0 and no text.
inline void SetOk(int& status, wxString& text)
{
    status = 0;
    text.clear();
}

// A request that needs an argument record came without one.
inline void SetNeedsData(int& status, wxString& text)
{
    status = 400;
    text = "Command requires additional data";
}

} // namespace ZRAgent

// What a writer call puts into a text stream, for the rule writers' and
// the rule document's tests.
#pragma once

#include "SecureTextOutputStream.h"

#include <wx/mstream.h>

#include <string>

// The bytes `write` writes into a fresh stream.
template <typename Write> std::string StreamText(Write write)
{
    wxMemoryOutputStream mem;
    wxSecureTextOutputStream out(mem);
    write(out);
    std::string s(mem.GetLength(), '\0');
    mem.CopyTo(&s[0], s.size());
    return s;
}

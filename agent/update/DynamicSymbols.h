// Loading a library of entry points: the loader's own complaints are not
// agent events, and each symbol either resolves or leaves its pointer null.
#pragma once

#include <wx/dynlib.h>
#include <wx/log.h>

namespace ZRAgent {

inline bool LoadLibraryQuietly(wxDynamicLibrary& library, const wxString& path)
{
    wxLogNull quiet;
    return library.Load(path, wxDL_NOW | wxDL_VERBATIM | wxDL_QUIET);
}

template <typename T> bool ResolveSymbol(wxDynamicLibrary& library, const char* name, T& out)
{
    bool ok = false;
    void* symbol = library.GetSymbol(name, &ok);
    out = ok ? reinterpret_cast<T>(symbol) : nullptr;
    return out != nullptr;
}

} // namespace ZRAgent

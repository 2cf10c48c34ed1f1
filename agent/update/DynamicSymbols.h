// Loading a library of entry points: the loader's own complaints are not
// agent events, each symbol either resolves or leaves its pointer null, and
// a library that others may write is not loaded at all.
#pragma once

#include "qvacore/Bytes.h"

#include <wx/dynlib.h>
#include <wx/log.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ZRAgent {

inline bool LoadLibraryQuietly(wxDynamicLibrary& library, const wxString& path)
{
    wxLogNull quiet;
    return library.Load(path, wxDL_NOW | wxDL_VERBATIM | wxDL_QUIET);
}

// A library runs as the agent: it is refused when others than its owner may
// write it or its folder, or, for a root agent, when root does not own them.
// A missing path passes (it fails to load anyway).
inline bool IsLibraryPathProtected(const wxString& path)
{
    struct stat st;
    if (stat(QvaCore::ToBytes(path).c_str(), &st) != 0)
        return true;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return geteuid() != 0 || st.st_uid == 0;
}

template <typename T> bool ResolveSymbol(wxDynamicLibrary& library, const char* name, T& out)
{
    bool ok = false;
    void* symbol = library.GetSymbol(name, &ok);
    out = ok ? reinterpret_cast<T>(symbol) : nullptr;
    return out != nullptr;
}

} // namespace ZRAgent

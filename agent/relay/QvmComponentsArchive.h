// The manager-components archive the relay serves ("GetComponent"): every
// file below the manager-components folder, flat names (two files of the
// same name give two entries), compression level 9, written through a
// temporary file beside it and a rename.
#pragma once

#include <wx/string.h>

namespace ZRAgent {

// False when the archive could not be written whole; the temporary file is
// discarded then and the previous archive is kept.
bool WriteQvmComponentsArchive(const wxString& componentsDirectory, const wxString& archive, const wxString& tmp);

} // namespace ZRAgent

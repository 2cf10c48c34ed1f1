// Pure helpers over SQL schema text.
#ifndef ZRAGENT_SQLITE_SCHEMA_TEXT_H
#define ZRAGENT_SQLITE_SCHEMA_TEXT_H

#include <wx/string.h>

namespace ZRAgent {

// Puts `schema` "." in front of the object name of a CREATE TABLE, INDEX,
// TRIGGER or VIEW statement, whatever quoting the name has. Empty when the
// text is not such a statement or its name is already qualified.
wxString QualifyCreateStatement(const wxString& sql, const wxString& schema);

} // namespace ZRAgent

#endif

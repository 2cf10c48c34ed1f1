// The Settings store: the table Settings (name unique, value text, valueBinary
// blob) of the plain agent database. Every call opens its own short-lived
// connection, so any thread may use it. Storing one form replaces the whole
// row, leaving the other form null.
//
// A database that cannot be opened makes writes a silent no-op and reads
// empty or false; an error during the statement is thrown to the caller as
// the database layer's wxSQLite3Exception.
#ifndef ZRAGENT_SETTINGS_STORE_H
#define ZRAGENT_SETTINGS_STORE_H

#include <wx/buffer.h>
#include <wx/string.h>

namespace ZRAgent {

void StoreSettingText(const wxString& name, const wxString& value);
void StoreSettingBinary(const wxString& name, const wxMemoryBuffer& value);
void StoreSettingInt(const wxString& name, int value);
// The stored text; empty when there is no row, the value is null, or the
// database cannot be opened.
wxString GetSettingText(const wxString& name);
// True with the number when the stored text is a decimal int; else false
// with `value` unchanged.
bool GetSettingInt(const wxString& name, int& value);
// True when a row exists (its blob, possibly empty, copied into `value`).
bool GetSettingBinary(const wxString& name, wxMemoryBuffer& value);

// Pure: true with the number when `text` is a whole decimal int.
bool ParseDecimalInt(const wxString& text, int& value);

} // namespace ZRAgent

#endif

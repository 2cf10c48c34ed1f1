// The SQLite engine under wxSQLite3 is SQLCipher: its header, with the keying
// calls declared, and the few platform services the database layer uses.
#ifndef ZRAGENT_SQLITE_ENGINE_H
#define ZRAGENT_SQLITE_ENGINE_H

#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

#include <wx/string.h>

#include <cstdint>

namespace QvaCore {
class CRunnable;
}

namespace ZRAgent {

// Platform services of the database layer (DatabasePlatform.cpp).
uint32_t DbTickCount();                               // wrapping millisecond tick
int64_t DbTimeNowMillis();                            // wall clock, ms since 1970
wxString DbThreadName(const QvaCore::CRunnable* owner);
bool DbTraceEnabled(const char* area);
void DbTrace(const char* area, const wxString& line);
void DbSecureFile(const wxString& path);              // owner-only file protection
wxString DbPlatformString();
wxString DbGuidText(const unsigned char bytes[16]);

} // namespace ZRAgent

#endif

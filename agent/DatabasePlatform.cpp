// Platform services of the database layer, on the platform library.
#include "SqliteEngine.h"

#include "qvacore/Runnable.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <sys/stat.h>
#include <sys/utsname.h>

namespace ZRAgent {

uint32_t DbTickCount() { return QvaCore::SystemTickCount(); }

int64_t DbTimeNowMillis() { return QvaCore::TimeNowMillis(); }

wxString DbThreadName(const QvaCore::CRunnable* owner)
{
    return owner ? owner->GetThreadName() : wxString(wxT("<Unknown>"));
}

bool DbTraceEnabled(const char* area) { return QvaCore::LogTraceIsEnabled(area); }

void DbTrace(const char* area, const wxString& line) { QvaCore::LogTrace(area, line); }

// Database files hold events and keys: owner read and write only.
void DbSecureFile(const wxString& path) { chmod(path.fn_str(), S_IRUSR | S_IWUSR); }

wxString DbPlatformString()
{
    struct utsname u;
    if (uname(&u) != 0)
        return wxT("unknown");
    return wxString::Format(wxT("%s %s %s"), u.sysname, u.release, u.machine);
}

wxString DbGuidText(const unsigned char b[16])
{
    return wxString::Format(wxT("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X"), b[0], b[1],
                            b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

} // namespace ZRAgent

// Platform services of the database layer, on the platform library.
#include "SqliteEngine.h"

#include "qvacore/Files.h"
#include "qvacore/Host.h"
#include "qvacore/Runnable.h"
#include "qvacore/Text.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <algorithm>

namespace ZRAgent {

uint32_t DbTickCount() { return QvaCore::SystemTickCount(); }

int64_t DbTimeNowMillis() { return QvaCore::TimeNowMillis(); }

wxString DbThreadName(const QvaCore::CRunnable* owner)
{
    return owner ? owner->GetThreadName() : wxString(wxT("<Unknown>"));
}

bool DbTraceEnabled(const char* area) { return QvaCore::LogTraceIsEnabled(area); }

void DbTrace(const char* area, const wxString& line) { QvaCore::LogTrace(area, line); }

void DbSecureFile(const wxString& path) { QvaCore::SecureFileOrDirectory(path, false); }

wxString DbPlatformString() { return QvaCore::GetPlatformString(); }

wxString DbGuidText(const unsigned char bytes[16])
{
    QvaCore::GUID guid;
    std::copy(bytes, bytes + 16, guid.bytes);
    return QvaCore::toString(guid);
}

} // namespace ZRAgent

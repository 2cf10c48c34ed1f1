// The getEnvironment provider: the process's environment variables.
#include "qvacore/HmdProviders.h"

#include "qvacore/Bytes.h"

#include <cstring>

extern char** environ;

namespace QvaCore {

namespace {

CHostMetaData VariableRecord(const wxString& name, const wxString& value)
{
    CHostMetaData record("environmentVariable", name);
    record.AddAttribute("value", {value});
    return record;
}

} // namespace

bool GetHmdEnvironment(CHostMetaDataQueryResult& result, int argumentCount, const wxString* arguments)
{
    const wxString wanted = argumentCount > 0 ? arguments[0] : wxString();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr)
            continue;
        wxString name = FromBytes(*entry, static_cast<size_t>(equals - *entry));
        if (!wanted.empty() && name != wanted)
            continue;
        result.AddChild(VariableRecord(name, FromBytes(equals + 1, std::strlen(equals + 1))));
    }
    return true;
}

} // namespace QvaCore

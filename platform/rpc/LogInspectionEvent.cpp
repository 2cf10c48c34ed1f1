#include "rpc/LogInspectionEvent.h"

namespace ZRRpc {

const char* const CSqlLogInspectionEvent::s_Id = "logInspectionEventId";
const char* const CSqlLogInspectionEvent::s_Recorded = "recorded";
const char* const CSqlLogInspectionEvents::ElementName = "LogInspectionEvents";

wxString CSqlLogInspectionEvent::GetSqlTable() const
{
    return CSqlLogInspectionEvents::ElementName;
}

std::vector<wxString> CSqlLogInspectionEvent::GetSqlColumns() const
{
    return {s_Recorded,    "logInspectionRuleId", "ruleId",     "level",          "groups",     "hostname",
            "programName", "log",                 "location",   "sourceIP",       "sourcePort", "destinationIP",
            "destinationPort", "protocol",        "action",     "sourceUser",     "destinationUser", "id",
            "status",      "command",             "url",        "data",           "systemName", "fullLog",
            "description"};
}

} // namespace ZRRpc

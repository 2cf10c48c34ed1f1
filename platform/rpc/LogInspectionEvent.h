// The log-inspection event record (one row of lca.db's table
// LogInspectionEvents, one alert of the log-analysis engine) and its list.
//
//   <LogInspectionEvents>
//     <LogInspectionEvent logInspectionEventId=".." recorded=".." .../>
//   </LogInspectionEvents>
//
// Attribute names are the column names. The SQL columns are every column but
// the key logInspectionEventId, which the database assigns.
#pragma once

#include "rpc/XMLObject.h"

namespace ZRRpc {

class CSqlLogInspectionEvent : public QvaCore::XMLObject
{
public:
    static const char* const s_Id;       // "logInspectionEventId"
    static const char* const s_Recorded; // "recorded", milliseconds since 1970

    CSqlLogInspectionEvent() : XMLObject("LogInspectionEvent") {}
    QVA_XMLOBJECT_NEW(CSqlLogInspectionEvent)
    wxString GetSqlTable() const override;
    std::vector<wxString> GetSqlColumns() const override;
};

class CSqlLogInspectionEvents : public QvaCore::XMLObjectList
{
public:
    static const char* const ElementName; // "LogInspectionEvents", also the table

    CSqlLogInspectionEvents() : XMLObjectList(ElementName, "LogInspectionEvent") {}
    QVA_XMLOBJECT_NEW(CSqlLogInspectionEvents)

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override
    {
        return std::unique_ptr<QvaCore::XMLObject>(new CSqlLogInspectionEvent);
    }
};

} // namespace ZRRpc

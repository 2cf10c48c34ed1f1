// ZRRpc::CDatabaseInfo and ZRRpc::CDatabaseInfos: what the manager is told
// about each agent database.
//
//   <DatabaseInfos><DatabaseInfo name="qv_agent" guid="..." schemaVersion="3"
//                  creationTime="..." autoIncrementSum="..."/>...</DatabaseInfos>
#pragma once

#include "rpc/XMLObject.h"

namespace ZRRpc {

class CDatabaseInfo : public QvaCore::XMLObject
{
public:
    CDatabaseInfo() : XMLObject("DatabaseInfo") {}
    QVA_XMLOBJECT_NEW(CDatabaseInfo)

    wxString GetName() const { return GetAttribute("name"); }
    wxString GetGuid() const { return GetAttribute("guid"); }
    int32_t GetSchemaVersion() const { return static_cast<int32_t>(GetAttributeInt("schemaVersion")); }
    int64_t GetCreationTime() const { return GetAttributeInt("creationTime"); }
    int64_t GetAutoIncrementSum() const { return GetAttributeInt("autoIncrementSum"); }
    void SetName(const wxString& v) { SetAttribute("name", v); }
    void SetGuid(const wxString& v) { SetAttribute("guid", v); }
    void SetSchemaVersion(int32_t v) { SetAttributeInt("schemaVersion", v); }
    void SetCreationTime(int64_t v) { SetAttributeInt("creationTime", v); }
    void SetAutoIncrementSum(int64_t v) { SetAttributeInt("autoIncrementSum", v); }
};

class CDatabaseInfos : public QvaCore::XMLObjectList
{
public:
    CDatabaseInfos() : XMLObjectList("DatabaseInfos", "DatabaseInfo") {}
    QVA_XMLOBJECT_NEW(CDatabaseInfos)

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<QvaCore::XMLObject>(new CDatabaseInfo); }
};

} // namespace ZRRpc

#include "rpc/Events.h"

namespace ZRRpc {

const char* const CAmObject::s_EventId = "eventId";
const char* const CAmObject::s_RecordTime = "recordTime";

void CEvents::AddEvents(QvaCore::XMLObjectList& events)
{
    for (size_t i = 0; i < events.GetCount(); ++i)
        AddChild(events.GetItem(i)->Clone());
    events.RemoveChildren(events.GetItemName());
}

std::vector<wxString> CSqlAmEvent::GetSqlColumns() const
{
    return {"eventId", "amConfigId", "recordTime", "infectedFilePath", "malwareName", "scanType",
            "scanResultAction1", "scanResultAction2", "scanAction1", "scanAction2", "errorCode",
            "quarantineFileId", "quarantineFileSizeBytes"};
}

std::vector<wxString> CSqlAsEventItem::GetSqlColumns() const
{
    return {"itemId", "eventId", "infectedResource", "resourceType", "spywareType", "riskLevel",
            "scanAction", "scanResultAction", "errorCode"};
}

std::vector<wxString> CSqlAsEvent::GetSqlColumns() const
{
    return {"eventId", "amConfigId", "recordTime", "spywareName", "scanType", "scanAction",
            "scanResultAction", "errorCode", "quarantineFileId", "quarantineFileSizeBytes"};
}

std::unique_ptr<QvaCore::XMLObject> CSqlAsEvent::CreateChild(const wxString& elementName) const
{
    if (elementName == "AntiMalwareSpywareEventItem")
        return std::unique_ptr<QvaCore::XMLObject>(new CSqlAsEventItem);
    return XMLObject::CreateChild(elementName);
}

std::vector<CSqlAsEventItem*> CSqlAsEvent::Items() const
{
    std::vector<CSqlAsEventItem*> out;
    for (const auto& c : GetChildren())
        if (CSqlAsEventItem* item = dynamic_cast<CSqlAsEventItem*>(c.get()))
            out.push_back(item);
    return out;
}

void CSqlAsEvent::UpdateItemsEventId()
{
    for (CSqlAsEventItem* item : Items()) {
        if (HasAttribute(s_EventId))
            item->SetEventId(GetEventId());
        else
            item->SetNull(s_EventId);
    }
}

const char* const CSqlUrepEvent::s_EventId = "siteRatingEventId";
const char* const CSqlUrepEvent::s_RecordTime = "recordTime";

std::vector<wxString> CSqlUrepEvent::GetSqlColumns() const
{
    return {"siteRatingEventId", "recordTime", "url", "riskLevel", "blockReason", "detectOnly", "category", "ip"};
}

} // namespace ZRRpc

// Event records of the anti-malware store and the reply container of event
// fetches.
//
//   <Events>...any event records...</Events>
//   <AntiMalwareEvents><AntiMalwareEvent eventId=".." recordTime=".." .../></AntiMalwareEvents>
//   <AntiMalwareSpywareEvents>
//     <AntiMalwareSpywareEvent eventId=".." ...>
//       <AntiMalwareSpywareEventItem itemId=".." eventId=".." .../>
//     </AntiMalwareSpywareEvent>
//   </AntiMalwareSpywareEvents>
//   <SiteRatingEvents><SiteRatingEvent siteRatingEventId=".." recordTime=".." url=".." .../></SiteRatingEvents>
#pragma once

#include "rpc/XMLObject.h"

namespace ZRRpc {

// The reply container of event fetches: holds event records of any kind.
class CEvents : public QvaCore::XMLObject
{
public:
    CEvents() : XMLObject("Events") {}
    QVA_XMLOBJECT_NEW(CEvents)
    // Moves the items of a list into this container, in order.
    void AddEvents(QvaCore::XMLObjectList& events);
};

// Base of the anti-malware records: the id and record-time attributes,
// whose names are also the column names.
class CAmObject : public QvaCore::XMLObject
{
public:
    using XMLObject::XMLObject;
    static const char* const s_EventId;    // "eventId"
    static const char* const s_RecordTime; // "recordTime"
    int64_t GetEventId() const { return GetAttributeInt(s_EventId); }
    void SetEventId(int64_t v) { SetAttributeInt(s_EventId, v); }
    int64_t GetRecordTime() const { return GetAttributeInt(s_RecordTime); }
    void SetRecordTime(int64_t v) { SetAttributeInt(s_RecordTime, v); }
};

class CSqlAmEvent : public CAmObject
{
public:
    CSqlAmEvent() : CAmObject("AntiMalwareEvent") {}
    QVA_XMLOBJECT_NEW(CSqlAmEvent)
    wxString GetSqlTable() const override { return "AntiMalwareEvents"; }
    std::vector<wxString> GetSqlColumns() const override;
};

class CSqlAmEvents : public QvaCore::XMLObjectList
{
public:
    CSqlAmEvents() : XMLObjectList("AntiMalwareEvents", "AntiMalwareEvent") {}
    QVA_XMLOBJECT_NEW(CSqlAmEvents)

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<QvaCore::XMLObject>(new CSqlAmEvent); }
};

class CSqlAsEventItem : public CAmObject
{
public:
    CSqlAsEventItem() : CAmObject("AntiMalwareSpywareEventItem") {}
    QVA_XMLOBJECT_NEW(CSqlAsEventItem)
    wxString GetSqlTable() const override { return "AntiMalwareSpywareEventItems"; }
    std::vector<wxString> GetSqlColumns() const override;
};

class CSqlAsEvent : public CAmObject
{
public:
    CSqlAsEvent() : CAmObject("AntiMalwareSpywareEvent") {}
    QVA_XMLOBJECT_NEW(CSqlAsEvent)
    wxString GetSqlTable() const override { return "AntiMalwareSpywareEvents"; }
    std::vector<wxString> GetSqlColumns() const override;
    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override;
    std::vector<CSqlAsEventItem*> Items() const;
    // Gives every item the event's id (after the event row got its id).
    void UpdateItemsEventId();
};

class CSqlAsEvents : public QvaCore::XMLObjectList
{
public:
    CSqlAsEvents() : XMLObjectList("AntiMalwareSpywareEvents", "AntiMalwareSpywareEvent") {}
    QVA_XMLOBJECT_NEW(CSqlAsEvents)

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<QvaCore::XMLObject>(new CSqlAsEvent); }
};

// One rated web request of the URL-reputation store (table SiteRatingEvents).
class CSqlUrepEvent : public QvaCore::XMLObject
{
public:
    static const char* const s_EventId;    // "siteRatingEventId"
    static const char* const s_RecordTime; // "recordTime", milliseconds since 1970

    CSqlUrepEvent() : XMLObject("SiteRatingEvent") {}
    QVA_XMLOBJECT_NEW(CSqlUrepEvent)
    wxString GetSqlTable() const override { return "SiteRatingEvents"; }
    std::vector<wxString> GetSqlColumns() const override;

    int64_t GetEventId() const { return GetAttributeInt(s_EventId); }
    int64_t GetRecordTime() const { return GetAttributeInt(s_RecordTime); }
    void SetRecordTime(int64_t v) { SetAttributeInt(s_RecordTime, v); }
    wxString GetUrl() const { return GetAttribute("url"); }
    void SetUrl(const wxString& v) { SetAttribute("url", v); }
    // 0 blocked by the administrator, 1 .. 100 the reputation score.
    int GetRiskLevel() const { return static_cast<int>(GetAttributeInt("riskLevel")); }
    void SetRiskLevel(int v) { SetAttributeInt("riskLevel", v); }
    bool GetDetectOnly() const { return GetAttributeBool("detectOnly"); }
    void SetDetectOnly(bool v) { SetAttributeBool("detectOnly", v); }
};

class CSqlUrepEvents : public QvaCore::XMLObjectList
{
public:
    CSqlUrepEvents() : XMLObjectList("SiteRatingEvents", "SiteRatingEvent") {}
    QVA_XMLOBJECT_NEW(CSqlUrepEvents)

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<QvaCore::XMLObject>(new CSqlUrepEvent); }
};

} // namespace ZRRpc

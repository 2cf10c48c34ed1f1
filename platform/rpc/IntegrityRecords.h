// Row records of the integrity database si.db and their lists.
//
// Each record is one table row: the element name plus "s" is the table
// (hence "Entitys", "Scans"), the declared columns are the attribute
// names, in table order. The first column is the primary key of the
// records whose table has one. A column that is absent is NULL. Columns
// hold integers, texts or blobs; a blob is kept as upper-case hex text and
// bound as a blob. Statements bind every value (SQLInsert, SQLUpdate,
// SQLDelete of the record base), and the agent's database layer runs them
// (agent/database/SqlRecord.h).
//
// Set records: one class per entity type, whose table is <Type>Sets, with
// the monitor flag columns of that type; EntityType() names the type.
#pragma once

#include "rpc/XMLObject.h"

#include <wx/buffer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ZRRpc {

enum class SqlColumnKind { Int, Text, Blob };

struct SqlColumn
{
    const char* name;
    SqlColumnKind kind;
};

struct SqlRecordSpec
{
    const char* element;
    const SqlColumn* columns;
    size_t columnCount;
    bool hasKey; // the first column is an INTEGER PRIMARY KEY
};

class CSqlRecord : public QvaCore::XMLObject
{
public:
    explicit CSqlRecord(const SqlRecordSpec& spec);

    const SqlRecordSpec& Spec() const { return m_spec; }
    // The primary-key column, or empty for a table without one.
    wxString GetKeyColumn() const;
    int64_t GetKey() const;
    void SetKey(int64_t id);
    // The kind of a column; Text for an undeclared name.
    SqlColumnKind GetColumnKind(const wxString& column) const;
    // The index of a declared column, or -1 (compared without converting
    // the declared names, since rows are loaded column by column).
    int FindColumn(const wxString& column) const;

    std::vector<wxString> GetSqlColumns() const override;
    wxString GetSqlTable() const override;
    size_t GetAttributeCount() const override { return m_spec.columnCount; }
    wxString GetAttributeName(size_t index) const override;

    // NULL (absent) or present; a column made present without a value
    // holds the empty text.
    void SetAttributeNull(const wxString& column, bool null = true);
    void SetBlob(const wxString& column, const wxMemoryBuffer& bytes);
    wxMemoryBuffer GetBlob(const wxString& column) const;

private:
    const SqlRecordSpec& m_spec;
};

// The list of one record class, element name = its table.
template <typename T> class CSqlRecordList : public QvaCore::XMLObjectList
{
public:
    CSqlRecordList() : XMLObjectList(T().GetSqlTable(), T().GetElementName()) {}
    std::unique_ptr<QvaCore::XMLObject> NewInstance() const override
    {
        return std::unique_ptr<QvaCore::XMLObject>(new CSqlRecordList<T>);
    }
    std::vector<T*> Children() const { return Items<T>(); }
    // A new empty record of the list's class.
    std::unique_ptr<CSqlRecord> NewRecord() const { return std::unique_ptr<CSqlRecord>(new T); }

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<QvaCore::XMLObject>(new T); }
};

#define ZRRPC_SQL_RECORD(Class)                                                                                        \
    class Class : public CSqlRecord                                                                                   \
    {                                                                                                                 \
    public:                                                                                                           \
        static const SqlRecordSpec s_Spec;                                                                            \
        Class() : CSqlRecord(s_Spec) {}                                                                               \
        QVA_XMLOBJECT_NEW(Class)                                                                                      \
        static wxString ElementName() { return s_Spec.element; }

ZRRPC_SQL_RECORD(CSqlScan)
    int64_t GetScanId() const { return GetKey(); }
    int GetIncrementalScan() const { return static_cast<int>(GetAttributeInt("incrementalScan")); }
};
ZRRPC_SQL_RECORD(CSqlSubscan)
    // Steps of the resumable scan of one entity type.
    enum _ScanStep {
        STEP_INIT = 0,
        STEP_RESET_SUPERSEDED_BY = 100000,
        STEP_MATCH_ENTITIES = 200000,
        STEP_REALTIME_CHANGES = 250000,
        STEP_GATHER_ATTRIBUTES = 300000,
        STEP_POST_PROCESSING = 400000,
        STEP_FINISHED = 999999999
    };
    int64_t GetSubscanId() const { return GetKey(); }
    int64_t GetScanId() const { return GetAttributeInt("scanId"); }
    wxString GetEntityType() const { return GetAttribute("entityType"); }
    int GetScanStep() const { return static_cast<int>(GetAttributeInt("scanStep")); }
    void SetScanStep(int step) { SetAttributeInt("scanStep", step); }
    wxString GetCheckpointInfo() const { return GetAttribute("checkpointInfo"); }
};
ZRRPC_SQL_RECORD(CSqlScanIntegrityRuleId)
};
ZRRPC_SQL_RECORD(CSqlScanEntitySetId)
};
ZRRPC_SQL_RECORD(CSqlEntity)
    int64_t GetEntityId() const { return GetKey(); }
    wxString GetEntityType() const { return GetAttribute("entityType"); }
    wxString GetKeyCanonical() const { return GetAttribute("keyCanonical"); }
};
ZRRPC_SQL_RECORD(CSqlAttribute)
};
ZRRPC_SQL_RECORD(CSqlIntegrityRule)
    int64_t GetIntegrityRuleId() const { return GetKey(); }
};
ZRRPC_SQL_RECORD(CSqlIntegrityEvent)
};
ZRRPC_SQL_RECORD(CSqlRealtimeChange)
};
ZRRPC_SQL_RECORD(CSqlChangeDetail)
};
ZRRPC_SQL_RECORD(CSqlIncludeExclude)
};
// A row of the view RealtimeChangeDetails (a change with its details).
ZRRPC_SQL_RECORD(CSqlRealtimeChangeDetail)
};
ZRRPC_SQL_RECORD(CSqlIncludeExcludePattern)
    wxString GetSqlTable() const override { return "Patterns"; }
};
ZRRPC_SQL_RECORD(CSqlIncludeExcludeFeature)
    wxString GetSqlTable() const override { return "Features"; }
};

#undef ZRRPC_SQL_RECORD

// The base of the set records: a row of <Type>Sets.
class CSqlEntitySet : public CSqlRecord
{
public:
    using CSqlRecord::CSqlRecord;
    virtual wxString EntityType() const = 0;
    int64_t GetEntitySetId() const { return GetKey(); }
    int64_t GetIntegrityRuleId() const { return GetAttributeInt("integrityRuleId"); }
    // The monitor columns of the type ("monitor..."), in table order.
    std::vector<wxString> GetMonitorColumns() const;
    // Whether the include/exclude patterns of the type are paths that need a
    // regular expression (files and directories).
    virtual bool PatternsNeedRegEx() const { return false; }
};

// Directory sets and file sets: the base directory and its search base.
class CSqlDirectoryEntitySet : public CSqlEntitySet
{
public:
    static const SqlRecordSpec s_Spec;
    CSqlDirectoryEntitySet() : CSqlEntitySet(s_Spec) {}
    QVA_XMLOBJECT_NEW(CSqlDirectoryEntitySet)
    static wxString ElementName() { return s_Spec.element; }
    wxString EntityType() const override { return "Directory"; }
    void SetDirectory(const wxString& v) { SetAttribute("directory", v); }
    void SetDirectorySearchBase(const wxString& v) { SetAttribute("directorySearchBase", v); }
    void SetDirectoryRegEx(const wxString& v) { SetAttribute("directoryRegEx", v); }
    bool PatternsNeedRegEx() const override { return true; }

protected:
    explicit CSqlDirectoryEntitySet(const SqlRecordSpec& spec) : CSqlEntitySet(spec) {}
};

class CSqlFileEntitySet : public CSqlDirectoryEntitySet
{
public:
    static const SqlRecordSpec s_Spec;
    CSqlFileEntitySet() : CSqlDirectoryEntitySet(s_Spec) {}
    QVA_XMLOBJECT_NEW(CSqlFileEntitySet)
    static wxString ElementName() { return s_Spec.element; }
    wxString EntityType() const override { return "File"; }
};

#define ZRRPC_SET_RECORD(Class, Type)                                                                                  \
    class Class : public CSqlEntitySet                                                                                \
    {                                                                                                                 \
    public:                                                                                                           \
        static const SqlRecordSpec s_Spec;                                                                            \
        Class() : CSqlEntitySet(s_Spec) {}                                                                            \
        QVA_XMLOBJECT_NEW(Class)                                                                                      \
        static wxString ElementName() { return s_Spec.element; }                                                      \
        wxString EntityType() const override { return Type; }                                                         \
    };

ZRRPC_SET_RECORD(CSqlGroupEntitySet, "Group")
ZRRPC_SET_RECORD(CSqlInstalledSoftwareEntitySet, "InstalledSoftware")
ZRRPC_SET_RECORD(CSqlPortEntitySet, "Port")
ZRRPC_SET_RECORD(CSqlProcessEntitySet, "Process")
ZRRPC_SET_RECORD(CSqlUserEntitySet, "User")

#undef ZRRPC_SET_RECORD

typedef CSqlRecordList<CSqlScan> CSqlScans;
typedef CSqlRecordList<CSqlSubscan> CSqlSubscans;
typedef CSqlRecordList<CSqlScanIntegrityRuleId> CSqlScanIntegrityRuleIds;
typedef CSqlRecordList<CSqlScanEntitySetId> CSqlScanEntitySetIds;
typedef CSqlRecordList<CSqlEntity> CSqlEntitys;
typedef CSqlRecordList<CSqlAttribute> CSqlAttributes;
typedef CSqlRecordList<CSqlIntegrityRule> CSqlIntegrityRules;
typedef CSqlRecordList<CSqlIntegrityEvent> CSqlIntegrityEvents;
// The events of a fetch by event id; the same XML as CSqlIntegrityEvents
// (the list of a time-window fetch).
class CIntegrityEvents : public CSqlRecordList<CSqlIntegrityEvent>
{
public:
    QVA_XMLOBJECT_NEW(CIntegrityEvents)
};
typedef CSqlRecordList<CSqlRealtimeChange> CSqlRealtimeChanges;
typedef CSqlRecordList<CSqlChangeDetail> CSqlChangeDetails;
typedef CSqlRecordList<CSqlRealtimeChangeDetail> CSqlRealtimeChangeDetails;
typedef CSqlRecordList<CSqlIncludeExclude> CSqlIncludeExcludes;
typedef CSqlRecordList<CSqlIncludeExcludePattern> CSqlIncludeExcludePatterns;
typedef CSqlRecordList<CSqlIncludeExcludeFeature> CSqlIncludeExcludeFeatures;
typedef CSqlRecordList<CSqlDirectoryEntitySet> CSqlDirectoryEntitySets;
typedef CSqlRecordList<CSqlFileEntitySet> CSqlFileEntitySets;
typedef CSqlRecordList<CSqlGroupEntitySet> CSqlGroupEntitySets;
typedef CSqlRecordList<CSqlInstalledSoftwareEntitySet> CSqlInstalledSoftwareEntitySets;
typedef CSqlRecordList<CSqlPortEntitySet> CSqlPortEntitySets;
typedef CSqlRecordList<CSqlProcessEntitySet> CSqlProcessEntitySets;
typedef CSqlRecordList<CSqlUserEntitySet> CSqlUserEntitySets;

// Replies to the manager's integrity queries.
//   <Entitys><Entity entityId=".." entityType=".." key=".." attributeHash=".." ...>
//     <EntityAttribute name=".." value=".." friendlyValue=".."/></Entity></Entitys>
//   <ImScanStatus scanState=".." fullScan=".." scanKind=".." percentComplete=".."
//                 pendingRequests=".." highestHashedEntityId=".."/>
class CEntityAttribute : public QvaCore::XMLObject
{
public:
    CEntityAttribute() : XMLObject("EntityAttribute") {}
    QVA_XMLOBJECT_NEW(CEntityAttribute)
};
class CEntity : public QvaCore::XMLObject
{
public:
    CEntity() : XMLObject("Entity") {}
    QVA_XMLOBJECT_NEW(CEntity)
    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override
    {
        if (elementName == "EntityAttribute")
            return std::unique_ptr<QvaCore::XMLObject>(new CEntityAttribute);
        return XMLObject::CreateChild(elementName);
    }
};
class CEntitys : public QvaCore::XMLObjectList
{
public:
    CEntitys() : XMLObjectList("Entitys", "Entity") {}
    QVA_XMLOBJECT_NEW(CEntitys)

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<QvaCore::XMLObject>(new CEntity); }
};
class CImScanStatus : public QvaCore::XMLObject
{
public:
    CImScanStatus() : XMLObject("ImScanStatus") {}
    QVA_XMLOBJECT_NEW(CImScanStatus)
    // 1 while a scan runs, else 4.
    void SetScanState(int v) { SetAttributeInt("scanState", v); }
    // 0 while a realtime-change or on-change poll scan runs, else 1.
    void SetFullScan(int v) { SetAttributeInt("fullScan", v); }
    // The running scan's kind + 1 (1 rebuild, 2 scan for changes, 3 realtime
    // changes, 4 on-change poll), 0 when none runs.
    void SetScanKind(int v) { SetAttributeInt("scanKind", v); }
    void SetPercentComplete(int v) { SetAttributeInt("percentComplete", v); }
    // Bits: 1 rebuild requested or rules differ, 2 scan for changes
    // requested, 4 on-change data waiting, 8 on-change poll due.
    void SetPendingRequests(int v) { SetAttributeInt("pendingRequests", v); }
    void SetHighestHashedEntityId(int64_t v) { SetAttributeInt("highestHashedEntityId", v); }
};

// A new set record for an entity type (compared without case), or null.
std::unique_ptr<CSqlEntitySet> CreateEntitySetRecord(const wxString& entityType);

// Owning pointers of one set record and of one collection record.
typedef std::unique_ptr<CSqlEntitySet> CSqlEntitySetPtr;
typedef std::unique_ptr<QvaCore::XMLObjectList> XMLObjectListPtr;

} // namespace ZRRpc

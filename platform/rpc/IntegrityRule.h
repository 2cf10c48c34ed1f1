// ZRRpc::CIntegrityRule: an integrity rule of the security configuration,
// with its entity sets and their include and exclude elements.
//
//   <IntegrityRule id="90" name="..." identifier="..." hash="..." allowOnChange="true"
//                  confidential="false" severity="3" type="1">
//     <FileSet onChange="true" baseDirectory="/etc" followLinks="false" includeRemovable="false">
//       <Attributes><contents/><lastModified/></Attributes>
//       <Include key="*.conf" caseSensitive="true">
//         <Pattern>sub/*.conf</Pattern>
//         <Feature name="executable" value="true"/>
//       </Include>
//       <Exclude key="secret.conf"/>
//     </FileSet>
//     <DirectorySet .../> <GroupSet/> <InstalledSoftwareSet/> <PortSet/> <ProcessSet/> <UserSet/>
//   </IntegrityRule>
//
// Each record collects what it does not know as report lists (the agent
// reports them as events): a rule its unknown attributes and its unknown
// child elements; a set those two and the unknown children of its
// Attributes element; an include/exclude element its unknown attributes
// and its unknown children.
#pragma once

#include "rpc/XMLObject.h"

#include <cstdint>
#include <set>
#include <vector>

namespace ZRRpc {

typedef std::set<wxString> StringSet;

// Adds the names of a comma-separated list text to the set.
void AddStringsToSet(const wxString& list, StringSet& names);

// The monitored attribute names of a set (the children of its Attributes).
class CAttributes : public QvaCore::XMLObject
{
public:
    CAttributes() : XMLObject("Attributes") {}
    QVA_XMLOBJECT_NEW(CAttributes)
    StringSet GetAttributesToMonitor() const;
};

// An Include or Exclude element.
class CIncludeExclude : public QvaCore::XMLObject
{
public:
    explicit CIncludeExclude(const wxString& element = "Include") : XMLObject(element) {}
    std::unique_ptr<QvaCore::XMLObject> NewInstance() const override
    {
        return std::unique_ptr<QvaCore::XMLObject>(new CIncludeExclude(GetElementName()));
    }
    wxString GetKey() const { return GetAttribute("key"); }
    wxString GetCaseSensitive() const { return GetAttribute("caseSensitive"); }
    std::vector<wxString> GetPatterns() const;
    // name -> value, in element order.
    std::vector<std::pair<wxString, wxString>> GetFeatures() const;
    StringSet GetReportList(int which) const; // 0: attributes, 1: children
};

class CEntitySet : public QvaCore::XMLObject
{
public:
    using XMLObject::XMLObject;
    bool GetOnChange() const { return GetAttributeBool("onChange"); }
    StringSet GetAttributesToMonitor() const;
    std::vector<const CIncludeExclude*> GetIncludes() const { return Elements("Include"); }
    std::vector<const CIncludeExclude*> GetExcludes() const { return Elements("Exclude"); }
    StringSet GetReportList(int which) const; // 0: attributes, 1: children, 2: monitored names unknown
    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override;

protected:
    // The attributes this kind of set declares (beyond onChange).
    virtual std::vector<wxString> KnownAttributes() const { return {}; }
    std::vector<const CIncludeExclude*> Elements(const char* name) const;
};

class CFileOrDirSet : public CEntitySet
{
public:
    explicit CFileOrDirSet(const wxString& element = "DirectorySet") : CEntitySet(element) {}
    std::unique_ptr<QvaCore::XMLObject> NewInstance() const override
    {
        return std::unique_ptr<QvaCore::XMLObject>(new CFileOrDirSet(GetElementName()));
    }
    wxString GetBaseDirectory() const { return GetAttribute("baseDirectory"); }
    bool GetFollowLinks() const { return GetAttributeBool("followLinks"); }
    bool GetIncludeRemovable() const { return GetAttributeBool("includeRemovable"); }

protected:
    std::vector<wxString> KnownAttributes() const override
    {
        return {"baseDirectory", "followLinks", "includeRemovable"};
    }
};

class CFileSet : public CFileOrDirSet
{
public:
    CFileSet() : CFileOrDirSet("FileSet") {}
    QVA_XMLOBJECT_NEW(CFileSet)
};

#define ZRRPC_CONFIG_SET(Class, element)                                                                               \
    class Class : public CEntitySet                                                                                   \
    {                                                                                                                 \
    public:                                                                                                           \
        Class() : CEntitySet(element) {}                                                                              \
        QVA_XMLOBJECT_NEW(Class)                                                                                      \
    };
ZRRPC_CONFIG_SET(CGroupSet, "GroupSet")
ZRRPC_CONFIG_SET(CInstalledSoftwareSet, "InstalledSoftwareSet")
ZRRPC_CONFIG_SET(CPortSet, "PortSet")
ZRRPC_CONFIG_SET(CProcessSet, "ProcessSet")
ZRRPC_CONFIG_SET(CUserSet, "UserSet")
#undef ZRRPC_CONFIG_SET

class CIntegrityRule : public QvaCore::XMLObject
{
public:
    CIntegrityRule() : XMLObject("IntegrityRule") {}
    QVA_XMLOBJECT_NEW(CIntegrityRule)
    int64_t GetId() const { return GetAttributeInt("id"); }
    wxString GetName() const { return GetAttribute("name"); }
    wxString GetIdentifier() const { return GetAttribute("identifier"); }
    wxString GetHash() const { return GetAttribute("hash"); }
    bool GetAllowOnChange() const { return GetAttributeBool("allowOnChange"); }
    bool GetConfidential() const { return GetAttributeBool("confidential"); }
    int GetSeverity() const { return static_cast<int>(GetAttributeInt("severity")); }
    int GetType() const { return static_cast<int>(GetAttributeInt("type")); }

    // The sets of one kind, by element name ("FileSet", ...), in order.
    std::vector<const CEntitySet*> GetSets(const wxString& element) const;
    // The seven set element names in the order they are processed.
    static const char* const s_SetElements[7];
    StringSet GetReportList(int which) const; // 0: attributes, 1: children

    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override;
};

} // namespace ZRRpc

#include "rpc/IntegrityRule.h"

#include <algorithm>

namespace ZRRpc {

namespace {

bool Contains(const std::vector<wxString>& names, const wxString& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

StringSet UnknownAttributes(const QvaCore::XMLObject& record, const std::vector<wxString>& known)
{
    StringSet out;
    for (const auto& a : record.GetAttributes())
        if (!Contains(known, a.first))
            out.insert(a.first);
    return out;
}

StringSet UnknownChildren(const QvaCore::XMLObject& record, const std::vector<wxString>& known)
{
    StringSet out;
    for (const auto& c : record.GetChildren())
        if (!Contains(known, c->GetElementName()))
            out.insert(c->GetElementName());
    return out;
}

} // namespace

void AddStringsToSet(const wxString& list, StringSet& names)
{
    size_t start = 0;
    while (start <= list.length()) {
        size_t comma = list.find(',', start);
        wxString name = list.Mid(start, comma == wxString::npos ? wxString::npos : comma - start);
        name.Trim(true).Trim(false);
        if (!name.empty())
            names.insert(name);
        if (comma == wxString::npos)
            break;
        start = comma + 1;
    }
}

StringSet CAttributes::GetAttributesToMonitor() const
{
    StringSet out;
    for (const auto& c : GetChildren())
        out.insert(c->GetElementName());
    return out;
}

std::vector<wxString> CIncludeExclude::GetPatterns() const
{
    std::vector<wxString> out;
    for (const auto& c : GetChildren())
        if (c->GetElementName() == "Pattern")
            out.push_back(c->GetText());
    return out;
}

std::vector<std::pair<wxString, wxString>> CIncludeExclude::GetFeatures() const
{
    std::vector<std::pair<wxString, wxString>> out;
    for (const auto& c : GetChildren())
        if (c->GetElementName() == "Feature")
            out.emplace_back(c->GetAttribute("name"), c->GetAttribute("value"));
    return out;
}

StringSet CIncludeExclude::GetReportList(int which) const
{
    return which == 0 ? UnknownAttributes(*this, {"key", "caseSensitive"})
                      : UnknownChildren(*this, {"Pattern", "Feature"});
}

StringSet CEntitySet::GetAttributesToMonitor() const
{
    const XMLObject* attributes = FindChild("Attributes");
    if (const CAttributes* a = dynamic_cast<const CAttributes*>(attributes))
        return a->GetAttributesToMonitor();
    return StringSet();
}

std::vector<const CIncludeExclude*> CEntitySet::Elements(const char* name) const
{
    std::vector<const CIncludeExclude*> out;
    for (const auto& c : GetChildren())
        if (c->GetElementName() == name)
            if (const CIncludeExclude* e = dynamic_cast<const CIncludeExclude*>(c.get()))
                out.push_back(e);
    return out;
}

StringSet CEntitySet::GetReportList(int which) const
{
    if (which == 0) {
        std::vector<wxString> known = KnownAttributes();
        known.push_back("onChange");
        return UnknownAttributes(*this, known);
    }
    if (which == 1)
        return UnknownChildren(*this, {"Attributes", "Include", "Exclude"});
    StringSet out;
    if (const XMLObject* attributes = FindChild("Attributes"))
        for (const auto& a : attributes->GetAttributes())
            out.insert(a.first);
    return out;
}

std::unique_ptr<QvaCore::XMLObject> CEntitySet::CreateChild(const wxString& elementName) const
{
    if (elementName == "Attributes")
        return std::unique_ptr<QvaCore::XMLObject>(new CAttributes);
    if (elementName == "Include" || elementName == "Exclude")
        return std::unique_ptr<QvaCore::XMLObject>(new CIncludeExclude(elementName));
    return XMLObject::CreateChild(elementName);
}

const char* const CIntegrityRule::s_SetElements[7] = {"FileSet", "DirectorySet", "GroupSet", "InstalledSoftwareSet",
                                                      "PortSet", "ProcessSet",   "UserSet"};

std::vector<const CEntitySet*> CIntegrityRule::GetSets(const wxString& element) const
{
    std::vector<const CEntitySet*> out;
    for (const auto& c : GetChildren())
        if (c->GetElementName() == element)
            if (const CEntitySet* s = dynamic_cast<const CEntitySet*>(c.get()))
                out.push_back(s);
    return out;
}

StringSet CIntegrityRule::GetReportList(int which) const
{
    if (which == 0)
        return UnknownAttributes(*this, {"id", "name", "identifier", "hash", "allowOnChange", "confidential",
                                         "severity", "type"});
    std::vector<wxString> known(s_SetElements, s_SetElements + 7);
    return UnknownChildren(*this, known);
}

std::unique_ptr<QvaCore::XMLObject> CIntegrityRule::CreateChild(const wxString& elementName) const
{
    if (elementName == "FileSet")
        return std::unique_ptr<QvaCore::XMLObject>(new CFileSet);
    if (elementName == "DirectorySet")
        return std::unique_ptr<QvaCore::XMLObject>(new CFileOrDirSet("DirectorySet"));
    if (elementName == "GroupSet")
        return std::unique_ptr<QvaCore::XMLObject>(new CGroupSet);
    if (elementName == "InstalledSoftwareSet")
        return std::unique_ptr<QvaCore::XMLObject>(new CInstalledSoftwareSet);
    if (elementName == "PortSet")
        return std::unique_ptr<QvaCore::XMLObject>(new CPortSet);
    if (elementName == "ProcessSet")
        return std::unique_ptr<QvaCore::XMLObject>(new CProcessSet);
    if (elementName == "UserSet")
        return std::unique_ptr<QvaCore::XMLObject>(new CUserSet);
    return XMLObject::CreateChild(elementName);
}

} // namespace ZRRpc

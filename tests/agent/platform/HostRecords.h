// Reading host-metadata records in tests: one attribute's value, or the
// names in the record's order.
#pragma once

#include "qvacore/HostMetaData.h"

#include <string>
#include <vector>

namespace platformtest {

// The joined values of the first attribute of that name, or "<absent>".
inline std::string Attr(const QvaCore::CHostMetaData& record, const std::string& name)
{
    for (const auto& a : record.GetAttributes())
        if (a.name == wxString::FromUTF8(name.c_str())) {
            std::string joined;
            for (const wxString& v : a.values)
                joined += v.utf8_string();
            return joined;
        }
    return "<absent>";
}

inline std::vector<std::string> Names(const QvaCore::CHostMetaData& record)
{
    std::vector<std::string> names;
    for (const auto& a : record.GetAttributes())
        names.push_back(a.name.utf8_string());
    return names;
}

inline const QvaCore::CHostMetaData* Find(const QvaCore::CHostMetaDataQueryResult& result, const std::string& key)
{
    for (const auto& r : result.GetRecords())
        if (r.GetKey() == wxString::FromUTF8(key.c_str()))
            return &r;
    return nullptr;
}

} // namespace platformtest

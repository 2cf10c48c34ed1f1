// Host-metadata records: one typed record with a key and named attributes,
// each attribute holding a list of values (users, groups, environment
// variables, ...). The agent configuration carries such records, and the
// host providers fill them.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace QvaCore {

struct CHostMetaDataAttribute
{
    wxString name;
    std::vector<wxString> values;
};

class CHostMetaData
{
public:
    CHostMetaData() = default;
    CHostMetaData(const wxString& type, const wxString& key) : m_type(type), m_key(key) {}

    const wxString& GetType() const { return m_type; }
    const wxString& GetKey() const { return m_key; }
    const std::vector<CHostMetaDataAttribute>& GetAttributes() const { return m_attributes; }

    void SetType(const wxString& type) { m_type = type; }
    void SetKey(const wxString& key) { m_key = key; }
    void AddAttribute(const wxString& name, const std::vector<wxString>& values)
    {
        m_attributes.push_back(CHostMetaDataAttribute{name, values});
    }

private:
    wxString m_type;
    wxString m_key;
    std::vector<CHostMetaDataAttribute> m_attributes;
};

using CHostMetaDatas = std::vector<CHostMetaData>;

// The result of one host-metadata query: the records in the order they were
// added, and one integer value that some providers set.
class CHostMetaDataQueryResult
{
public:
    // Takes the record over.
    void AddChild(CHostMetaData record) { m_records.push_back(std::move(record)); }
    const CHostMetaDatas& GetRecords() const { return m_records; }
    void SetValue(int64_t value) { m_value = value; }
    int64_t GetValue() const { return m_value; }
    // SHA-256 (hex) over the records and the value, in order: equal results
    // give equal hashes, and any change of a type, key, attribute name,
    // value or of the order changes it.
    wxString ComputeHash() const;

private:
    CHostMetaDatas m_records;
    int64_t m_value = 0;
};

} // namespace QvaCore

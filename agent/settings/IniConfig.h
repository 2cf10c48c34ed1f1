// ZRAgent::CIniConfig: the agent's ini data, one wxFileConfig shared by all
// of the agent's threads.
//
// wxFileConfig is not safe for concurrent use: every read of a key with a
// path ("Group/Key", "/Group/Key") moves the current group there (creating
// missing groups) and back, so two threads reading at once corrupt the
// group tree and the current path. Here every call runs under one
// recursive lock. A caller that moves the current path itself (SetPath,
// then relative reads or an enumeration) holds Hold() over the whole
// sequence, so that no other thread reads while the path is moved.
#pragma once

#include <wx/fileconf.h>

#include <mutex>

namespace ZRAgent {

class CIniConfig : public wxFileConfig
{
public:
    using wxFileConfig::wxFileConfig;

    // Keeps every other thread's calls out until the returned lock ends.
    std::unique_lock<std::recursive_mutex> Hold() const { return std::unique_lock<std::recursive_mutex>(m_lock); }

    void SetPath(const wxString& path) override;
    const wxString& GetPath() const override;

    bool GetFirstGroup(wxString& name, long& index) const override;
    bool GetNextGroup(wxString& name, long& index) const override;
    bool GetFirstEntry(wxString& name, long& index) const override;
    bool GetNextEntry(wxString& name, long& index) const override;
    size_t GetNumberOfEntries(bool recursive = false) const override;
    size_t GetNumberOfGroups(bool recursive = false) const override;

    bool HasGroup(const wxString& name) const override;
    bool HasEntry(const wxString& name) const override;
    EntryType GetEntryType(const wxString& name) const override;

    bool Flush(bool currentOnly = false) override;
    bool Save(wxOutputStream& os, const wxMBConv& conv = wxConvAuto()) override;

    bool RenameEntry(const wxString& oldName, const wxString& newName) override;
    bool RenameGroup(const wxString& oldName, const wxString& newName) override;
    bool DeleteEntry(const wxString& key, bool groupIfEmptyAlso = true) override;
    bool DeleteGroup(const wxString& key) override;
    bool DeleteAll() override;

protected:
    bool DoReadString(const wxString& key, wxString* value) const override;
    bool DoReadLong(const wxString& key, long* value) const override;
    bool DoReadLongLong(const wxString& key, wxLongLong_t* value) const override;
    bool DoReadDouble(const wxString& key, double* value) const override;
    bool DoReadBool(const wxString& key, bool* value) const override;
    bool DoReadBinary(const wxString& key, wxMemoryBuffer* value) const override;

    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;
    bool DoWriteLongLong(const wxString& key, wxLongLong_t value) override;
    bool DoWriteDouble(const wxString& key, double value) override;
    bool DoWriteBool(const wxString& key, bool value) override;
    bool DoWriteBinary(const wxString& key, const wxMemoryBuffer& value) override;

private:
    mutable std::recursive_mutex m_lock;
};

} // namespace ZRAgent

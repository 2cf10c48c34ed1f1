#include "IniConfig.h"

namespace ZRAgent {

typedef std::lock_guard<std::recursive_mutex> Guard;

// --- path and enumeration ----------------------------------------------------

void CIniConfig::SetPath(const wxString& path)
{
    Guard hold(m_lock);
    wxFileConfig::SetPath(path);
}

const wxString& CIniConfig::GetPath() const
{
    Guard hold(m_lock);
    return wxFileConfig::GetPath();
}

bool CIniConfig::GetFirstGroup(wxString& name, long& index) const
{
    Guard hold(m_lock);
    return wxFileConfig::GetFirstGroup(name, index);
}

bool CIniConfig::GetNextGroup(wxString& name, long& index) const
{
    Guard hold(m_lock);
    return wxFileConfig::GetNextGroup(name, index);
}

bool CIniConfig::GetFirstEntry(wxString& name, long& index) const
{
    Guard hold(m_lock);
    return wxFileConfig::GetFirstEntry(name, index);
}

bool CIniConfig::GetNextEntry(wxString& name, long& index) const
{
    Guard hold(m_lock);
    return wxFileConfig::GetNextEntry(name, index);
}

size_t CIniConfig::GetNumberOfEntries(bool recursive) const
{
    Guard hold(m_lock);
    return wxFileConfig::GetNumberOfEntries(recursive);
}

size_t CIniConfig::GetNumberOfGroups(bool recursive) const
{
    Guard hold(m_lock);
    return wxFileConfig::GetNumberOfGroups(recursive);
}

bool CIniConfig::HasGroup(const wxString& name) const
{
    Guard hold(m_lock);
    return wxFileConfig::HasGroup(name);
}

bool CIniConfig::HasEntry(const wxString& name) const
{
    Guard hold(m_lock);
    return wxFileConfig::HasEntry(name);
}

wxConfigBase::EntryType CIniConfig::GetEntryType(const wxString& name) const
{
    Guard hold(m_lock);
    return wxFileConfig::GetEntryType(name);
}

// --- file and structure -----------------------------------------------------------

bool CIniConfig::Flush(bool currentOnly)
{
    Guard hold(m_lock);
    return wxFileConfig::Flush(currentOnly);
}

bool CIniConfig::Save(wxOutputStream& os, const wxMBConv& conv)
{
    Guard hold(m_lock);
    return wxFileConfig::Save(os, conv);
}

bool CIniConfig::RenameEntry(const wxString& oldName, const wxString& newName)
{
    Guard hold(m_lock);
    return wxFileConfig::RenameEntry(oldName, newName);
}

bool CIniConfig::RenameGroup(const wxString& oldName, const wxString& newName)
{
    Guard hold(m_lock);
    return wxFileConfig::RenameGroup(oldName, newName);
}

bool CIniConfig::DeleteEntry(const wxString& key, bool groupIfEmptyAlso)
{
    Guard hold(m_lock);
    return wxFileConfig::DeleteEntry(key, groupIfEmptyAlso);
}

bool CIniConfig::DeleteGroup(const wxString& key)
{
    Guard hold(m_lock);
    return wxFileConfig::DeleteGroup(key);
}

bool CIniConfig::DeleteAll()
{
    Guard hold(m_lock);
    return wxFileConfig::DeleteAll();
}

// --- values --------------------------------------------------------------------------

bool CIniConfig::DoReadString(const wxString& key, wxString* value) const
{
    Guard hold(m_lock);
    return wxFileConfig::DoReadString(key, value);
}

bool CIniConfig::DoReadLong(const wxString& key, long* value) const
{
    Guard hold(m_lock);
    return wxFileConfig::DoReadLong(key, value);
}

bool CIniConfig::DoReadLongLong(const wxString& key, wxLongLong_t* value) const
{
    Guard hold(m_lock);
    return wxFileConfig::DoReadLongLong(key, value);
}

bool CIniConfig::DoReadDouble(const wxString& key, double* value) const
{
    Guard hold(m_lock);
    return wxFileConfig::DoReadDouble(key, value);
}

bool CIniConfig::DoReadBool(const wxString& key, bool* value) const
{
    Guard hold(m_lock);
    return wxFileConfig::DoReadBool(key, value);
}

bool CIniConfig::DoReadBinary(const wxString& key, wxMemoryBuffer* value) const
{
    Guard hold(m_lock);
    return wxFileConfig::DoReadBinary(key, value);
}

bool CIniConfig::DoWriteString(const wxString& key, const wxString& value)
{
    Guard hold(m_lock);
    return wxFileConfig::DoWriteString(key, value);
}

bool CIniConfig::DoWriteLong(const wxString& key, long value)
{
    Guard hold(m_lock);
    return wxFileConfig::DoWriteLong(key, value);
}

bool CIniConfig::DoWriteLongLong(const wxString& key, wxLongLong_t value)
{
    Guard hold(m_lock);
    return wxFileConfig::DoWriteLongLong(key, value);
}

bool CIniConfig::DoWriteDouble(const wxString& key, double value)
{
    Guard hold(m_lock);
    return wxFileConfig::DoWriteDouble(key, value);
}

bool CIniConfig::DoWriteBool(const wxString& key, bool value)
{
    Guard hold(m_lock);
    return wxFileConfig::DoWriteBool(key, value);
}

bool CIniConfig::DoWriteBinary(const wxString& key, const wxMemoryBuffer& value)
{
    Guard hold(m_lock);
    return wxFileConfig::DoWriteBinary(key, value);
}

} // namespace ZRAgent

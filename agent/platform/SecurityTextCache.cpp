// The texts of owners, groups and ACLs by what they are made from (see
// SecurityTextCache.h).
#include "SecurityTextCache.h"

namespace ZRAgent {

namespace {

template <typename T> void Append(std::string& key, T value)
{
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

void CSecurityTextCache::MakeKey(uid_t uid, gid_t gid, const std::vector<SAclEntry>& entries)
{
    m_Key.clear();
    Append(m_Key, static_cast<uint32_t>(uid));
    Append(m_Key, static_cast<uint32_t>(gid));
    for (const SAclEntry& e : entries) {
        Append(m_Key, static_cast<int32_t>(e.type));
        Append(m_Key, e.id);
        Append(m_Key, e.perm);
    }
}

const CSecurityTextCache::STexts* CSecurityTextCache::Find(uid_t uid, gid_t gid, const std::vector<SAclEntry>& entries)
{
    MakeKey(uid, gid, entries);
    const auto found = m_Texts.find(m_Key);
    return found == m_Texts.end() ? nullptr : &found->second;
}

void CSecurityTextCache::Keep(uid_t uid, gid_t gid, const std::vector<SAclEntry>& entries, const STexts& texts)
{
    if (m_Texts.size() >= kMaxEntries)
        return;
    MakeKey(uid, gid, entries);
    m_Texts.emplace(m_Key, texts);
}

} // namespace ZRAgent

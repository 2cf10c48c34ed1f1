// ZRAgent::CSecurityTextCache: the owner, group and permission texts that
// CAgentApp::FileGetSecurityInfo makes, kept by what they are made from (the
// owner's and group's ids and the ACL's entries). Most files of a tree share
// a few owners and modes: a scan that reads many files makes each text once.
//
// One cache serves one thread for one pass over files, so that a user or
// group renamed since shows at the next pass.
#pragma once

#include "HostAcl.h"

#include <wx/string.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace ZRAgent {

class CSecurityTextCache
{
public:
    // What FileGetSecurityInfo gives for one file (`aclSet`: whether it
    // gave an ACL text).
    struct STexts
    {
        wxString userId, userName, groupId, groupName, permissions, acl;
        bool aclSet = false;
    };

    // The texts made from these, or null.
    const STexts* Find(uid_t uid, gid_t gid, const std::vector<SAclEntry>& entries);
    void Keep(uid_t uid, gid_t gid, const std::vector<SAclEntry>& entries, const STexts& texts);

private:
    // The bytes of a key into m_Key.
    void MakeKey(uid_t uid, gid_t gid, const std::vector<SAclEntry>& entries);

    // A tree with more distinct owners and ACLs than this makes the rest
    // each time.
    static const size_t kMaxEntries = 1024;

    std::string m_Key;
    std::map<std::string, STexts> m_Texts;
};

} // namespace ZRAgent

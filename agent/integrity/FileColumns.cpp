#include "FileColumns.h"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace ZRAgent {
namespace FileColumns {

namespace {

const char* const kNames[COUNT] = {"monitorCreated",
                                   "monitorLastModified",
                                   "monitorLastAccessed",
                                   "monitorOwner",
                                   "monitorGroup",
                                   "monitorPermissions",
                                   "monitorSymLinkPath",
                                   "monitorInodeNumber",
                                   "monitorInodeGenerationNumber",
                                   "monitorDeviceNumber",
                                   "monitorSize",
                                   "monitorSha1",
                                   "monitorSha256",
                                   "monitorMd5",
                                   "monitorBlocksAllocated",
                                   "monitorGrowing",
                                   "monitorShrinking"};

const std::vector<wxString>& Names()
{
    static const std::vector<wxString> names(kNames, kNames + COUNT);
    return names;
}

} // namespace

const wxString& Name(Id id)
{
    return Names()[id];
}

Id Find(const wxString& column)
{
    const std::vector<wxString>& names = Names();
    const std::less<const wxString*> before;
    if (!before(&column, names.data()) && before(&column, names.data() + COUNT))
        return static_cast<Id>(&column - names.data());
    static const std::map<wxString, Id> ids = [] {
        std::map<wxString, Id> m;
        for (int i = 0; i < COUNT; ++i)
            m[Names()[i]] = static_cast<Id>(i);
        return m;
    }();
    const auto found = ids.find(column);
    return found == ids.end() ? COUNT : found->second;
}

const std::vector<Id>& ByName()
{
    static const std::vector<Id> order = [] {
        std::vector<Id> ids;
        for (int i = 0; i < COUNT; ++i)
            ids.push_back(static_cast<Id>(i));
        std::sort(ids.begin(), ids.end(), [](Id a, Id b) { return Names()[a] < Names()[b]; });
        return ids;
    }();
    return order;
}

bool NeedsStatus(Id id)
{
    switch (id) {
    case CREATED:
    case LAST_MODIFIED:
    case LAST_ACCESSED:
    case INODE_NUMBER:
    case DEVICE_NUMBER:
    case SYMLINK_PATH:
    case SIZE:
    case GROWING:
    case SHRINKING:
    case BLOCKS_ALLOCATED:
        return true;
    default:
        return false;
    }
}

bool NeedsOwnership(Id id)
{
    return id == OWNER || id == GROUP || id == PERMISSIONS;
}

} // namespace FileColumns
} // namespace ZRAgent

// The link "preload.zrf" in the working directory to the URL-reputation
// preload image beside the agent, which the rule compiler reads.
#include "Urep.h"

#include "qvacore/Bytes.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char* const kPreloadName = "preload.zrf";

// True when `path` is a symbolic link whose text is `target`.
bool IsLinkTo(const std::string& path, const std::string& target)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    std::string text(target.size() + 1, '\0');
    const ssize_t n = readlink(path.c_str(), &text[0], text.size());
    return n >= 0 && static_cast<size_t>(n) == target.size() && text.compare(0, target.size(), target) == 0;
}

void RemoveEntry(const std::string& path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        wxLogSysError(wxT("unlink(%s) failed"), QvaCore::FromBytes(path.c_str(), path.size()));
}

} // namespace

void CUrep::UpdatePreloadLink(bool enabled, const wxString& workDir, const wxString& programDir)
{
    std::lock_guard<std::mutex> lock(s_configCS);
    const std::string link = QvaCore::ToBytes(workDir) + "/" + kPreloadName;
    if (!enabled) {
        RemoveEntry(link);
        return;
    }
    const std::string target = QvaCore::ToBytes(programDir) + "/" + kPreloadName;
    if (IsLinkTo(link, target))
        return;
    // A stale link or another entry in its place would be read as the image.
    RemoveEntry(link);
    if (symlink(target.c_str(), link.c_str()) != 0)
        wxLogSysError(wxT("symlink(%s) failed"), QvaCore::FromBytes(link.c_str(), link.size()));
    else
        QvaCore::LogTrace(s_Trace, "preload link %s", QvaCore::FromBytes(link.c_str(), link.size()));
}

} // namespace ZRAgent

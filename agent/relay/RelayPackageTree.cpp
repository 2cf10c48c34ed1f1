#include "RelayPackageTree.h"

#include <wx/textfile.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char kServerIni[] = "[PATTERN]\n\n[ENGINE]\n\n[All_Product]\n\n";

void PublishBelow(const std::string& directory)
{
    chmod(directory.c_str(), 0711);
    DIR* d = opendir(directory.c_str());
    if (d == nullptr)
        return;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        const std::string path = directory + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            PublishBelow(path);
        else if (S_ISREG(st.st_mode))
            chmod(path.c_str(), 0644);
    }
    closedir(d);
}

bool EndsWith(const std::string& text, const char* tail)
{
    const size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

std::string Path(const wxString& path)
{
    std::string out(path.fn_str());
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

void PublishTree(const wxString& directory)
{
    PublishBelow(Path(directory));
}

bool WriteServerIniPlaceholder(const wxString& path, wxString& error)
{
    const std::string file = Path(path);
    unlink(file.c_str());
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = wxString::FromUTF8(strerror(errno));
        return false;
    }
    fchmod(fd, 0666); // whatever the umask
    const size_t length = sizeof kServerIni - 1;
    const bool ok = write(fd, kServerIni, length) == static_cast<ssize_t>(length);
    if (!ok)
        error = wxString::FromUTF8(strerror(errno));
    close(fd);
    return ok;
}

wxArrayString PurgeLegacyPackages(const wxString& packages)
{
    wxArrayString removed;
    const std::string folder = Path(packages);
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        return removed;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (!EndsWith(name, ".zip") || EndsWith(name, "_merged.zip"))
            continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path.c_str()) == 0)
            removed.Add(wxString(path.c_str(), wxConvFile));
    }
    closedir(d);
    return removed;
}

bool ReadManifestEntries(const wxString& path, wxArrayString& entries)
{
    wxTextFile file(path);
    if (!wxFileExists(path) || !file.Open())
        return false;
    for (size_t i = 0; i < file.GetLineCount(); ++i) {
        wxString line = file.GetLine(i);
        const int hash = line.Find('#');
        if (hash != wxNOT_FOUND)
            line.Truncate(static_cast<size_t>(hash));
        line.Trim(true).Trim(false);
        if (!line.empty())
            entries.Add(line);
    }
    return true;
}

bool RotateLogIfLarge(const wxString& path)
{
    const std::string log = Path(path);
    struct stat st;
    if (lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) <= kRelayLogRotateBytes)
        return false;
    const std::string old = log + ".old";
    if (rename(log.c_str(), old.c_str()) == 0)
        return true;
    return unlink(log.c_str()) == 0;
}

} // namespace ZRAgent

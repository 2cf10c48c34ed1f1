#include "ManagerData.h"

#include "qvacore/Bytes.h"

#include <wx/file.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/wfstream.h>

#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ZRAgent {

namespace {

// An unsigned decimal that fits the field, or false.
bool ToVersionPart(const std::string& digits, int32_t& out)
{
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits.c_str(), &end, 10);
    if (errno != 0 || end == digits.c_str() || *end != '\0' || v > 0x7fffffffULL)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

} // namespace

void ApplyManagerVersion(const wxString& text, int32_t version[3])
{
    const std::string s(text.utf8_str());
    if (s.compare(0, 3, "QVM") == 0) {
        regex_t re;
        if (regcomp(&re, "[(]([[:digit:]]+)[.]([[:digit:]]+)[.]([[:digit:]]+)[)]", REG_EXTENDED) == 0) {
            regmatch_t m[4];
            const bool matched = regexec(&re, s.c_str(), 4, m, 0) == 0;
            regfree(&re);
            if (matched) {
                for (int i = 0; i < 3; i++) {
                    std::string group = s.substr(m[i + 1].rm_so, m[i + 1].rm_eo - m[i + 1].rm_so);
                    if (!ToVersionPart(group, version[i])) {
                        if (i == 0)
                            version[0] = version[1] = version[2] = 0;
                        break;
                    }
                }
                return;
            }
        }
    }
    version[0] = version[1] = version[2] = 0;
}

bool VersionAtLeast(const int32_t v[3], int32_t major, int32_t minor, int32_t build)
{
    if (v[0] != major)
        return v[0] > major;
    if (v[1] != minor)
        return v[1] > minor;
    return v[2] >= build;
}

uint32_t CommSizeLimit(const wxString& kibText, uint32_t current)
{
    long long kib = 0;
    if (!kibText.ToLongLong(&kib))
        return current;
    // The product is taken in signed 32 bits: 4,194,304 KiB wraps to 0.
    const uint32_t low = static_cast<uint32_t>(static_cast<unsigned long long>(kib) * 1024ULL);
    int32_t bytes = 0;
    std::memcpy(&bytes, &low, sizeof bytes);
    if (bytes < 0 || static_cast<uint32_t>(bytes) < current)
        return current;
    return static_cast<uint32_t>(bytes);
}

SClockVerdict CheckClock(SClockBaseline& baseline, int64_t wall, uint32_t tick, bool haveConfigThread, bool force,
                         bool activated, int64_t maxClockShift)
{
    SClockVerdict verdict;
    if (wall == 0 || wall == -1)
        return verdict;
    const uint32_t elapsed = tick - baseline.tick; // wraps harmlessly
    const int64_t expected = baseline.time + (static_cast<int64_t>(elapsed) + 500) / 1000;
    if (wall == expected) {
        if (elapsed >= 60000) {
            baseline.tick = tick;
            baseline.time = wall;
        }
        return verdict;
    }
    if (!haveConfigThread)
        return verdict;
    const int64_t shift = wall > expected ? wall - expected : expected - wall;
    if (shift <= 1 && !force)
        return verdict;
    if (activated && maxClockShift < shift) {
        verdict.report = true;
        verdict.expected = static_cast<uint64_t>(expected);
        verdict.wall = wall;
    }
    baseline.tick = tick;
    baseline.time = wall;
    return verdict;
}

bool WriteIniFile(wxFileConfig& ini, const wxString& path)
{
    const wxString tmp = path + wxT(".tmp");
    {
        // The settings hold the manager's data: the .tmp is owner-only from
        // its creation (a stale one is truncated and its mode reset).
        int fd = ::open(QvaCore::ToBytes(tmp).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0)
            return false;
        wxFile file(fd);
        wxFileOutputStream out(file);
        if (!out.IsOk() || !ini.Save(out) || !out.Close() || !file.Close()) {
            if (wxFileExists(tmp))
                wxRemoveFile(tmp);
            return false;
        }
    }
    if (!wxRenameFile(tmp, path, true)) {
        wxRemoveFile(tmp);
        return false;
    }
    return true;
}

} // namespace ZRAgent

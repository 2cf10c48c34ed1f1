// CLogMpnpThread::ConvertOldLogs: the one-time rewrite of the legacy event
// files "qva_mpf" (firewall) and "qva_mpld" (payload) into event lines of
// "qva_mpnp". A converted file is deleted; a file with a malformed line is
// set aside as "qva_bad_mp...".
//
// Legacy line: a 22-character date prefix "yyyy/mm/dd, hh:mm:ss, " (commas
// at 10 and 20), 16 to 40 commas, ending " count, time, time" with times in
// seconds (up to 4,294,967,294) or milliseconds.
#include "LogMpnpThread.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace ZRAgent {

namespace {

const char* const kTrace = "Log";
const size_t kMaxCommas = 41;
const size_t kDatePrefix = 22;
const uint64_t kLargestSeconds = 4294967294ull;

int64_t LegacyTime(unsigned long long value)
{
    return value <= kLargestSeconds ? static_cast<int64_t>(value) * 1000000 : static_cast<int64_t>(value) * 1000;
}

// The text of field i: between comma i and comma i + 1 (1-based), after the
// blank that follows comma i.
std::string Field(const std::string& line, const std::vector<size_t>& commas, size_t i)
{
    size_t start = commas[i - 1] + 1;
    if (start < line.size() && line[start] == ' ')
        ++start;
    size_t end = i < commas.size() ? commas[i] : line.size();
    return end > start ? line.substr(start, end - start) : std::string();
}

std::string DropPrefix(const std::string& line)
{
    return line.size() > kDatePrefix ? line.substr(kDatePrefix) : std::string();
}

std::string ConvertPayload(const std::string& line, const std::vector<size_t>& c)
{
    const size_t k = c.size();
    std::string s = line.substr(0, c[k - 3]);
    s.insert(c[k - 5], ", 0");
    s.insert(c[3], ", IP");
    return "d, , " + DropPrefix(s);
}

std::string ConvertFirewall(const std::string& line, const std::vector<size_t>& c)
{
    const std::string f14 = Field(line, c, 14);
    const std::string f15 = Field(line, c, 15);
    std::string s = line.substr(0, c[13] + 2) + f15;
    char* end = nullptr;
    long value = strtol(f14.c_str(), &end, 10);
    if (!f14.empty() && end != f14.c_str() && value < 0) {
        std::string reason = f14;
        reason[reason.find('-')] = ' ';
        s += "," + reason + ", 0";
    } else {
        s += ", 0, " + f14;
    }
    s += ", , , 0, 0, 0, 0, , ";
    s.insert(c[2], ", ");
    return "f, " + DropPrefix(s);
}

} // namespace

bool ConvertLegacyLine(const std::string& line, bool payload, std::string& text, uint32_t& count,
                       int64_t& lastTime, int64_t& firstTime, bool& nonPrintable)
{
    nonPrintable = false;
    if (line.empty() || static_cast<unsigned char>(line[0]) < 0x20 || static_cast<unsigned char>(line[0]) > 0x7E)
        return false;
    std::vector<size_t> commas;
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(line[i]);
        if (ch < 0x20 || ch > 0x7E) {
            nonPrintable = true;
            return false;
        }
        if (ch == ',') {
            commas.push_back(i);
            if (commas.size() > kMaxCommas)
                break;
        }
    }
    if (commas.size() < 16 || commas.size() > 40 || commas[0] != 10 || commas[1] != 20)
        return false;
    int repeat = 0;
    unsigned long long t1 = 0, t2 = 0;
    int used = 0;
    const char* tail = line.c_str() + commas[commas.size() - 3] + 1;
    if (sscanf(tail, " %d, %llu, %llu%n", &repeat, &t1, &t2, &used) != 3 || tail[used] != '\0')
        return false;
    count = static_cast<uint32_t>(repeat);
    lastTime = LegacyTime(t1);
    firstTime = LegacyTime(t2);
    text = payload ? ConvertPayload(line, commas) : ConvertFirewall(line, commas);
    return true;
}

bool CLogMpnpThread::ConvertOldLogs()
{
    return ConvertOldLogFiles("qva_mpf", false) && ConvertOldLogFiles("qva_mpld", true);
}

bool CLogMpnpThread::ConvertOldLogFiles(const wxString& baseName, bool payload)
{
    wxArrayString files;
    if (GetAllLogFiles(baseName, files) == static_cast<size_t>(-1)) {
        int err = errno;
        wxLogWarning("3300|%.128s", QvaCore::ErrnoToString(err));
        return false;
    }
    for (size_t i = files.size(); i-- > 0;) {
        if (AgentTerminating())
            return true;
        ConvertOldLogFile(files[i], payload);
    }
    return true;
}

bool CLogMpnpThread::ConvertOldLogFile(const wxString& path, bool payload)
{
    QvaCore::LogTrace(kTrace, "ConvertOldLogs() - Looking at file %.128s", path);
    FILE* f = fopen(path.fn_str(), "re");
    if (f == nullptr) {
        int err = errno;
        wxLogWarning("3001|%.64s|%.128s", path, QvaCore::ErrnoToString(err));
        return false;
    }
    bool clean = true;
    char* raw = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while (!AgentTerminating() && (got = getline(&raw, &capacity, f)) >= 0) {
        std::string line(raw, static_cast<size_t>(got));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::string text;
        CBufferedLogRecord entry;
        bool nonPrintable = false;
        if (ConvertLegacyLine(line, payload, text, entry.count, entry.lastTime, entry.firstTime, nonPrintable)) {
            WriteRecord(text, entry);
            continue;
        }
        clean = false;
        if (nonPrintable)
            WarnNonPrintable(path);
    }
    free(raw);
    fclose(f);
    CloseAndRotateFile();

    if (!clean) {
        int slash = path.Find('/', true);
        wxString leaf = path.Mid(static_cast<size_t>(slash + 1));
        leaf.Replace("qva_mp", "qva_bad_mp");
        wxString target = path.Left(static_cast<size_t>(slash + 1)) + leaf;
        if (rename(path.fn_str(), target.fn_str()) == 0) {
            QvaCore::SecureFileOrDirectory(target, false);
            QvaCore::LogTrace(kTrace, "Renamed log file to %.128s because it contained malformatted logs.", target);
            return true;
        }
        int err = errno;
        wxLogError("6007|%.128s|%.128s|%.128s", path, target, QvaCore::ErrnoToString(err));
        QvaCore::LogTrace(kTrace, "Will now attempt to delete %.128s to avoid reconverting it again.", path);
    }
    if (unlink(path.fn_str()) != 0) {
        int err = errno;
        wxLogError("6006|%.128s|%.128s", path, QvaCore::ErrnoToString(err));
        return false;
    }
    QvaCore::LogTrace(kTrace, "Deleted log file %.128s", path);
    return true;
}

} // namespace ZRAgent

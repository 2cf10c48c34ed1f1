// CLoggerThread: the event file (line frame, writes, disk-full recovery),
// its rotation into numbered copies and the listing of the copies.
#include "LoggerThread.h"

#include "AgentApp.h"
#include "LineAppend.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/app.h>
#include <wx/log.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ZRAgent {

namespace {

const char* const kTrace = "Log";

// The file name part of a path.
wxString Leaf(const wxString& path)
{
    int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
}

// The decimal number of the extension (after the last dot), 0 when there
// is none or it is not a number.
long Extension(const wxString& path)
{
    wxString leaf = Leaf(path);
    int dot = leaf.Find('.', true);
    if (dot == wxNOT_FOUND)
        return 0;
    long value = 0;
    return leaf.Mid(static_cast<size_t>(dot) + 1).ToLong(&value, 10) ? value : 0;
}

bool Exists(const wxString& path)
{
    struct stat st;
    return lstat(path.fn_str(), &st) == 0;
}

wxString CopyPath(const wxString& path, int number)
{
    return number == 0 ? path : wxString::Format("%s.%d", path, number);
}

} // namespace

// --- listing -----------------------------------------------------------------------

int CLoggerThread::VersionNumberCompare(const wxString& a, const wxString& b)
{
    long d = Extension(a) - Extension(b);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

long CLoggerThread::CopyNumber(const wxString& base, const wxString& fileName)
{
    if (fileName == base)
        return 0;
    if (!fileName.StartsWith(base + ".") || fileName.length() == base.length() + 1)
        return -1;
    long number = 0;
    wxString digits = fileName.Mid(base.length() + 1);
    for (wxUniChar c : digits)
        if (c < '0' || c > '9')
            return -1;
    return digits.ToLong(&number, 10) ? number : -1;
}

size_t CLoggerThread::GetAllLogFiles(const wxString& name, wxArrayString& files) const
{
    files.clear();
    DIR* dir = opendir(m_directory.fn_str());
    if (dir == nullptr) {
        int err = errno;
        wxLogError("6005|%.128s|%.128s", m_directory, QvaCore::ErrnoToString(err));
        return static_cast<size_t>(-1);
    }
    while (dirent* entry = readdir(dir)) {
        wxString leaf = wxString(entry->d_name, wxConvFile);
        if (leaf.StartsWith(".") || CopyNumber(name, leaf) < 0)
            continue;
        wxString path = m_directory + "/" + leaf;
        struct stat st;
        if (lstat(path.fn_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(path);
    }
    closedir(dir);
    std::sort(files.begin(), files.end(),
              [](const wxString& a, const wxString& b) { return VersionNumberCompare(a, b) < 0; });
    return files.size();
}

bool CLoggerThread::MakeDirectory(const wxString& directory)
{
    std::string path(directory.fn_str());
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// --- writing ---------------------------------------------------------------------------

ssize_t CLoggerThread::WriteBytes(int fd, const void* bytes, size_t length)
{
    return ::write(fd, bytes, length);
}

bool CLoggerThread::OpenEventFileHaveFileLock()
{
    if (m_fd >= 0)
        return true;
    struct stat st;
    if (stat(m_directory.fn_str(), &st) != 0) {
        if (!MakeDirectory(m_directory)) {
            wxLogError("6003|%.128s", m_directory);
            return false;
        }
        QvaCore::SecureFileOrDirectory(m_directory, false);
    }
    m_fd = open(m_filePath.fn_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        wxLogError("6001|%.128s", m_filePath);
        return false;
    }
    if (fstat(m_fd, &st) == 0 && st.st_size == 0) {
        QvaCore::SecureFileOrDirectory(m_filePath, false);
        if (!WriteFileHeader())
            return false;
    }
    return true;
}

void CLoggerThread::CloseFileHaveFileLock()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_pending.clear();
}

// The held lines to the open file; on failure the file is closed and the
// lines are given up, as a single failed line is.
bool CLoggerThread::WritePendingHaveFileLock()
{
    if (m_pending.empty())
        return true;
    std::string lines;
    lines.swap(m_pending);
    bool written = WriteRawData(lines.data(), lines.size());
    lines.clear();
    if (m_pending.empty())
        m_pending.swap(lines); // keeps the buffer for the next lines
    return written;
}

bool CLoggerThread::WriteRecord(const std::string& text, const CBufferedLogRecord& entry)
{
    std::lock_guard<std::mutex> hold(m_fileLock);
    if (!OpenEventFileHaveFileLock())
        return false;
    if (m_raw)
        return WriteRawData(text.data(), text.size());
    time_t seconds = static_cast<time_t>(entry.firstTime / 1000000);
    struct tm local;
    char date[32] = "";
    if (localtime_r(&seconds, &local) != nullptr)
        strftime(date, sizeof date, "%Y/%m/%d, %H:%M:%S, ", &local);
    char tail[80] = ", ";
    LineAppend::AppendUnsigned(tail, sizeof tail, entry.count);
    QvaCore::strcat_safe(tail, sizeof tail, ", ");
    LineAppend::AppendUnsigned(tail, sizeof tail, static_cast<unsigned long long>(entry.lastTime));
    QvaCore::strcat_safe(tail, sizeof tail, ", ");
    LineAppend::AppendUnsigned(tail, sizeof tail, static_cast<unsigned long long>(entry.firstTime));
    QvaCore::strcat_safe(tail, sizeof tail, "\n");
    m_pending.append(date).append(text).append(tail);
    return m_pending.size() < s_PendingBytes || WritePendingHaveFileLock();
}

// The write loop with the disk-full recovery; the file lock is held.
bool CLoggerThread::WriteRawData(const char* bytes, size_t length)
{
    bool retried = false;
    while (length > 0) {
        ssize_t n = WriteBytes(m_fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<size_t>(n);
            retried = false;
            continue;
        }
        int err = n < 0 ? errno : EIO;
        if (err == EINTR)
            continue;
        if (err == ENOSPC && !retried) {
            if (!m_outOfSpaceWarned) {
                wxLogWarning("Out of space on the log file disk. Trying to make room by deleting old log files.");
                wxLogMessage("6009|");
                m_outOfSpaceWarned = true;
            }
            if (CAgentApp* app = RunningAgentApp())
                app->UpdateLastHeartbeatTimestamp(true);
            retried = true;
            if (RemoveOldestFile())
                continue;
        }
        if (err != ENOSPC)
            wxLogError("6002|%.128s", m_filePath);
        CloseFileHaveFileLock();
        return false;
    }
    m_outOfSpaceWarned = false;
    return true;
}

// --- closing and rotating ------------------------------------------------------------------

bool CLoggerThread::CloseAndRotateFile()
{
    std::lock_guard<std::mutex> hold(m_fileLock);
    struct stat st;
    if (m_fd < 0) {
        // A rotation held off by a read-back runs at the first flush after it.
        if (!m_rotationDeferred || m_readBackWalking.load())
            return true;
        m_rotationDeferred = false;
        if (stat(m_filePath.fn_str(), &st) != 0 || st.st_size / 1024 < m_maxFileSizeKiB.load())
            return true;
        return RotateFiles();
    }
    if (!WritePendingHaveFileLock())
        return false; // the file is closed
    bool sized = fstat(m_fd, &st) == 0;
    CloseFileHaveFileLock();
    if (!sized) {
        wxLogError("6004|%.128s", m_filePath);
        return false;
    }
    if (AgentTerminating())
        return false;
    if (st.st_size / 1024 < m_maxFileSizeKiB.load())
        return true;
    if (m_readBackWalking.load()) {
        m_rotationDeferred = true;
        return true;
    }
    return RotateFiles();
}

bool CLoggerThread::RotateFiles()
{
    if (m_trace)
        QvaCore::LogTrace(kTrace, "RotateFiles() for %.32s", m_driverName);
    m_rotationDeferred = false;
    if (!RemoveOldFiles(false))
        return false;
    m_lastLineServed[0] = m_lastLineServed[1] = 0;
    for (int i = m_oldCopies.load() - 1; i >= 0; --i) {
        wxString source = CopyPath(m_filePath, i);
        wxString target = CopyPath(m_filePath, i + 1);
        if (!Exists(source))
            continue;
        if (m_trace)
            QvaCore::LogTrace(kTrace, "RotateFiles() - renaming %.128s to %.128s", source, target);
        if (rename(source.fn_str(), target.fn_str()) != 0) {
            int err = errno;
            wxLogError("6007|%.128s|%.128s|%.128s", source, target, QvaCore::ErrnoToString(err));
            continue;
        }
        QvaCore::SecureFileOrDirectory(target, false);
    }
    return true;
}

bool CLoggerThread::RemoveOldFiles(bool oldestOnly)
{
    if (m_trace)
        QvaCore::LogTrace(kTrace, "RemoveOldFiles() for %.32s", m_driverName);
    wxArrayString files;
    if (GetAllLogFiles(m_fileName, files) == static_cast<size_t>(-1)) {
        int err = errno;
        wxLogWarning("3300|%.128s", QvaCore::ErrnoToString(err));
        return false;
    }
    const long keep = m_oldCopies.load();
    for (size_t i = files.size(); i-- > 0;) {
        long number = CopyNumber(m_fileName, Leaf(files[i]));
        bool remove = oldestOnly ? number >= 1 : number >= keep;
        if (!remove)
            continue;
        if (unlink(files[i].fn_str()) != 0) {
            int err = errno;
            wxLogError("6006|%.128s|%.128s", files[i], QvaCore::ErrnoToString(err));
            continue;
        }
        QvaCore::LogTrace(kTrace, "Deleted log file %.128s", files[i]);
        if (oldestOnly)
            break;
    }
    return true;
}

bool CLoggerThread::RemoveOldestFile()
{
    if (m_trace)
        QvaCore::LogTrace(kTrace, "RemoveOldestFile() for %.32s", m_driverName);
    return RemoveOldFiles(true);
}

void CLoggerThread::WarnNonPrintable(const wxString& path)
{
    if (path == m_lastUnreadableFile)
        return;
    wxLogWarning("!6001!Non-printable data encountered in log file '%.256s'. The file may be corrupt, and if so, it "
                 "should be deleted.",
                 path);
    m_lastUnreadableFile = path;
}

} // namespace ZRAgent

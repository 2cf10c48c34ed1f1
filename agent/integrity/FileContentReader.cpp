#include "FileContentReader.h"

#include "IntegrityFileFacts.h"
#include "IntegrityScanThread.h"

#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace ZRAgent {

// O_NOATIME is granted only to the file's owner or a privileged caller;
// anyone else gets EPERM and opens without it.
int CFileContextInfo::OpenReadonly(const wxString& path)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = CIntegrityScanThread::FileOpenReadonly(path, flags | O_NOATIME);
    if (fd == -1 && errno == EPERM)
        fd = CIntegrityScanThread::FileOpenReadonly(path, flags);
    return fd;
}

int CFileContextInfo::OpenRegularFile(const wxString& path)
{
    struct stat st;
    if (::stat(IntegrityFileFacts::PathBytes(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int fd = OpenReadonly(path);
    if (fd != -1 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        CIntegrityScanThread::FileClose(fd);
        return -1;
    }
    return fd;
}

bool CFileContextInfo::Open(const wxString& path, CFileContextInfo*& context)
{
    context = nullptr;
    struct stat st;
    if (::stat(IntegrityFileFacts::PathBytes(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    const int fd = OpenReadonly(path);
    if (fd == -1) {
        wxLogSysError("Unable to open %s", path);
        return false;
    }
    if (::fstat(fd, &st) != 0) {
        CIntegrityScanThread::FileClose(fd);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        CIntegrityScanThread::FileClose(fd);
        return false;
    }
    context = new CFileContextInfo(fd);
    return true;
}

bool CFileContextInfo::Read(const wxString& path, CFileContextInfo* context, int64_t offset, void*& data,
                            size_t& length)
{
    data = nullptr;
    length = 0;
    if (context == nullptr)
        return true;
    // One buffer per scanner thread, reused for every file: a fresh one per
    // file cost more than hashing a small file.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[s_ReadSize]);
    ssize_t got;
    do
        got = ::pread(context->m_Fd, buffer.get(), s_ReadSize, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        wxLogSysError("Read failed at offset %lld of file %s", static_cast<long long>(offset), path);
        return false;
    }
    data = buffer.get();
    length = static_cast<size_t>(got);
    return true;
}

void CFileContextInfo::Close(CFileContextInfo* context)
{
    delete context;
}

CFileContextInfo::~CFileContextInfo()
{
    CIntegrityScanThread::FileClose(m_Fd);
}

} // namespace ZRAgent

// ZRAgent::CFileContextInfo: the content reader behind the file scanner's
// OnReadContent hooks, one context per open file.
//
// Only regular files are read. The path is checked before it is opened, and
// the open itself is non-blocking, so a FIFO or a device in a monitored
// directory (also one swapped in between the check and the open) never
// blocks the scanner. Content is read with pread into the context's own
// buffer rather than through memory maps: a file truncated while it is
// hashed then simply ends early, where a mapped page past the new end
// would kill the agent with SIGBUS. The open asks for O_NOATIME where the
// host permits it, so the scanner's own reads do not change the last
// access time it reports.
#pragma once

#include <wx/string.h>

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace ZRAgent {

class CFileContextInfo
{
public:
    static const size_t s_ReadSize = 524288;

    // Opens the content of `path`. False (with `context` null) for anything
    // but a regular file, or when it cannot be opened ("Unable to open %s").
    // True with a null context when the open file cannot be examined: its
    // content then reads as empty.
    static bool Open(const wxString& path, CFileContextInfo*& context);
    // The next piece from `offset`: true with `length` 0 at the end (also for
    // a null context), false on a read error. `data` may be the calling
    // thread's read buffer: it holds only until that thread's next Read, of
    // any file.
    static bool Read(const wxString& path, CFileContextInfo* context, int64_t offset, void*& data, size_t& length);
    static void Close(CFileContextInfo* context);
    // The descriptor of `path` opened read-only and non-blocking, without
    // updating its access time where the host permits; -1 on failure.
    static int OpenReadonly(const wxString& path);
    // OpenReadonly for a regular file only (checked before and after the
    // open), else -1; never blocks on a FIFO or a device.
    static int OpenRegularFile(const wxString& path);

    ~CFileContextInfo();

private:
    explicit CFileContextInfo(int fd) : m_Fd(fd) {}
    CFileContextInfo(const CFileContextInfo&) = delete;
    CFileContextInfo& operator=(const CFileContextInfo&) = delete;

    int m_Fd;
};

} // namespace ZRAgent

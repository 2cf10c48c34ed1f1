// Content hashing of the scanner base, and the thin file-access wrappers on
// which the file scanner's content reader is built.
#include "IntegrityFileFacts.h"
#include "IntegrityScanThread.h"

#include "qvacore/Text.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace ZRAgent {

namespace {

// A digest context of one algorithm, kept by a thread and started again
// for every file it hashes: fetching the algorithm and making a context
// for each file cost about as much as hashing a small one.
class ThreadDigest
{
public:
    explicit ThreadDigest(const char* name) : m_Name(name) {}
    ~ThreadDigest()
    {
        EVP_MD_CTX_free(m_Context);
        EVP_MD_free(m_Kind);
    }
    ThreadDigest(const ThreadDigest&) = delete;
    ThreadDigest& operator=(const ThreadDigest&) = delete;

    // The context started anew; null when the algorithm is not there.
    EVP_MD_CTX* Start()
    {
        if (m_Context == nullptr) {
            const EVP_MD* known = EVP_get_digestbyname(m_Name);
            if (known == nullptr)
                return nullptr;
            m_Kind = EVP_MD_fetch(nullptr, EVP_MD_get0_name(known), nullptr);
            m_Context = m_Kind != nullptr ? EVP_MD_CTX_new() : nullptr;
            if (m_Context == nullptr) {
                EVP_MD_free(m_Kind);
                m_Kind = nullptr;
                return nullptr;
            }
        }
        return EVP_DigestInit_ex(m_Context, m_Kind, nullptr) == 1 ? m_Context : nullptr;
    }

private:
    const char* m_Name;
    EVP_MD* m_Kind = nullptr;
    EVP_MD_CTX* m_Context = nullptr;
};

// One requested digest: its context, and the cache entry it ends in.
struct PendingDigest
{
    EVP_MD_CTX* ctx;
    wxMemoryBuffer* out;
};

void StartDigest(std::vector<PendingDigest>& digests, bool wanted, ThreadDigest& digest, wxMemoryBuffer& out)
{
    if (!wanted)
        return;
    if (EVP_MD_CTX* ctx = digest.Start())
        digests.push_back(PendingDigest{ctx, &out});
}

void FinishDigest(PendingDigest& digest)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    digest.out->Clear();
    if (EVP_DigestFinal_ex(digest.ctx, value, &length) == 1)
        digest.out->AppendData(value, length);
}

} // namespace

bool CIntegrityScanThread::HashContent(const wxString& path, bool md5, bool sha1, bool sha256)
{
    const uint32_t start = m_bTraceStats ? QvaCore::SystemTickCount() : 0;
    SContentDigests digests;
    const bool ok = DigestContent(path, md5, sha1, sha256, digests);
    KeepDigests(digests, ok, md5, sha1, sha256);
    if (ok && m_bTraceStats) {
        const uint32_t ms = QvaCore::TickElapsed(start, QvaCore::SystemTickCount());
        if (ms > s_StatsMinMsec)
            QvaCore::LogTrace(s_TraceStats, "%u msec to hash %llu bytes of %s", ms,
                              static_cast<unsigned long long>(digests.size), path);
    }
    return ok;
}

void CIntegrityScanThread::KeepDigests(const SContentDigests& digests, bool ok, bool md5, bool sha1, bool sha256)
{
    // A failure leaves no digest; a success replaces those it made.
    if (!ok) {
        m_Md5.Clear();
        m_Sha1.Clear();
        m_Sha256.Clear();
    } else {
        if (md5)
            m_Md5 = digests.md5;
        if (sha1)
            m_Sha1 = digests.sha1;
        if (sha256)
            m_Sha256 = digests.sha256;
    }
    if (digests.opened)
        m_ContentSize = digests.size;
}

bool CIntegrityScanThread::DigestContent(const wxString& path, bool md5, bool sha1, bool sha256,
                                         SContentDigests& out, const std::atomic<bool>* abort)
{
    out = SContentDigests();
    void* handle = nullptr;
    if (!OnReadContentBegin(path, handle))
        return false;
    out.opened = true;
    // Each thread hashes one file at a time with its own contexts.
    thread_local ThreadDigest md5Digest("md5"), sha1Digest("sha1"), sha256Digest("sha256");
    std::vector<PendingDigest> digests;
    StartDigest(digests, md5, md5Digest, out.md5);
    StartDigest(digests, sha1, sha1Digest, out.sha1);
    StartDigest(digests, sha256, sha256Digest, out.sha256);

    int64_t offset = 0;
    void* data = nullptr;
    size_t length = 0;
    bool readFailed = false;
    for (;;) {
        if ((abort && abort->load()) || !OnReadContent(path, handle, offset, data, length)) {
            readFailed = true;
            break;
        }
        if (length == 0 || data == nullptr)
            break;
        for (PendingDigest& d : digests)
            EVP_DigestUpdate(d.ctx, data, length);
        offset += static_cast<int64_t>(length);
        data = nullptr;
        length = 0;
    }
    OnReadContentEnd(path, handle);
    out.size = offset;
    for (PendingDigest& d : digests)
        FinishDigest(d);
    if (readFailed) {
        // A digest of part of the content would be stored and compared as
        // the file's: none is recorded instead.
        out.md5.Clear();
        out.sha1.Clear();
        out.sha256.Clear();
        return false;
    }
    return true;
}

wxString CIntegrityScanThread::DigestText(const wxMemoryBuffer& digest)
{
    return QvaCore::toHexString(digest, false);
}

std::string CIntegrityScanThread::DigestUtf8(const wxMemoryBuffer& digest)
{
    return QvaCore::toHexBytes(digest.GetData(), digest.GetDataLen(), false);
}

// --- file access ------------------------------------------------------------------

int CIntegrityScanThread::FileOpenReadonly(const wxString& path, int flags)
{
    return ::open(IntegrityFileFacts::PathBytes(path).c_str(), flags);
}

int CIntegrityScanThread::FileCreateMemoryMapping(int)
{
    return -1;
}

void* CIntegrityScanThread::FileMemoryMapRegion(int fd, int, uint64_t offset, size_t length)
{
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    return address == MAP_FAILED ? nullptr : address;
}

bool CIntegrityScanThread::FileMemoryUnmapRegion(void* address, size_t length)
{
    return ::munmap(address, length) == 0;
}

bool CIntegrityScanThread::FileRead(int fd, void* buffer, size_t size, ssize_t& bytesRead)
{
    bytesRead = ::read(fd, buffer, size);
    return bytesRead >= 0;
}

void CIntegrityScanThread::FileClose(int fd)
{
    if (fd != -1)
        ::close(fd);
}

} // namespace ZRAgent

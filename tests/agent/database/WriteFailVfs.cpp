#include "WriteFailVfs.h"

#include "SqliteEngine.h"

#include <atomic>
#include <cstring>

namespace dbtest {

namespace {

std::atomic<int> s_failuresLeft{0};
sqlite3_vfs* s_real = nullptr;
sqlite3_vfs s_vfs;
sqlite3_io_methods s_methods;

// Our file record, the real layer's record right behind it.
struct WrappedFile {
    sqlite3_file base;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* Real(sqlite3_file* f)
{
    return reinterpret_cast<WrappedFile*>(f)->Real();
}

int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    int left = s_failuresLeft.load();
    while (left > 0)
        if (s_failuresLeft.compare_exchange_weak(left, left - 1))
            return SQLITE_IOERR_WRITE;
    return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
}

int Close(sqlite3_file* f)
{
    return Real(f)->pMethods->xClose(Real(f));
}
int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
{
    return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags)
{
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level)
{
    return Real(f)->pMethods->xLock(Real(f), level);
}
int Unlock(sqlite3_file* f, int level)
{
    return Real(f)->pMethods->xUnlock(Real(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out)
{
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg)
{
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f)
{
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int DeviceCharacteristics(sqlite3_file* f)
{
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f)
{
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    WrappedFile* w = reinterpret_cast<WrappedFile*>(f);
    w->base.pMethods = nullptr;
    int rc = s_real->xOpen(s_real, name, w->Real(), flags, outFlags);
    if (rc == SQLITE_OK && w->Real()->pMethods != nullptr)
        w->base.pMethods = &s_methods;
    return rc;
}

} // namespace

void InstallWriteFailVfs()
{
    if (s_real != nullptr)
        return;
    s_real = sqlite3_vfs_find(nullptr);
    s_vfs = *s_real;
    s_vfs.zName = "qva-write-fail";
    s_vfs.szOsFile = static_cast<int>(sizeof(WrappedFile)) + s_real->szOsFile;
    s_vfs.xOpen = Open;
    std::memset(&s_methods, 0, sizeof s_methods);
    s_methods.iVersion = 2;
    s_methods.xClose = Close;
    s_methods.xRead = Read;
    s_methods.xWrite = Write;
    s_methods.xTruncate = Truncate;
    s_methods.xSync = Sync;
    s_methods.xFileSize = FileSize;
    s_methods.xLock = Lock;
    s_methods.xUnlock = Unlock;
    s_methods.xCheckReservedLock = CheckReservedLock;
    s_methods.xFileControl = FileControl;
    s_methods.xSectorSize = SectorSize;
    s_methods.xDeviceCharacteristics = DeviceCharacteristics;
    s_methods.xShmMap = ShmMap;
    s_methods.xShmLock = ShmLock;
    s_methods.xShmBarrier = ShmBarrier;
    s_methods.xShmUnmap = ShmUnmap;
    sqlite3_vfs_register(&s_vfs, 1);
}

void FailNextWrites(int count)
{
    s_failuresLeft.store(count);
}

} // namespace dbtest

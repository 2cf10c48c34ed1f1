// Process-wide SQLite memory set-up and release, and the memory figures the
// agent traces after a schema pass.
#include "SqliteDatabase.h"

#include "SqliteEngine.h"

#include <unistd.h>

#include <cstdlib>

namespace ZRAgent {

namespace {

int ProcessorCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

} // namespace

int CSqliteDatabase::s_HeapSoftLimit = ProcessorCount() * 1048576;
void* CSqliteDatabase::s_pSQLitePageCache = nullptr;
void* CSqliteDatabase::s_pSQLiteScratchBuffer = nullptr;

// Every step is tried even when an earlier one failed, so that a refused
// scratch configuration (newer SQLite versions drop it) does not leave the
// lookaside and heap limit unset; the first failure is thrown at the end.
void CSqliteDatabase::InitializeSQLite()
{
    int firstRc = SQLITE_OK;
    wxString firstText;
    auto note = [&](int rc, const char* text) {
        if (rc != SQLITE_OK && firstRc == SQLITE_OK) {
            firstRc = rc;
            firstText = text;
        }
    };

    for (int i = 0; i < DB_COUNT; i++)
        if (s_pDbBusy[i] == nullptr) // again after a ShutdownSQLite
            s_pDbBusy[i] = new wxCondition(s_DbBusyMutex[i]);

    if (s_pSQLitePageCache == nullptr) {
        // A slot holds a page plus SQLite's per-page header; 4096-byte slots
        // would send every 4096-byte page to the heap.
        int header = 0;
        if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK)
            header = 0;
        const int slot = (s_PageSize + header + 7) & ~7;
        void* block = std::malloc(static_cast<size_t>(slot) * s_PageCacheSlots);
        int rc = block ? sqlite3_config(SQLITE_CONFIG_PAGECACHE, block, slot, s_PageCacheSlots) : SQLITE_NOMEM;
        if (rc == SQLITE_OK)
            s_pSQLitePageCache = block;
        else
            std::free(block);
        note(rc, "sqlite3_config(SQLITE_CONFIG_PAGECACHE) failed");
    }
    if (s_pSQLiteScratchBuffer == nullptr) {
#ifdef SQLITE_CONFIG_SCRATCH
        void* block = std::malloc(static_cast<size_t>(s_ScratchSlotSize) * s_ScratchSlots);
        int rc = block ? sqlite3_config(SQLITE_CONFIG_SCRATCH, block, s_ScratchSlotSize, s_ScratchSlots) : SQLITE_NOMEM;
        if (rc == SQLITE_OK)
            s_pSQLiteScratchBuffer = block;
        else
            std::free(block);
        note(rc, "sqlite3_config(SQLITE_CONFIG_SCRATCH) failed");
#endif
    }
    note(sqlite3_config(SQLITE_CONFIG_LOOKASIDE, s_LookasideSlotSize, s_LookasideNumSlots),
         "sqlite3_config(SQLITE_CONFIG_LOOKASIDE) failed");

    try {
        wxSQLite3Database::InitializeSQLite();
    } catch (wxSQLite3Exception& e) {
        note(e.GetErrorCode() ? e.GetErrorCode() : SQLITE_ERROR, "sqlite3_initialize() failed");
    }
    sqlite3_soft_heap_limit64(s_HeapSoftLimit);

    if (firstRc != SQLITE_OK)
        throw wxSQLite3Exception(firstRc, firstText);
}

void CSqliteDatabase::ShutdownSQLite()
{
    if (s_pSQLitePageCache != nullptr || s_pSQLiteScratchBuffer != nullptr) {
        try {
            wxSQLite3Database::ShutdownSQLite();
        } catch (wxSQLite3Exception&) {
            // A connection still open keeps SQLite up; its blocks must stay.
            return;
        }
        // SQLite keeps its configuration across a shutdown: a connection
        // opened later would initialise it again on the freed blocks.
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
#ifdef SQLITE_CONFIG_SCRATCH
        sqlite3_config(SQLITE_CONFIG_SCRATCH, nullptr, 0, 0);
#endif
        std::free(s_pSQLitePageCache);
        std::free(s_pSQLiteScratchBuffer);
        s_pSQLitePageCache = nullptr;
        s_pSQLiteScratchBuffer = nullptr;
    }
    for (int i = 0; i < DB_COUNT; i++) {
        delete s_pDbBusy[i];
        s_pDbBusy[i] = nullptr;
    }
}

void CSqliteDatabase::Status(int op, int& current, int& highWater, bool reset)
{
    int rc = sqlite3_status(op, &current, &highWater, reset ? 1 : 0);
    if (rc != SQLITE_OK)
        throw wxSQLite3Exception(rc, wxT("sqlite3_status() failed"));
}

void CSqliteDatabase::DumpMemoryStats(const char* traceArea, bool reset)
{
    const char* area = traceArea ? traceArea : m_TraceName;
    if (area == nullptr || !DbTraceEnabled(area))
        return;
    int cur = 0, high = 0;
    DbTrace(area, wxString::Format(wxT("SQLite memory usage stats for %s:"), OwnerName()));
    StatusConnection(SQLITE_DBSTATUS_LOOKASIDE_USED, cur, high, reset);
    DbTrace(area, wxString::Format(wxT(" Lookaside cache slots (%d bytes each) for DB %d - current: %d, high %d"),
                                   s_LookasideSlotSize, m_DbId, cur, high));
    Status(SQLITE_STATUS_MEMORY_USED, cur, high, reset);
    DbTrace(area, wxString::Format(wxT(" Malloc'd bytes - current: %d, high %d"), cur, high));

    struct Group {
        const wxChar* title;
        int used, overflow, size;
    };
    const Group groups[] = {{wxT(" Pagecache:"), 1, 2, 7}, {wxT(" Scratch buffer:"), 3, 4, 8}};
    for (const Group& g : groups) {
        DbTrace(area, g.title);
        Status(g.used, cur, high, reset);
        DbTrace(area, wxString::Format(wxT("  Used  current: %d, high %d"), cur, high));
        Status(g.overflow, cur, high, reset);
        DbTrace(area, wxString::Format(wxT("  Oflow current: %d, high %d"), cur, high));
        Status(g.size, cur, high, reset);
        DbTrace(area, wxString::Format(wxT("  Max request  : %d bytes"), high));
    }
}

} // namespace ZRAgent

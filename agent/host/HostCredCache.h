// ZRAgent::CHostCredCache: a bounded cache of user or group names by id
// text, with negative caching (an empty name records a failed resolution).
//
// The application keeps one for groups (64 entries) and one for users (256),
// each entry living 900,000 ms. Integrity scans look owners up once per
// file, so a hit costs one mutex and one map search. The resolver runs under
// the cache mutex.
//
// Cull: remove every expired entry; while the map is above its bound, also
// remove the oldest live entry, unless it is of age 0 (looked up in this
// very millisecond), which is never evicted.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ZRAgent {

class CHostCredCache
{
public:
    typedef std::function<bool(const wxString& path, const wxString& idText, wxString& name)> Resolver;
    typedef std::function<uint32_t()> TickSource;

    static const uint32_t s_DefaultLifetimeMs = 900000;

    // tick: the millisecond tick (null: QvaCore::SystemTickCount).
    CHostCredCache(uint64_t largest, Resolver resolver, uint32_t lifetimeMs = s_DefaultLifetimeMs,
                   TickSource tick = nullptr);

    // The name of an id: true when a non-empty name is known.
    bool LookupId(const wxString& path, const wxString& idText, wxString& name);
    void Cull();
    void Clear();
    // Entries held now (tests and diagnostics).
    size_t Size() const;

private:
    struct Entry {
        wxString name;
        uint32_t tick;
    };
    void CullHaveLock();

    mutable std::mutex m_lock;
    std::unique_ptr<std::map<wxString, Entry>> m_map; // [m_lock] created on first use
    const uint32_t m_lifetimeMs;                      // [I]
    const uint64_t m_largest;                         // [I]
    const Resolver m_resolver;                        // [I]
    const TickSource m_tick;                          // [I]
};

} // namespace ZRAgent

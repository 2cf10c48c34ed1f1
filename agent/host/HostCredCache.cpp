// The user and group name cache (see HostCredCache.h).
#include "HostCredCache.h"

#include "qvacore/Time.h"

#include <cassert>

namespace ZRAgent {

CHostCredCache::CHostCredCache(uint64_t largest, Resolver resolver, uint32_t lifetimeMs, TickSource tick)
    : m_lifetimeMs(lifetimeMs),
      m_largest(largest),
      m_resolver(std::move(resolver)),
      m_tick(tick ? std::move(tick) : TickSource(&QvaCore::SystemTickCount))
{
    assert(m_resolver);
}

bool CHostCredCache::LookupId(const wxString& path, const wxString& idText, wxString& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_map)
        m_map.reset(new std::map<wxString, Entry>);
    name.clear();
    auto found = m_map->find(idText);
    if (found != m_map->end()) {
        uint32_t age = m_tick() - found->second.tick;
        if (age <= m_lifetimeMs) {
            name = found->second.name;
            return !name.empty();
        }
        m_map->erase(found);
    }
    if (!m_resolver(path, idText, name))
        name.clear();
    (*m_map)[idText] = Entry{name, m_tick()};
    if (m_map->size() > m_largest)
        CullHaveLock();
    return !name.empty();
}

void CHostCredCache::CullHaveLock()
{
    if (!m_map)
        return;
    for (;;) {
        uint32_t now = m_tick();
        size_t removed = 0;
        auto oldest = m_map->end();
        uint32_t oldestAge = 0;
        for (auto it = m_map->begin(); it != m_map->end();) {
            uint32_t age = now - it->second.tick;
            if (age > m_lifetimeMs) {
                it = m_map->erase(it);
                removed++;
                continue;
            }
            // On equal ages the later one in key order.
            if (oldest == m_map->end() || age >= oldestAge) {
                oldest = it;
                oldestAge = age;
            }
            ++it;
        }
        if (m_map->size() > m_largest && oldest != m_map->end() && oldestAge > 0) {
            m_map->erase(oldest);
            continue;
        }
        if (removed == 0)
            return;
    }
}

void CHostCredCache::Cull()
{
    std::lock_guard<std::mutex> hold(m_lock);
    CullHaveLock();
}

void CHostCredCache::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_map.reset();
}

size_t CHostCredCache::Size() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_map ? m_map->size() : 0;
}

} // namespace ZRAgent

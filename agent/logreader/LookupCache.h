// What the per-record formatting looks up in the configuration (rule names,
// interface names, the host id), kept while the configuration thread's
// look-up generation (CConfigUpdateThread::getLookupGeneration) stays the
// same, so that a burst of records costs one look-up per rule or interface
// and not one per record. Bounded: when full, everything held is dropped.
// One per thread (the loggers format on their own threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace ZRAgent {

template <typename Key, typename Value>
class CLookupCache
{
public:
    static const size_t s_MaxEntries = 1024;

    // The value of `key` under `generation` (read before the look-up), from
    // `lookup()` when not held. The reference lasts until the next call.
    template <typename Lookup>
    const Value& Get(uint64_t generation, const Key& key, Lookup lookup)
    {
        if (!m_valid || generation != m_generation) {
            m_entries.clear();
            m_generation = generation;
            m_valid = true;
        }
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            if (m_entries.size() >= s_MaxEntries)
                m_entries.clear();
            it = m_entries.emplace(key, lookup()).first;
        }
        return it->second;
    }

private:
    bool m_valid = false;
    uint64_t m_generation = 0;
    std::map<Key, Value> m_entries;
};

} // namespace ZRAgent

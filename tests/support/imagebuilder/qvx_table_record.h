// The record of the driver's run-time table commands (get, set, walk), for
// the C++ tests: a 300-byte record of table name, key, value and flags,
// headed by the sum of the 74 words behind it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "qvx_image.h"

namespace qva::test {

// Writes the checksum of `te` (after an edit of its words).
inline void SealTableRecord(std::vector<uint8_t> &te)
{
    uint32_t sum = 0;
    for (size_t off = 4; off <= 296; off += 4)
        sum += qvx_get_u32(te.data(), off);
    memcpy(&te[0], &sum, 4);
}

// A sealed record for table `name`, key `key`; `checksum_off` is added to
// the checksum (a record whose checksum is wrong by that much).
inline std::vector<uint8_t> TableRecord(const char *name, const char *key, uint32_t value,
                                        uint8_t flags, int32_t checksum_off = 0)
{
    std::vector<uint8_t> te(300, 0);
    strncpy(reinterpret_cast<char *>(&te[4]), name, 255);
    strncpy(reinterpret_cast<char *>(&te[260]), key, 31);
    memcpy(&te[292], &value, 4);
    te[296] = flags;
    SealTableRecord(te);
    uint32_t sum = qvx_get_u32(te.data(), 0) + static_cast<uint32_t>(checksum_off);
    memcpy(&te[0], &sum, 4);
    return te;
}

} // namespace qva::test

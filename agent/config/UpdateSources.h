// The update-source arrays handed to the update libraries.
//
// UDLRELAY_Proxy, 40 bytes:        UDLRELAY_Source, 32 bytes:
//   offset size field                offset size field
//   0      4    u32 type (1: proxy   0      8    wchar_t* URL
//               protocol set)        8      16   zero
//   8      8    wchar_t* server      24     8    UDLRELAY_Proxy* or null
//   16     2    u16 port
//   24     8    wchar_t* user
//   32     8    wchar_t* password
//
// Everything is malloc'd and owned by the caller; FreeUpdateSources wipes
// the texts (the proxy passwords) before freeing them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZRAgent {

struct UDLRELAY_Proxy
{
    uint32_t type;
    wchar_t* server;
    uint16_t port;
    wchar_t* user;
    wchar_t* password;
};

struct UDLRELAY_Source
{
    wchar_t* url;
    uint8_t reserved[16];
    UDLRELAY_Proxy* proxy;
};

static_assert(sizeof(UDLRELAY_Proxy) == 40 && offsetof(UDLRELAY_Proxy, port) == 16 &&
                  offsetof(UDLRELAY_Proxy, password) == 32,
              "UDLRELAY_Proxy layout");
static_assert(sizeof(UDLRELAY_Source) == 32 && offsetof(UDLRELAY_Source, proxy) == 24, "UDLRELAY_Source layout");

// A malloc'd wide copy of an 8-bit text (the local conversion).
wchar_t* stringToWc(const char* text);
// Wipes and frees the arrays of getAgentConfigurationSyncoraSources.
void FreeUpdateSources(UDLRELAY_Source* sources, unsigned count, uint64_t* priorities, UDLRELAY_Proxy* proxies,
                       unsigned proxyCount);

} // namespace ZRAgent

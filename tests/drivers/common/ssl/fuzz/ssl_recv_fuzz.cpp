// ssl_Recv on arbitrary wires. An input is a run of chunks, each a
// direction byte (bit 0: from the server), a 16-bit big-endian length and
// that many bytes. A key request is answered with a secret of the client's
// version (not the real one), so that the decryption paths run as well.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include "conntrack.h"
#include "qva_ioctl.h"
#include "ssl/ssl_int.h"
}

namespace {

void answer(ssl_ctx *s)
{
    static uint8_t req[65536];
    uint32_t got = 0;
    if (zr_ssl_get(req, sizeof req, &got, 0) != 0)
        return;
    uint8_t a[72 + 48] = {};
    uint32_t n = 48;
    std::memcpy(a, &n, 4);
    std::memcpy(a + 8, req + 8, 56);
    a[64] = s->dir[SSL_FROM_CLIENT].version[0];
    a[65] = s->dir[SSL_FROM_CLIENT].version[1];
    ssl_answer_context(s, a, sizeof a);
}

void drain(ssl_outbuf *o)
{
    while (o != nullptr) {
        ssl_outbuf *next = o->ob_next;
        zr_free(o);
        o = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool up = [] {
        ssl_session_set_limits(1, 64, 86400);
        return ssl_init_request() == 0 && ssl_init_session() == 0;
    }();
    if (!up)
        return 0;
    auto *s = static_cast<ssl_ctx *>(ssl_init_connection(1, nullptr, 1));
    size_t at = 0;
    while (s != nullptr && size - at >= 3) {
        int from_server = data[at] & 1;
        size_t len = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (len > size - at)
            len = size - at;
        ssl_outbuf *out = nullptr;
        int rc = ssl_Recv(s, from_server, data + at, static_cast<uint32_t>(len), &out);
        drain(out);
        at += len;
        if (rc == 977)
            answer(s);
        else if (rc != 0)
            break;
    }
    ssl_exit_connection(s);
    uint8_t drop[65536];
    uint32_t got;
    while (zr_ssl_get(drop, sizeof drop, &got, 0) == 0) {
    }
    return 0;
}

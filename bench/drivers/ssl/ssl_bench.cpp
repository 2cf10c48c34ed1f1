// Decryption throughput of the SSL engine: one TLS 1.2 session per suite
// (16 MiB from the server), its handshake run once per iteration outside
// the timing, then the application records fed in 1460-byte segments.
// The peer decrypts the same records' bytes with EVP alone. Wall time.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <string>

#include "tls_peer.h"

extern "C" {
#include "conntrack.h"
#include "qva_ioctl.h"
#include "ssl/ssl_int.h"
}

namespace {

using tlspeer::Bytes;

constexpr size_t kSegment = 1460;
constexpr size_t kBytes = 16u << 20;

struct Session
{
    std::vector<tlspeer::Flight> handshake; // up to the server's Finished
    Bytes records;                          // the server's application records
};

const Session &session(const std::string &ciphers)
{
    static std::map<std::string, Session> cache;
    auto it = cache.find(ciphers);
    if (it != cache.end())
        return it->second;
    tlspeer::Options o;
    o.ciphers = ciphers;
    std::vector<tlspeer::Flight> wire;
    tlspeer::run(o, Bytes(16, 'q'), tlspeer::pattern(kBytes, 3), &wire);
    Session s;
    for (auto &f : wire) {
        if (f.from_server && f.data.size() > kBytes / 2)
            s.records = f.data;
        else
            s.handshake.push_back(f);
    }
    return cache[ciphers] = s;
}

void answer(ssl_ctx *s)
{
    Bytes req(65536);
    uint32_t got = 0;
    if (zr_ssl_get(req.data(), static_cast<uint32_t>(req.size()), &got, 0) != 0)
        return;
    uint32_t len;
    std::memcpy(&len, req.data(), 4);
    Bytes secret = tlspeer::rsa_decrypt(tlspeer::server_key(), req.data() + 82, len - 2);
    Bytes a(72 + secret.size(), 0);
    uint32_t n = static_cast<uint32_t>(secret.size());
    std::memcpy(a.data(), &n, 4);
    std::memcpy(a.data() + 8, req.data() + 8, 56);
    std::memcpy(a.data() + 64, secret.data(), secret.size());
    ssl_answer_context(s, a.data(), static_cast<uint32_t>(a.size()));
}

void drain(ssl_outbuf *o, size_t *bytes)
{
    while (o != nullptr) {
        ssl_outbuf *next = o->ob_next;
        *bytes += o->ob_len;
        zr_free(o);
        o = next;
    }
}

void BM_SslEngine(benchmark::State &state, const char *ciphers)
{
    ssl_session_set_limits(1, 2500, 86400);
    ssl_init_request();
    ssl_init_session();
    const Session &sess = session(ciphers);
    size_t plain = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *s = static_cast<ssl_ctx *>(ssl_init_connection(1, nullptr, 1));
        for (const auto &f : sess.handshake) {
            ssl_outbuf *o = nullptr;
            if (ssl_Recv(s, f.from_server, f.data.data(), static_cast<uint32_t>(f.data.size()), &o) == 977)
                answer(s);
            drain(o, &plain);
        }
        plain = 0;
        state.ResumeTiming();
        for (size_t at = 0; at < sess.records.size(); at += kSegment) {
            ssl_outbuf *o = nullptr;
            size_t n = std::min(kSegment, sess.records.size() - at);
            ssl_Recv(s, 1, sess.records.data() + at, static_cast<uint32_t>(n), &o);
            drain(o, &plain);
        }
        state.PauseTiming();
        ssl_exit_connection(s);
        state.ResumeTiming();
    }
    if (plain != kBytes)
        state.SkipWithError("the plain text is not what was sent");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sess.records.size()));
    ssl_exit_session();
    ssl_exit_request();
}

void BM_EvpAlone(benchmark::State &state, const EVP_CIPHER *cipher)
{
    Bytes in = tlspeer::pattern(kBytes, 5), out(kBytes + 32);
    uint8_t key[32] = {1}, iv[16] = {2};
    for (auto _ : state) {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(c, cipher, nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(c, 0);
        int n = 0;
        for (size_t at = 0; at < in.size(); at += 16384)
            EVP_DecryptUpdate(c, out.data(), &n, in.data() + at, 16384);
        EVP_CIPHER_CTX_free(c);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK_CAPTURE(BM_SslEngine, aes128_sha, "AES128-SHA")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EvpAlone, aes128_cbc, EVP_aes_128_cbc())->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SslEngine, aes256_sha, "AES256-SHA")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EvpAlone, aes256_cbc, EVP_aes_256_cbc())->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

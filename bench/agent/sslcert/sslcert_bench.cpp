// The key service under a burst of handshakes: 1000 requests queued at
// once, timed until all are answered, with the pool limited to 1, 2 and 8
// workers; the peer decrypts the same secret with EVP alone. Wall time;
// items per second are RSA decryptions per second.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SSLCertThread.h"
#include "qvacore/Time.h"
#include "qvi.h"
#include "rpc/XMLObject.h"

namespace {

constexpr int kBurst = 1000;

struct Key
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    std::string pem, sealed;
    Key()
    {
        BIO *b = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
        char *p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        pem.assign(p, static_cast<size_t>(n));
        BIO_free(b);
        std::string secret(48, '\x03');
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
        size_t len = 512;
        sealed.resize(len);
        EVP_PKEY_encrypt_init(c);
        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
        EVP_PKEY_encrypt(c, reinterpret_cast<unsigned char *>(&sealed[0]), &len,
                         reinterpret_cast<const unsigned char *>(secret.data()), secret.size());
        EVP_PKEY_CTX_free(c);
        sealed.resize(len);
    }
};

Key &key()
{
    static Key k;
    return k;
}

class CountingPort : public ZRAgent::CSSLKeyPort
{
public:
    bool Available() override { return true; }
    bool GetRequest(qvi_ssl_request &, const uint8_t *&, uint32_t &) override { return false; }
    bool Respond(const void *, uint32_t) override
    {
        answers++;
        return true;
    }
    bool GetCredential(int64_t, QvaCore::XMLObject &, QvaCore::XMLObject &credential) override
    {
        credential.SetAttribute("privateKey", wxString::FromUTF8(key().pem));
        return true;
    }
    void InterruptReader() override {}
    uint32_t Now() override { return QvaCore::SystemTickCount(); }
    bool Terminating() override { return false; }
    std::atomic<int> answers{0};
};

void BM_KeyService(benchmark::State &state)
{
    int workers = static_cast<int>(state.range(0));
    std::vector<uint8_t> req(80, 0);
    uint32_t len = static_cast<uint32_t>(key().sealed.size() + 2);
    std::memcpy(&req[0], &len, 4);
    req[4] = 1;
    req[64] = 1;
    req[68] = 3;
    req[69] = 3;
    req.insert(req.end(), 2, 0);
    req.insert(req.end(), key().sealed.begin(), key().sealed.end());
    qvi_ssl_request h;
    std::memcpy(h.bytes, req.data(), 80);
    for (auto _ : state) {
        CountingPort port;
        ZRAgent::CSSLCertThread t(workers, 1, kBurst, &port);
        for (int i = 0; i < kBurst; i++)
            t.ProcessDriverData(&h, req.data() + 80, len);
        while (port.answers.load() < kBurst)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        t.ShutdownWorkerThreads();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_EvpDecryptAlone(benchmark::State &state)
{
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key().key, nullptr);
    EVP_PKEY_decrypt_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
    unsigned char out[1024];
    for (auto _ : state) {
        size_t n = sizeof out;
        EVP_PKEY_decrypt(c, out, &n, reinterpret_cast<const unsigned char *>(key().sealed.data()),
                         key().sealed.size());
    }
    EVP_PKEY_CTX_free(c);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EvpDecryptAlone)->UseRealTime();
BENCHMARK(BM_KeyService)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();

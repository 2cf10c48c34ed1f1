// The standby pulse on the virtual clock: the frame it injects (headers,
// payload, the HMAC checked with OpenSSL), the identification and sequence
// counters, its period and its retries, and the errors that send nothing.
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>

#include "packet_fixture.h"
#include "qva_ioctl.h"

extern "C" {
#include "verifier/verifier.h"
}

namespace {

using fb::Bytes;

constexpr uint64_t kSec = 1000000;
constexpr uint32_t kKey[4] = {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u};
constexpr uint32_t kColdStart = 14;

uint32_t be16(const Bytes &b, size_t at)
{
    return b.at(at) << 8 | b.at(at + 1);
}
uint32_t be32(const Bytes &b, size_t at)
{
    return be16(b, at) << 16 | be16(b, at + 2);
}

uint32_t net_addr(const char *text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return a.s_addr; // network order, as the variable holds it
}

class Pulse : public PacketDriver
{
protected:
    void SetUp() override
    {
        PacketDriver::SetUp();
        qva_trace_level = 3;
    }
    void TearDown() override
    {
        qva_trace_level = 1;
        PacketDriver::TearDown();
    }
    // Standby on, a pulse every 2.5 s to 10.1.2.3 on interface 1.
    int load_standby(const std::function<void(qib *)> &edit = nullptr)
    {
        int rc = load_default([&](qib *b) {
            qib_set_var(b, VERIFIER_VAR_STANDBY, 1);
            qib_set_var(b, VERIFIER_VAR_STANDBY_PULSE, 2500);
            qib_set_var(b, VERIFIER_VAR_STANDBY_DEST_IP, net_addr("10.1.2.3"));
            qib_set_var(b, VERIFIER_VAR_STANDBY_ADAPTER, 1);
            qib_set_var(b, kColdStart, 0);
            for (uint32_t i = 0; i < 4; i++)
                qib_set_var(b, VERIFIER_VAR_STANDBY_SECRET + i, kKey[i]);
            if (edit)
                edit(b);
        });
        qva_trace_level = 3; // a load sets the image's trace level
        return rc;
    }
    void set_var(uint32_t id, uint32_t value)
    {
        uint32_t rec[2] = {id, value};
        ASSERT_EQ(qva_access_filter_variable(dom_, rec, sizeof rec, ZR_COPY_KERNEL, nullptr, 0, 0, 1, nullptr), 0);
    }
    // The pulses sent while the clock moves on by `usec`.
    std::vector<Bytes> advance(uint64_t usec)
    {
        feed_->clear_sent();
        ulk_clock_advance(usec);
        std::vector<Bytes> out;
        for (auto &s : feed_->sent()) {
            EXPECT_EQ(s.dest, ULK_NET_TO_WIRE);
            EXPECT_TRUE(s.injected);
            EXPECT_EQ(s.ifp, if0_);
            out.push_back(s.frame);
        }
        return out;
    }
    // Advances to the first run (10 s after load) and returns its pulse.
    Bytes first_pulse()
    {
        auto sent = advance(10 * kSec);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? Bytes() : sent[0];
    }
};

uint32_t ident(const Bytes &f)
{
    return be16(f, 14 + 4);
}
uint64_t sequence(const Bytes &f)
{
    return static_cast<uint64_t>(be32(f, 34 + 8)) << 32 | be32(f, 34 + 12);
}

TEST_F(Pulse, FrameCarriesTheSignedPayload)
{
    ASSERT_EQ(load_standby(), 0);
    take_log();
    Bytes f = first_pulse();
    ASSERT_EQ(f.size(), 78u);

    const uint8_t *mac = sol_dev_get_by_devid(1)->dev.lladdr;
    Bytes own(mac, mac + 6), next = own;
    next[5]++;
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), next) << "destination: the address + 1";
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), own);
    EXPECT_EQ(be16(f, 12), 0x0800u);

    const size_t ip = 14, pl = 34;
    EXPECT_EQ(f[ip], 0x45);
    EXPECT_EQ(f[ip + 1], 0);
    EXPECT_EQ(be16(f, ip + 2), 64u);
    EXPECT_EQ(ident(f), 99u);
    EXPECT_EQ(be16(f, ip + 6), 0u);
    EXPECT_EQ(f[ip + 8], 14);
    EXPECT_EQ(f[ip + 9], 99);
    EXPECT_EQ(fb::ref_sum(f.data() + ip, 20), 0xFFFF) << "header checksum";
    EXPECT_EQ(be32(f, ip + 12), 0xA9FE0203u) << "169.254.2.3";
    EXPECT_EQ(be32(f, ip + 16), 0x0A010203u) << "10.1.2.3";

    EXPECT_EQ(f[pl], 1) << "version";
    EXPECT_EQ(f[pl + 1], 0);
    EXPECT_EQ(be16(f, pl + 2), 0u) << "cold-start window closed";
    EXPECT_EQ(be32(f, pl + 4), ulk_clock_utc_usec() / kSec);
    EXPECT_EQ(sequence(f), 1u);
    EXPECT_EQ(Bytes(f.begin() + pl + 16, f.begin() + pl + 24), Bytes(8, 0));

    uint8_t key[16], want[EVP_MAX_MD_SIZE];
    unsigned int want_len = 0;
    memcpy(key, kKey, sizeof key); // the four words as stored
    ASSERT_NE(HMAC(EVP_sha1(), key, sizeof key, f.data() + pl, 24, want, &want_len), nullptr);
    ASSERT_EQ(want_len, 20u);
    EXPECT_EQ(Bytes(f.begin() + pl + 24, f.end()), Bytes(want, want + 20)) << "HMAC-SHA1 of bytes 0-23";

    std::string log = take_log();
    char sig[32];
    snprintf(sig, sizeof sig, "casp pkt sig: %02x:%02x:%02x:%02x:%02x:%02x", want[0], want[1], want[2], want[3],
             want[4], want[5]);
    EXPECT_NE(log.find(sig), std::string::npos) << log;
    EXPECT_NE(log.find("casp pulse: dev_id=1"), std::string::npos) << log;
}

TEST_F(Pulse, ColdStartWindowSetsTheFlag)
{
    ASSERT_EQ(load_standby([](qib *b) { qib_set_var(b, kColdStart, 3600 * 1000); }), 0);
    Bytes f = first_pulse();
    ASSERT_EQ(f.size(), 78u);
    EXPECT_EQ(be16(f, 34 + 2), 1u);
}

// Identification advances on every run, sequence only with a pulse built.
TEST_F(Pulse, IdentificationAdvancesOnRunsWithoutAPulse)
{
    ASSERT_EQ(load_standby(), 0);
    Bytes f = first_pulse();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(ident(f), 99u);
    EXPECT_EQ(sequence(f), 1u);

    auto sent = advance(2 * kSec);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ident(sent[0]), 100u);
    EXPECT_EQ(sequence(sent[0]), 2u);

    set_var(VERIFIER_VAR_STANDBY, 0);
    EXPECT_TRUE(advance(2 * kSec).empty()) << "standby off: identification 101 goes unused";
    set_var(VERIFIER_VAR_STANDBY, 1);
    sent = advance(10 * kSec);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ident(sent[0]), 102u);
    EXPECT_EQ(sequence(sent[0]), 3u);
}

struct PeriodCase
{
    const char *name;
    uint32_t pulse_ms;
    uint64_t period_sec;
};

void PrintTo(const PeriodCase &c, std::ostream *os)
{
    *os << c.name;
}

class Period : public Pulse, public ::testing::WithParamInterface<PeriodCase>
{};

TEST_P(Period, PulsesComeAtTheWholeSecondsOfTheSetting)
{
    const PeriodCase &c = GetParam();
    ASSERT_EQ(load_standby([&](qib *b) { qib_set_var(b, VERIFIER_VAR_STANDBY_PULSE, c.pulse_ms); }), 0);
    ASSERT_FALSE(first_pulse().empty());
    for (int round = 0; round < 3; round++) {
        EXPECT_TRUE(advance(c.period_sec * kSec - kSec / 10).empty()) << "round " << round;
        EXPECT_EQ(advance(kSec / 10).size(), 1u) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Period,
                         ::testing::Values(PeriodCase{"rounded_down", 2500, 2}, PeriodCase{"one_second", 1000, 1},
                                           PeriodCase{"below_a_second_clamped", 999, 1},
                                           PeriodCase{"zero_clamped", 0, 1}, PeriodCase{"a_minute", 60000, 60}),
                         [](const ::testing::TestParamInfo<PeriodCase> &i) { return std::string(i.param.name); });

// Without a configuration, with standby off or with host detection on the
// callout sends nothing and comes again in 10 s.
struct RetryCase
{
    const char *name;
    std::function<void(Pulse *)> before; // the state of the first run
    std::function<void(Pulse *)> after;  // what enables the pulse again
    const char *trace;
};

void PrintTo(const RetryCase &c, std::ostream *os)
{
    *os << c.name;
}

class Retry : public Pulse, public ::testing::WithParamInterface<RetryCase>
{
public:
    void load_it() { ASSERT_EQ(load_standby(), 0); }
    void set(uint32_t id, uint32_t v) { set_var(id, v); }
};

TEST_P(Retry, NothingSentAndAgainInTenSeconds)
{
    const RetryCase &c = GetParam();
    c.before(this);
    take_log();
    EXPECT_TRUE(advance(10 * kSec).empty());
    std::string log = take_log();
    EXPECT_NE(log.find(c.trace), std::string::npos) << log;
    c.after(this);
    EXPECT_TRUE(advance(10 * kSec - kSec / 10).empty());
    EXPECT_EQ(advance(kSec / 10).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Retry,
    ::testing::Values(RetryCase{"no_configuration", [](Pulse *) {},
                                [](Pulse *p) { static_cast<Retry *>(p)->load_it(); }, "casp no config"},
                      RetryCase{"standby_off",
                                [](Pulse *p) {
                                    auto *r = static_cast<Retry *>(p);
                                    r->load_it();
                                    r->set(VERIFIER_VAR_STANDBY, 0);
                                },
                                [](Pulse *p) { static_cast<Retry *>(p)->set(VERIFIER_VAR_STANDBY, 1); },
                                "casp standby disabled"},
                      RetryCase{"host_detection_on",
                                [](Pulse *p) {
                                    auto *r = static_cast<Retry *>(p);
                                    r->load_it();
                                    r->set(VERIFIER_VAR_HOST_DETECT_MODE, 1);
                                },
                                [](Pulse *p) { static_cast<Retry *>(p)->set(VERIFIER_VAR_HOST_DETECT_MODE, 0); },
                                "casp standby disabled"}),
    [](const ::testing::TestParamInfo<RetryCase> &i) { return std::string(i.param.name); });

TEST_F(Pulse, NoMemoryForTheSignatureSendsNothing)
{
    ASSERT_EQ(load_standby(), 0);
    take_log();
    ulk_fault_kmem(nullptr, 1); // the run's first allocation: the HMAC context
    EXPECT_TRUE(advance(10 * kSec).empty());
    std::string log = take_log();
    EXPECT_NE(log.find(" casp mac alloc error"), std::string::npos) << log;
    EXPECT_NE(log.find("casp pulse error: -10001"), std::string::npos) << log;
    auto sent = advance(2 * kSec);
    ASSERT_EQ(sent.size(), 1u) << "the next run signs again";
    EXPECT_EQ(ident(sent[0]), 100u);
}

// An adapter that is no interface sends nothing; the callout keeps the
// configured period.
struct AdapterCase
{
    const char *name;
    uint32_t adapter;
    int rc;
};

void PrintTo(const AdapterCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadAdapter : public Pulse, public ::testing::WithParamInterface<AdapterCase>
{};

TEST_P(BadAdapter, ErrorTracedNoPulse)
{
    const AdapterCase &c = GetParam();
    ASSERT_EQ(load_standby([&](qib *b) { qib_set_var(b, VERIFIER_VAR_STANDBY_ADAPTER, c.adapter); }), 0);
    take_log();
    EXPECT_TRUE(advance(10 * kSec).empty());
    std::string log = take_log();
    EXPECT_NE(log.find("casp pulse error: " + std::to_string(c.rc)), std::string::npos) << log;
    set_var(VERIFIER_VAR_STANDBY_ADAPTER, 1);
    auto sent = advance(2 * kSec);
    ASSERT_EQ(sent.size(), 1u) << "the period of the setting, not the retry";
    EXPECT_EQ(ident(sent[0]), 100u);
    EXPECT_EQ(sequence(sent[0]), 2u) << "the refused pulse was built";
}

INSTANTIATE_TEST_SUITE_P(Table, BadAdapter,
                         ::testing::Values(AdapterCase{"row_zero_is_no_interface", 0, ZR_ERR_NO_CONFIG},
                                           AdapterCase{"above_31", 32, ZR_ERR_NO_CONFIG},
                                           AdapterCase{"no_such_interface", 9, ZR_ERR_NO_DEV}),
                         [](const ::testing::TestParamInfo<AdapterCase> &i) { return std::string(i.param.name); });

} // namespace

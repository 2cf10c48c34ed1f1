// The driver interface library over the scripted fake device: the codes
// and lengths of every wrapper, the descriptor pool, record framing, the
// lazily opened SSL device, the dummy handle and the table check word.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvi.h"
#include "qvi_backend.h"
#include "qvi_fake.h"

namespace {

class QviFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_ = qvi_fake_new();
        ASSERT_NE(fake_, nullptr);
        ASSERT_EQ(qvi_open_backend(qvi_fake_backend(fake_), "/run/qva/qva", &h_), 0);
        qvi_fake_clear_calls(fake_);
    }
    void TearDown() override
    {
        if (h_) {
            EXPECT_EQ(qvi_close(h_), 0);
        }
        EXPECT_EQ(qvi_fake_open_now(fake_), 0) << "every descriptor closed";
        qvi_fake_free(fake_);
    }
    qvi_fake_call last_call()
    {
        qvi_fake_call c{};
        size_t n = qvi_fake_call_count(fake_);
        EXPECT_GT(n, 0u);
        if (n) {
            qvi_fake_get_call(fake_, n - 1, &c);
        }
        return c;
    }
    qvi_fake *fake_ = nullptr;
    qvi_handle *h_ = nullptr;
};

// ---- Every wrapper: its code and lengths ------------------------------------

struct WrapperCase {
    const char *name;
    std::function<int(qvi_handle *)> call;
    uint32_t code;
    bool has_in;
    uint32_t in_len;
    bool has_out;
    uint32_t out_len;
};

// Buffers the wrappers send; sized fields are set where a wrapper reads
// its length from the record.
struct Buffers {
    std::vector<uint8_t> image = std::vector<uint8_t>(5000, 1);
    qvi_filter_variable var{7, 9};
    std::vector<uint8_t> table = std::vector<uint8_t>(QVI_IFCONFIG_BYTES);
    std::vector<uint8_t> stats = std::vector<uint8_t>(1720);
    qvi_blacklist_addr bl{};
    std::vector<uint8_t> list = std::vector<uint8_t>(44 + 40);
    int32_t tz = 0;
    std::vector<uint8_t> ssl = std::vector<uint8_t>(72);
    std::vector<uint8_t> counts = std::vector<uint8_t>(16 + 8 * 5);
    std::vector<uint8_t> states = std::vector<uint8_t>(QVI_CONN_STATES_BYTES);
    std::vector<uint8_t> dump = std::vector<uint8_t>(28);
    char trace[64] = {};
    char trace_cfg[QVI_TRACE_CONFIG_BYTES] = {};
    qvi_version version{};
    qvi_table_entry entry{};
    std::vector<uint8_t> packet = std::vector<uint8_t>(14 + 60 + 16);
    uint32_t verdict = 0;
    std::vector<uint8_t> conntrack = std::vector<uint8_t>(16 + 56 * 3);
    uint32_t produced = 0;
    std::vector<uint8_t> profile = std::vector<uint8_t>(4 + 36);
    uint32_t selftest = 0;
    void *event = nullptr;
    std::vector<uint8_t> urep = std::vector<uint8_t>(QVI_UREP_RATE_BYTES);
    Buffers()
    {
        qvi_put_u32(list.data(), QVI_BLACKLIST_OFF_TOTAL, 40);
        qvi_put_u32(counts.data(), 4, 5);
        qvi_put_u32(packet.data(), 8, 60);
        qvi_put_u32(profile.data(), 0, 36);
    }
};

std::vector<WrapperCase> wrapper_cases(Buffers &b)
{
    return {
        {"load_config", [&](qvi_handle *h) { return qvi_load_config(h, b.image.data(), 5000); },
         0x0100E800, true, 5000, false, 0},
        {"set_varv", [&](qvi_handle *h) { return qvi_set_varv(h, &b.var); }, 0x02000800, true, 8,
         true, 8},
        {"set_var", [&](qvi_handle *h) { return qvi_set_var(h, 60, 1); }, 0x02000800, true, 8, true,
         8},
        {"get_varv", [&](qvi_handle *h) { return qvi_get_varv(h, &b.var); }, 0x03000808, true, 8,
         true, 8},
        {"get_var", [&](qvi_handle *h) { return qvi_get_var(h, 5, &b.var); }, 0x03000808, true, 8,
         true, 8},
        {"ifconfig", [&](qvi_handle *h) { return qvi_ifconfig(h, b.table.data()); }, 0x04000084,
         false, 0, true, 4740},
        {"get_stats", [&](qvi_handle *h) { return qvi_get_stats(h, b.stats.data(), 1720); },
         0x06008080, true, 128, true, 1720},
        {"add_blacklist", [&](qvi_handle *h) { return qvi_add_blacklist(h, &b.bl); }, 0x08001800,
         true, 24, false, 0},
        {"get_blacklist", [&](qvi_handle *h) { return qvi_get_blacklist(h, b.list.data()); },
         0x09002C2C, true, 84, true, 84},
        {"clear_config", [&](qvi_handle *h) { return qvi_clear_config(h); }, 0x0A000000, false, 0,
         false, 0},
        {"set_tz", [&](qvi_handle *h) { return qvi_set_tz(h, 3600); }, 0x0B000400, true, 4, false,
         0},
        {"get_tz", [&](qvi_handle *h) { return qvi_get_tz(h, &b.tz); }, 0x0C000004, false, 0, true,
         4},
        {"ssl_response", [&](qvi_handle *h) { return qvi_ssl_response(h, b.ssl.data(), 72); },
         0x0D004800, true, 72, false, 0},
        {"get_tcp_conn_counts",
         [&](qvi_handle *h) { return qvi_get_tcp_conn_counts(h, b.counts.data()); }, 0x0E001010,
         true, 16, true, 56},
        {"get_conn_states", [&](qvi_handle *h) { return qvi_get_conn_states(h, b.states.data()); },
         0x0F0000A8, true, 680, true, 680},
        {"dump_conn_info", [&](qvi_handle *h) { return qvi_dump_conn_info(h, b.dump.data()); },
         0x1000001C, true, 28, false, 0},
        {"flush_logs", [&](qvi_handle *h) { return qvi_flush_logs(h); }, 0x11000000, false, 0,
         false, 0},
        {"get_trace", [&](qvi_handle *h) { return qvi_get_trace(h, b.trace, 64); }, 0x28000001,
         false, 0, true, 64},
        {"get_trace_config", [&](qvi_handle *h) { return qvi_get_trace_config(h, b.trace_cfg); },
         0x29000000, false, 0, true, 1024},
        {"set_trace_config", [&](qvi_handle *h) { return qvi_set_trace_config(h, b.trace_cfg); },
         0x2A000000, true, 1024, false, 0},
        {"get_version", [&](qvi_handle *h) { return qvi_get_version(h, &b.version); }, 0x2D000070,
         false, 0, true, 100},
        {"get_table", [&](qvi_handle *h) { return qvi_get_table(h, &b.entry); }, 0x2E00002C, true,
         300, true, 300},
        {"set_table", [&](qvi_handle *h) { return qvi_set_table(h, &b.entry); }, 0x2F00002C, true,
         300, true, 300},
        {"walk_table", [&](qvi_handle *h) { return qvi_walk_table(h, &b.entry); }, 0x3000002C, true,
         300, true, 300},
        {"inject", [&](qvi_handle *h) { return qvi_inject(h, b.packet.data(), &b.verdict); },
         0x32001C00, true, 74, true, 4},
        {"get_conntrack",
         [&](qvi_handle *h) {
             return qvi_get_conntrack(h, b.conntrack.data(), 16 + 56 * 3, &b.produced);
         },
         0x33001010, true, 184, true, 184},
        {"get_profile_stats", [&](qvi_handle *h) { return qvi_get_profile_stats(h, b.profile.data()); },
         0x37000004, false, 0, true, 40},
        {"set_selftest", [&](qvi_handle *h) { return qvi_set_selftest(h, 1); }, 0x3C000400, true, 4,
         false, 0},
        {"get_selftest", [&](qvi_handle *h) { return qvi_get_selftest(h, &b.selftest); }, 0x3D000004,
         false, 0, true, 4},
        {"get_vstats", [&](qvi_handle *h) { return qvi_get_vstats(h, b.stats.data(), 1720); },
         0x65008080, true, 128, true, 1720},
        {"event_get",
         [&](qvi_handle *h) {
             int rc = qvi_event_get(h, &b.event);
             free(b.event);
             b.event = nullptr;
             return rc;
         },
         0x6E000008, false, 0, true, 8192},
        {"urep_rate", [&](qvi_handle *h) { return qvi_urep_rate(h, b.urep.data()); }, 0x6F008C00,
         true, 140, false, 0},
    };
}

TEST_F(QviFake, EveryWrapperSendsOneCommandWithItsCodeAndLengths)
{
    Buffers b;
    auto cases = wrapper_cases(b);
    EXPECT_EQ(cases.size(), 32u);
    for (const WrapperCase &c : cases) {
        SCOPED_TRACE(c.name);
        qvi_fake_clear_calls(fake_);
        EXPECT_EQ(c.call(h_), 0);
        ASSERT_EQ(qvi_fake_call_count(fake_), 1u) << "exactly one ioctl";
        qvi_fake_call got = last_call();
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(got.has_in != 0, c.has_in);
        EXPECT_EQ(got.in_len, c.in_len);
        EXPECT_EQ(got.has_out != 0, c.has_out);
        EXPECT_EQ(got.out_len, c.out_len);
    }
}

TEST_F(QviFake, EveryWrapperAnswersZeroOnTheDummyAndMinusTenWithoutAHandle)
{
    Buffers b;
    qvi_handle *dummy = nullptr;
    ASSERT_EQ(qvi_open_dummy(&dummy), 0);
    EXPECT_TRUE(qvi_is_dummy(dummy));
    EXPECT_FALSE(qvi_is_dummy(h_));
    EXPECT_TRUE(qvi_driver_available(dummy));
    EXPECT_FALSE(qvi_driver_available(nullptr));
    EXPECT_EQ(qvi_vm_offline(h_), 0);
    for (const WrapperCase &c : wrapper_cases(b)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(dummy), 0);
        EXPECT_EQ(c.call(nullptr), QVI_ERR_NO_HANDLE);
    }
    EXPECT_EQ(qvi_fake_call_count(fake_), 0u) << "nothing reached the device";
    EXPECT_EQ(qvi_close(dummy), 0);
}

TEST_F(QviFake, DriverFailuresComeBackAsTheNegativeCodeAndProducedOnlyOnSuccess)
{
    uint8_t buf[64] = {};
    uint32_t produced = 1234;
    qvi_fake_answer(fake_, 0x33001010, -10003, nullptr, 0, -1);
    EXPECT_EQ(qvi_get_conntrack(h_, buf, sizeof buf, &produced), -10003);
    EXPECT_EQ(produced, 1234u);
    qvi_fake_answer(fake_, 0x33001010, 0, nullptr, 0, 40);
    EXPECT_EQ(qvi_get_conntrack(h_, buf, sizeof buf, &produced), 0);
    EXPECT_EQ(produced, 40u);
    qvi_fake_answer(fake_, 0, EPIPE, nullptr, 0, -1);
    EXPECT_EQ(qvi_flush_logs(h_), EPIPE) << "a system error passes as errno";
}

TEST_F(QviFake, WrapperDetails)
{
    // get_var with no record; the id is written into the caller's record.
    EXPECT_EQ(qvi_get_var(h_, 3, nullptr), -1);
    qvi_filter_variable v{99, 99};
    ASSERT_EQ(qvi_get_var(h_, 3, &v), 0);
    qvi_fake_call c = last_call();
    uint32_t sent[2];
    memcpy(sent, c.in, 8);
    EXPECT_EQ(sent[0], 3u);
    EXPECT_EQ(sent[1], 0u);

    // The trace text ends at the produced length, at most at its last byte.
    char text[8];
    memset(text, 'x', sizeof text);
    qvi_fake_answer(fake_, 0x28000001, 0, "abc", 3, 3);
    ASSERT_EQ(qvi_get_trace(h_, text, sizeof text), 0);
    EXPECT_STREQ(text, "abc");
    qvi_fake_answer(fake_, 0x28000001, 0, "abcdefgh", 8, 8);
    ASSERT_EQ(qvi_get_trace(h_, text, sizeof text), 0);
    EXPECT_STREQ(text, "abcdefg");

    // event_get hands out a block on success and frees it on failure.
    void *ev = reinterpret_cast<void *>(1);
    qvi_fake_answer(fake_, 0x6E000008, -10013, nullptr, 0, -1);
    EXPECT_EQ(qvi_event_get(h_, &ev), -10013);
    EXPECT_EQ(ev, nullptr);
    qvi_handle *dummy = nullptr;
    qvi_open_dummy(&dummy);
    ev = reinterpret_cast<void *>(1);
    EXPECT_EQ(qvi_event_get(dummy, &ev), 0);
    EXPECT_EQ(ev, nullptr);

    // A blacklist list whose total cannot fit a request is refused.
    std::vector<uint8_t> list(44, 0);
    qvi_put_u32(list.data(), QVI_BLACKLIST_OFF_TOTAL, 0xFFFFFFFFu);
    qvi_fake_clear_calls(fake_);
    EXPECT_EQ(qvi_get_blacklist(h_, list.data()), EINVAL);
    EXPECT_EQ(qvi_fake_call_count(fake_), 0u);
}

TEST_F(QviFake, VersionTextIsTerminatedAndASecondTextIsPointedAt)
{
    struct Case {
        const char *what;
        std::string answer;
        int64_t produced;
        const char *text;
        const char *more;
    } cases[] = {
        {"one text", std::string("9.0.0.3500\0", 11), 11, "9.0.0.3500", nullptr},
        {"a second text", std::string("9.0.0.3500\0" "5050", 15), 16, "9.0.0.3500", "5050"},
        {"no NUL in 100 bytes", std::string(120, '7'), 100, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qvi_version v;
        memset(&v, 0x55, sizeof v);
        qvi_fake_answer(fake_, 0x2D000070, 0, c.answer.data(),
                        static_cast<uint32_t>(c.answer.size()), c.produced);
        ASSERT_EQ(qvi_get_version(h_, &v), 0);
        EXPECT_EQ(v.text[99], '\0');
        if (c.text) {
            EXPECT_STREQ(v.text, c.text);
        } else {
            EXPECT_EQ(strlen(v.text), 99u);
        }
        if (c.more) {
            EXPECT_STREQ(v.more, c.more);
        } else {
            EXPECT_EQ(v.more, nullptr);
        }
    }
}

TEST_F(QviFake, TableEntriesCarryTheWrappingSumOfTheOtherWords)
{
    for (uint32_t seed : {0u, 1u, 0x9E3779B9u}) {
        qvi_table_entry e;
        uint32_t x = seed;
        for (uint32_t &w : e.words) {
            x = x * 1103515245u + 12345u;
            w = x | 0x80000000u; // large words make the sum wrap
        }
        qvi_fake_clear_calls(fake_);
        ASSERT_EQ(qvi_set_table(h_, &e), 0);
        qvi_fake_call c = last_call();
        ASSERT_EQ(c.in_len, 300u);
        uint32_t words[75];
        memcpy(words, c.in, sizeof words);
        uint32_t sum = 0;
        for (int i = 1; i < 75; i++)
            sum += words[i];
        EXPECT_EQ(words[0], sum);
        EXPECT_EQ(qvi_table_checksum(&e), sum);
    }
}

// ---- Open and close --------------------------------------------------------

TEST(QviOpen, AFailingOpenLeavesNothingOpenAndTheHandleUntouched)
{
    for (int failing : {1, 5, 12}) {
        SCOPED_TRACE(failing);
        qvi_fake *f = qvi_fake_new();
        qvi_fake_fail_open_at(f, failing, ENOENT);
        qvi_handle *h = reinterpret_cast<qvi_handle *>(0x1234);
        EXPECT_EQ(qvi_open_backend(qvi_fake_backend(f), "/nowhere/qva", &h), ENOENT);
        EXPECT_EQ(h, reinterpret_cast<qvi_handle *>(0x1234));
        EXPECT_EQ(qvi_fake_open_now(f), 0);
        int closed[16];
        size_t n = qvi_fake_closed(f, closed, 16);
        ASSERT_EQ(n, static_cast<size_t>(failing - 1));
        for (size_t i = 1; i < n; i++)
            EXPECT_LT(closed[i], closed[i - 1]) << "closed in reverse order";
        qvi_fake_free(f);
    }
}

TEST(QviOpen, SocketBackendOnAMissingPathAnswersTheOpenError)
{
    qvi_handle *h = nullptr;
    EXPECT_EQ(qvi_open_backend(qvi_backend_socket(), "/nonexistent-qvi-test/qva", &h), ENOENT);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(qvi_open_backend(qvi_backend_socket(), "/tmp/not-a-device", &h), ENOENT);
    EXPECT_STREQ(qvi_default_device(), "/run/qva/qva");
}

TEST(QviOpen, CloseReleasesTheSslDescriptorAndReportsTheLastCloseError)
{
    qvi_fake *f = qvi_fake_new();
    qvi_handle *h = nullptr;
    ASSERT_EQ(qvi_open_backend(qvi_fake_backend(f), "/d/qva", &h), 0);
    EXPECT_EQ(qvi_fake_open_now(f), 12);
    qvi_fake_read_chunk(f, 1, std::string(80, '\0').data(), 80);
    qvi_ssl_request req;
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(qvi_get_ssl_request(h, &req, &p, &n), 0);
    EXPECT_STREQ(qvi_fake_last_path(f), "/d/qva_ssl");
    EXPECT_EQ(qvi_fake_open_now(f), 13);
    qvi_fake_fail_closes(f, EIO);
    EXPECT_EQ(qvi_close(h), EIO);
    EXPECT_EQ(qvi_fake_open_now(f), 0);
    qvi_fake_free(f);
}

// ---- The pool ------------------------------------------------------------------

// Holds every ioctl in the fake until released, counting those inside.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    int released = 0;
    static void hook(void *ctx, uint32_t)
    {
        auto *g = static_cast<Gate *>(ctx);
        std::unique_lock<std::mutex> l(g->m);
        int ticket = ++g->inside;
        g->cv.notify_all();
        g->cv.wait(l, [&] { return g->released >= ticket; });
    }
    bool wait_inside(int n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return inside >= n; });
    }
    void release(int n)
    {
        std::lock_guard<std::mutex> l(m);
        released += n;
        cv.notify_all();
    }
};

TEST_F(QviFake, TwelveCommandsInFlightAndTheThirteenthWaitsForOneToReturn)
{
    Gate gate;
    qvi_fake_set_hook(fake_, Gate::hook, &gate);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; i++)
        threads.emplace_back([&] {
            EXPECT_EQ(qvi_flush_logs(h_), 0);
            done++;
        });
    ASSERT_TRUE(gate.wait_inside(12));
    threads.emplace_back([&] {
        EXPECT_EQ(qvi_flush_logs(h_), 0);
        done++;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> l(gate.m);
        EXPECT_EQ(gate.inside, 12) << "the 13th caller must wait for a descriptor";
    }
    gate.release(1);
    ASSERT_TRUE(gate.wait_inside(13)) << "the 13th proceeds once one returns";
    gate.release(12);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(done.load(), 13);
    std::vector<int> fds;
    for (size_t i = 0; i < qvi_fake_call_count(fake_); i++) {
        qvi_fake_call c{};
        qvi_fake_get_call(fake_, i, &c);
        fds.push_back(c.fd);
    }
    ASSERT_EQ(fds.size(), 13u);
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(std::unique(fds.begin(), fds.end()) - fds.begin(), 12)
        << "the twelve descriptors of the pool, one of them used twice";
    qvi_fake_set_hook(fake_, nullptr, nullptr);
}

// ---- Record framing ----------------------------------------------------------

std::vector<uint8_t> log_record(uint32_t id, uint16_t data_len, bool flag, uint32_t size = 176)
{
    std::vector<uint8_t> r(176, 0);
    qvi_put_u32(r.data(), 24, id);
    qvi_put_u32(r.data(), QVI_LOG_OFF_SIZE, size);
    qvi_put_u16(r.data(), QVI_LOG_OFF_DATA_LEN, data_len);
    r[QVI_LOG_OFF_FLAGS2] = flag ? 0x12 : 0x10;
    return r;
}

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

struct Fetch {
    int rc;
    uint32_t id;      // rule id of the header (0 when not fetched)
    uint32_t len;     // payload length handed out
    bool payload;     // payload pointer non-null
    uint16_t hdr_len; // the header copy's data length
    bool hdr_flag;    // the header copy's 0x02 flag
};

struct FramingCase {
    const char *what;
    std::vector<std::vector<uint8_t>> reads;
    std::vector<Fetch> fetches;
    int reads_done;
};

std::vector<uint8_t> with_data(std::vector<uint8_t> r, size_t n, uint8_t fill)
{
    r.insert(r.end(), n, fill);
    return r;
}

std::vector<FramingCase> framing_cases()
{
    std::vector<uint8_t> three_and_a_piece;
    append(three_and_a_piece, log_record(1, 0, false));
    append(three_and_a_piece, with_data(log_record(2, 10, true), 10, 0xAA));
    append(three_and_a_piece, log_record(3, 0, false));
    append(three_and_a_piece, std::vector<uint8_t>(100, 0)); // start of a fourth
    std::vector<uint8_t> bad_size = log_record(4, 0, false, 175);
    append(bad_size, log_record(5, 0, false));
    std::vector<uint8_t> cut = with_data(log_record(6, 500, true), 50, 0xBB);
    std::vector<uint8_t> flag_at_end = log_record(7, 300, true);
    std::vector<uint8_t> no_flag = with_data(log_record(8, 10, false), 10, 0xCC);
    append(no_flag, log_record(9, 0, false));
    std::vector<uint8_t> big = with_data(log_record(10, 3000, true), 3000, 0xDD);
    append(big, log_record(11, 0, false));
    return {
        {"three records then a fragment",
         {three_and_a_piece, log_record(12, 0, false)},
         {{0, 1, 0, false, 0, false},
          {0, 2, 10, true, 10, true},
          {0, 3, 0, false, 0, false},
          {EPROTO, 0, 0, false, 0, false},
          {0, 12, 0, false, 0, false}},
         2},
        {"record size not 176 discards the read",
         {bad_size, log_record(13, 0, false)},
         {{EPROTO, 0, 0, false, 0, false}, {0, 13, 0, false, 0, false}},
         2},
        {"payload longer than the read is cut to the bytes present",
         {cut, log_record(14, 0, false)},
         {{0, 6, 50, true, 50, true}, {0, 14, 0, false, 0, false}},
         2},
        {"flag set but the record ended the read",
         {flag_at_end},
         {{0, 7, 0, false, 0, false}},
         1},
        {"no data flag: no payload, cursor right after the header",
         {no_flag},
         {{0, 8, 0, false, 0, false}, {EPROTO, 0, 0, false, 0, false}},
         1},
        {"payload capped at 2048, framing kept",
         {big},
         {{0, 10, 2048, true, 2048, true}, {0, 11, 0, false, 0, false}},
         1},
        {"short read",
         {std::vector<uint8_t>(100, 0), log_record(15, 0, false)},
         {{EPROTO, 0, 0, false, 0, false}, {0, 15, 0, false, 0, false}},
         2},
    };
}

TEST_F(QviFake, LogRecordFraming)
{
    for (const FramingCase &c : framing_cases()) {
        SCOPED_TRACE(c.what);
        qvi_close(h_);
        qvi_fake_free(fake_);
        fake_ = qvi_fake_new();
        ASSERT_EQ(qvi_open_backend(qvi_fake_backend(fake_), "/d/qva", &h_), 0);
        for (const auto &r : c.reads)
            qvi_fake_read_chunk(fake_, 0, r.data(), r.size());
        for (size_t i = 0; i < c.fetches.size(); i++) {
            SCOPED_TRACE(i);
            const Fetch &want = c.fetches[i];
            qvi_log_entry e{};
            const uint8_t *p = reinterpret_cast<const uint8_t *>(1);
            uint32_t n = 77;
            int rc = qvi_get_log(h_, &e, &p, &n);
            EXPECT_EQ(rc, want.rc);
            if (rc != 0)
                continue;
            EXPECT_EQ(qvi_get_u32(e.bytes, 24), want.id);
            EXPECT_EQ(n, want.len);
            EXPECT_EQ(p != nullptr, want.payload);
            EXPECT_EQ(qvi_get_u16(e.bytes, QVI_LOG_OFF_DATA_LEN), want.hdr_len);
            EXPECT_EQ((e.bytes[QVI_LOG_OFF_FLAGS2] & 0x02) != 0, want.hdr_flag);
            EXPECT_EQ(e.bytes[QVI_LOG_OFF_FLAGS2] & 0x10, 0x10) << "other flags kept";
            if (p && n) {
                EXPECT_NE(p[n - 1], 0) << "payload bytes are the record's data";
            }
        }
        EXPECT_EQ(qvi_fake_reads(fake_, 0), c.reads_done);
    }
}

TEST_F(QviFake, ReadFailuresAnswerTheChannelError)
{
    qvi_fake_read_error(fake_, 0, EINTR);
    qvi_log_entry e{};
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(qvi_get_log(h_, &e, &p, &n), EINTR);
    size_t count = 0;
    qvi_fake_read_error(fake_, 0, EIO);
    EXPECT_EQ(qvi_read_device(h_, 0, &count), 0);
    std::vector<uint8_t> r = log_record(1, 0, false);
    qvi_fake_read_chunk(fake_, 0, r.data(), r.size());
    EXPECT_EQ(qvi_read_device(h_, 0, &count), 1);
    EXPECT_EQ(count, 176u);
}

TEST_F(QviFake, SslDeviceOpensOnFirstFetchAndRetriesAFailedOpen)
{
    EXPECT_EQ(qvi_fake_ssl_opens(fake_), 0) << "not opened by qvi_open";
    qvi_fake_fail_ssl_opens(fake_, 1, EACCES);
    qvi_ssl_request req{};
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(qvi_get_ssl_request(h_, &req, &p, &n), EACCES);
    EXPECT_EQ(qvi_fake_ssl_opens(fake_), 1);

    std::vector<uint8_t> stream(80, 0);
    qvi_put_u32(stream.data(), 0, 5);
    stream.insert(stream.end(), {1, 2, 3, 4, 5});
    std::vector<uint8_t> second(80, 0);
    qvi_put_u32(second.data(), 0, 64);
    second.insert(second.end(), 10, 9); // cut short
    stream.insert(stream.end(), second.begin(), second.end());
    qvi_fake_read_chunk(fake_, 1, stream.data(), stream.size());

    ASSERT_EQ(qvi_get_ssl_request(h_, &req, &p, &n), 0);
    EXPECT_EQ(qvi_fake_ssl_opens(fake_), 2) << "opened again on the next fetch";
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(p[4], 5);
    ASSERT_EQ(qvi_get_ssl_request(h_, &req, &p, &n), 0);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(qvi_get_u32(req.bytes, 0), 10u) << "header copy agrees with the bytes handed out";
    EXPECT_EQ(qvi_fake_ssl_opens(fake_), 2) << "kept open";
    EXPECT_EQ(qvi_fake_reads(fake_, 0), 0) << "the SSL device is not read through the pool";
}

TEST_F(QviFake, RecordFetchesOnTheDummyLeaveTheCallersRecordsUntouched)
{
    qvi_handle *dummy = nullptr;
    qvi_open_dummy(&dummy);
    qvi_log_entry e;
    memset(&e, 0x5A, sizeof e);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(3);
    uint32_t n = 3;
    EXPECT_EQ(qvi_get_log(dummy, &e, &p, &n), 0);
    EXPECT_EQ(e.bytes[0], 0x5A);
    EXPECT_EQ(p, reinterpret_cast<const uint8_t *>(3));
    qvi_ssl_request r;
    memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(qvi_get_ssl_request(dummy, &r, &p, &n), 0);
    EXPECT_EQ(r.bytes[79], 0x5A);
    EXPECT_EQ(n, 3u);
}

TEST_F(QviFake, LogFetchHoldsADescriptorOnlyDuringItsRead)
{
    // Eleven commands held in the driver, a log fetch still gets the twelfth
    // and gives it back.
    Gate gate;
    qvi_fake_set_hook(fake_, Gate::hook, &gate);
    std::vector<std::thread> threads;
    for (int i = 0; i < 11; i++)
        threads.emplace_back([&] { EXPECT_EQ(qvi_clear_config(h_), 0); });
    ASSERT_TRUE(gate.wait_inside(11));
    std::vector<uint8_t> r = log_record(1, 0, false);
    append(r, log_record(2, 0, false));
    qvi_fake_read_chunk(fake_, 0, r.data(), r.size());
    qvi_log_entry e{};
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(qvi_get_log(h_, &e, &p, &n), 0);
    EXPECT_EQ(qvi_get_log(h_, &e, &p, &n), 0);
    threads.emplace_back([&] { EXPECT_EQ(qvi_clear_config(h_), 0); });
    ASSERT_TRUE(gate.wait_inside(12)) << "the read returned its descriptor";
    gate.release(12);
    for (auto &t : threads)
        t.join();
    qvi_fake_set_hook(fake_, nullptr, nullptr);
}

} // namespace

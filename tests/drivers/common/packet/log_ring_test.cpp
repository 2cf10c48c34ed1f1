// The event ring: limits, the rate limit, data cuts and wrap, the reader,
// read() of minor 0 and concurrent writers and readers.
#include <atomic>
#include <set>
#include <thread>

#include "packet_fixture.h"

namespace {

using fb::Bytes;

class LogRing : public PacketDriver {
protected:
    qva_log_entry_s rec(uint32_t t, uint32_t id = 0)
    {
        qva_log_entry_s r{};
        r.size = 176;
        r.time_sec = t;
        r.rule_id = id;
        r.type = 1;
        r.reason = 5;
        return r;
    }
    // Reads everything waiting; the records and their data.
    std::vector<std::pair<qva_log_entry_s, Bytes>> drain(uint32_t buf_len = 65536, int *rc_out = nullptr)
    {
        std::vector<std::pair<qva_log_entry_s, Bytes>> out;
        Bytes buf(buf_len);
        uint32_t used = 0;
        int rc = zr_log_get(dom_, buf.data(), buf_len, &used, ZR_COPY_KERNEL);
        if (rc_out)
            *rc_out = rc;
        for (uint32_t at = 0; at + 176 <= used;) {
            qva_log_entry_s r;
            memcpy(&r, buf.data() + at, 176);
            at += 176;
            Bytes d;
            if (r.data_flags & QVA_LOG_DF_DATA) {
                d.assign(buf.begin() + at, buf.begin() + at + r.data_len);
                at += r.data_len;
            }
            out.emplace_back(r, d);
        }
        return out;
    }
    static constexpr uint32_t kT = 1700000000;
};

TEST_F(LogRing, TokenBucketBurstThenTheRate)
{
    int accepted = 0, refused = 0;
    for (int i = 0; i < 300; i++) {
        qva_log_entry_s r = rec(kT, i);
        int rc = zr_log_add(dom_, &r, nullptr, 0);
        if (rc == 0) {
            accepted++;
        } else {
            EXPECT_EQ(rc, ZR_ERR_LOG_FULL);
            refused++;
        }
        drain();  // a reader keeps the ring empty
    }
    EXPECT_EQ(accepted, 256);
    EXPECT_EQ(refused, 44);
    EXPECT_EQ(stat_value(QVA_STAT_LOG_OVERFLOW), 44u);
    accepted = 0;
    for (int i = 0; i < 150; i++) {
        qva_log_entry_s r = rec(kT + 1, i);
        accepted += zr_log_add(dom_, &r, nullptr, 0) == 0;
        drain();
    }
    EXPECT_EQ(accepted, 100) << "rate 100 without a configuration";
}

TEST_F(LogRing, AnEarlierTimeRefillsTheBucket)
{
    for (int i = 0; i < 256; i++) {
        qva_log_entry_s r = rec(kT + 5);
        ASSERT_EQ(zr_log_add(dom_, &r, nullptr, 0), 0);
        drain();
    }
    qva_log_entry_s r = rec(kT + 5);
    EXPECT_EQ(zr_log_add(dom_, &r, nullptr, 0), ZR_ERR_LOG_FULL);
    r = rec(kT + 4);
    EXPECT_EQ(zr_log_add(dom_, &r, nullptr, 0), 0);
}

TEST_F(LogRing, HugeRatesDoNotOverflowTheBucket)
{
    for (uint32_t t = 1; t < 6; t++) {
        bool refused = false;
        for (int i = 0; i < 300; i++) {
            qva_log_entry_s r = rec(kT + t * 60000);
            int rc = zr_log_to_ring_buffer(dom_, &r, nullptr, 0, 0xFFFFFFFFu, 256);
            if (rc != 0) {
                EXPECT_EQ(i, 256) << "the burst is 256 whatever the rate";
                refused = true;
                break;
            }
            drain();
        }
        EXPECT_TRUE(refused) << "second " << t << ": the bucket never ran empty";
    }
}

TEST_F(LogRing, WithoutAReaderTheRingHolds255)
{
    int n = 0;
    for (int i = 0; i < 300; i++) {
        qva_log_entry_s r = rec(kT + i);  // new second each time: the rate never refuses
        n += zr_log_add(dom_, &r, nullptr, 0) == 0;
    }
    EXPECT_EQ(n, 255);
    EXPECT_EQ(drain().size(), 255u);
}

TEST_F(LogRing, WithAConfigurationButNoPolicy127Wait)
{
    ASSERT_EQ(load_default([](qib *b) { qib_set_var(b, QVA_VAR_MAX_LOGS_PER_SEC, 1000); }), 0);
    int n = 0;
    for (int i = 0; i < 200; i++) {
        qva_log_entry_s r = rec(kT + i);
        n += zr_log_add(dom_, &r, nullptr, 0) == 0;
    }
    EXPECT_EQ(n, 127);
    // a policy-routed record may still use the slots up to 255
    qva_log_entry_s r = rec(kT + 500);
    EXPECT_EQ(zr_log_to_ring_buffer(dom_, &r, nullptr, 0, 100, 256), 0);
}

TEST_F(LogRing, DataIsCutTo2048AndWrapsToTheStart)
{
    Bytes big(3000, 0x42);
    qva_log_entry_s r = rec(kT);
    int seq = zr_log_to_ring_buffer(dom_, &r, big.data(), 3000, 100, 256);
    EXPECT_EQ(seq, 1);
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.data_len, 2048);
    EXPECT_TRUE(got[0].first.data_flags & QVA_LOG_DF_TRUNC);
    EXPECT_EQ(got[0].first.data_seq, 1);
    EXPECT_EQ(got[0].first.cap_len, 160u + 2048);
    EXPECT_EQ(got[0].second, Bytes(2048, 0x42));
    // fill the area up to 100 bytes before its end, reading as we go
    Bytes chunk(2048, 0x11);
    uint32_t written = 2048;
    for (uint32_t t = 1; written + 2048 <= 65536 - 100; t++) {
        qva_log_entry_s x = rec(kT + t);
        ASSERT_GT(zr_log_to_ring_buffer(dom_, &x, chunk.data(), 2048, 100, 256), 0);
        written += 2048;
        drain();
    }
    Bytes rest(65536 - 100 - written, 0x22);
    qva_log_entry_s y = rec(kT + 100);
    ASSERT_GT(zr_log_to_ring_buffer(dom_, &y, rest.data(), static_cast<uint32_t>(rest.size()), 100, 256), 0);
    drain();
    qva_log_entry_s z = rec(kT + 101);
    Bytes tail(500, 0x33);
    ASSERT_GT(zr_log_to_ring_buffer(dom_, &z, tail.data(), 500, 100, 256), 0);
    auto last = drain();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].first.data_off, 0u) << "the tail's 100 bytes are skipped";
    EXPECT_EQ(last[0].second, tail);
    EXPECT_FALSE(last[0].first.data_flags & QVA_LOG_DF_TRUNC);
}

TEST_F(LogRing, RecordsAreNeverSplit)
{
    Bytes d(100, 7);
    qva_log_entry_s r = rec(kT);
    ASSERT_EQ(zr_log_to_ring_buffer(dom_, &r, d.data(), 100, 100, 256), 1);
    int rc = 0;
    EXPECT_TRUE(drain(200, &rc).empty());
    EXPECT_EQ(rc, ZR_ERR_NOSPACE);
    EXPECT_TRUE(drain(100, &rc).empty());
    EXPECT_EQ(rc, ZR_ERR_NOSPACE);
    auto got = drain(276, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, d);
    drain(276, &rc);
    EXPECT_EQ(rc, ZR_ERR_UNAVAIL);
}

TEST_F(LogRing, ReferenceToEarlierDataSurvivesWithoutBytes)
{
    qva_log_entry_s r = rec(kT);
    r.data_flags = QVA_LOG_DF_EARLIER | QVA_LOG_DF_DATA | QVA_LOG_DF_CLEARED;
    r.data_seq = 9;
    EXPECT_EQ(zr_log_to_ring_buffer(dom_, &r, nullptr, 10, 100, 256), 0);
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.data_flags, QVA_LOG_DF_EARLIER);
    EXPECT_EQ(got[0].first.data_seq, 9);
    EXPECT_EQ(got[0].first.repeat, 1u);
}

TEST_F(LogRing, TapModeMarksTheType)
{
    ASSERT_EQ(load_default([](qib *b) { qib_set_var(b, 16, 1); qib_set_var(b, 28, 100); }), 0);
    qva_log_entry_s a = rec(kT), b = rec(kT);
    a.type = 1;
    b.type = 0x40;
    ASSERT_EQ(zr_log_add(dom_, &a, nullptr, 0), 0);
    ASSERT_EQ(zr_log_add(dom_, &b, nullptr, 0), 0);
    auto got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first.type, 0x81);
    EXPECT_EQ(got[1].first.type, 0x40);
}

TEST_F(LogRing, DeviceReadReturnsWholeRecordsWithTheirData)
{
    Bytes d(64, 0x77);
    qva_log_entry_s r = rec(kT, 1);
    r.frame_len = 98;
    ASSERT_EQ(zr_log_to_ring_buffer(dom_, &r, d.data(), 64, 100, 256), 1);
    qva_log_entry_s r2 = rec(kT, 2);
    ASSERT_EQ(zr_log_add(dom_, &r2, nullptr, 0), 0);
    Bytes buf(300);
    size_t got = 0;
    ASSERT_EQ(ulk_dev_read(h_, buf.data(), buf.size(), &got), 0);
    ASSERT_EQ(got, 176u + 64) << "the second record does not fit";
    qva_log_entry_s out;
    memcpy(&out, buf.data(), 176);
    EXPECT_EQ(out.size, 176u);
    EXPECT_EQ(out.wire_len, 98u + 160);
    EXPECT_EQ(Bytes(buf.begin() + 176, buf.begin() + 240), d);
    ASSERT_EQ(ulk_dev_read(h_, buf.data(), buf.size(), &got), 0);
    EXPECT_EQ(got, 176u);
}

TEST_F(LogRing, FlushCommandWakesAndSucceeds)
{
    EXPECT_EQ(pkt_ioctl(h_, kIoctlFlush, nullptr, 0, nullptr, 0), 0);
    EXPECT_FALSE(zr_log_has_data(dom_)) << "a flush of an empty tree brings nothing";
}

// Several writers and two readers: every accepted record is read exactly once.
TEST_F(LogRing, ConcurrentWritersAndReadersLoseAndDuplicateNothing)
{
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::mutex seen_lock;
    std::multiset<uint32_t> seen;
    auto reader = [&] {
        Bytes buf(4096);
        while (true) {
            bool last = stop.load();
            uint32_t used = 0;
            if (zr_log_get(dom_, buf.data(), static_cast<uint32_t>(buf.size()), &used, ZR_COPY_KERNEL) == 0) {
                std::lock_guard<std::mutex> g(seen_lock);
                for (uint32_t at = 0; at < used;) {
                    qva_log_entry_s r;
                    memcpy(&r, buf.data() + at, 176);
                    seen.insert(r.rule_id);
                    at += 176 + ((r.data_flags & QVA_LOG_DF_DATA) ? r.data_len : 0);
                }
            } else if (last) {
                return;
            }
        }
    };
    auto writer = [&](uint32_t base) {
        Bytes d(40, static_cast<uint8_t>(base));
        for (uint32_t i = 0; i < 2000; i++) {
            qva_log_entry_s r = rec(kT + i, base + i);
            if (zr_log_to_ring_buffer(dom_, &r, (i & 1) ? d.data() : nullptr, 40, 1000000, 256) >= 0)
                accepted++;
        }
    };
    std::thread r1(reader), r2(reader);
    std::vector<std::thread> ws;
    for (uint32_t w = 0; w < 4; w++)
        ws.emplace_back(writer, w * 100000);
    for (auto &t : ws)
        t.join();
    stop = true;
    r1.join();
    r2.join();
    EXPECT_EQ(seen.size(), static_cast<size_t>(accepted.load()));
    std::set<uint32_t> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size()) << "a record was read twice";
}

}  // namespace

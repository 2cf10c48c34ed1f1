// Many threads at once: the fragments of each datagram arrive on different
// threads while the timeout pass runs beside them.
#include <atomic>
#include <thread>

#include "ir_fixture.h"

namespace {

constexpr int kThreads = 4;
constexpr uint32_t kDatagrams = 300;
// The four fragments of a 400-byte IP payload.
constexpr size_t kCuts[kThreads + 1] = {0, 104, 200, 304, 400};

// Thread i sends fragment i of every datagram, so that the fragments of
// one datagram meet on its reassembly. Streaming off: each datagram is
// handed out exactly once, whole, whichever thread completes it.
TEST_F(Reassembly, FragmentsOfOneDatagramOnManyThreads)
{
    load_vars(IR_OVERLAP_DROP, false, [](qib *b) { qib_set_var(b, IR_VAR_MAX_IPFRAG, 4096); });
    std::vector<Datagram> dgrams;
    for (uint32_t k = 0; k < kDatagrams; k++)
        dgrams.push_back(udp_datagram(392, k % 2 == 1, 0x1000 + k));
    std::atomic<bool> stop{false};
    std::atomic<int> drops{0};
    std::thread sweeper([&] {
        while (!stop.load())
            cleanup_now(); // nothing is idle long enough: only the locks meet
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++)
        senders.emplace_back([&, t] {
            for (const Datagram &d : dgrams)
                drops += send_mt(fragment(d, kCuts[t], kCuts[t + 1]));
        });
    for (std::thread &s : senders)
        s.join();
    stop = true;
    sweeper.join();
    EXPECT_EQ(drops.load(), 0);
    ASSERT_EQ(rebuilt().size(), kDatagrams);
    for (const Rebuilt &r : rebuilt())
        EXPECT_EQ(run_data(r), fb::Bytes(dgrams[0].payload.begin() + 8, dgrams[0].payload.end()));
}

// The timeout pass takes reassemblies away while their fragments arrive:
// whatever it takes, nothing is left behind (the fixture checks the
// driver's memory after unload).
TEST_F(Reassembly, TimeoutPassRacesTheFragments)
{
    load_vars(IR_OVERLAP_KEEP_NEW, true, [](qib *b) {
        qib_set_var(b, IR_VAR_MAX_IPFRAG, 64);
        qib_set_var(b, IR_VAR_SEND_TIME_EXCEEDED, 1);
    });
    std::atomic<bool> stop{false};
    std::thread sweeper([&] {
        while (!stop.load()) {
            zr_time later;
            zr_get_utc_time(&later);
            later.sec += 60;
            ipreassembly_cleanup(dom_, &later);
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++)
        senders.emplace_back([&, t] {
            for (uint32_t k = 0; k < kDatagrams; k++) {
                Datagram d = udp_datagram(392, false, k % 16);
                size_t i = (static_cast<size_t>(t) + k) % kThreads;
                (void)send_mt(fragment(d, kCuts[i], kCuts[i + 1]));
            }
        });
    for (std::thread &s : senders)
        s.join();
    stop = true;
    sweeper.join();
}

} // namespace

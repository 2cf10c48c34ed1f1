// Several threads create, look up, close and expire connections at once
// through the packet hook, while others run the cleanup passes, dump the
// table and move the virtual clock; afterwards every list and bucket must
// agree with the table's counts, and stopping the table frees everything
// (the sanitizer build checks the memory on the way).
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "ct_fixture.h"

namespace ct {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck, F = fb::kTcpFin, R = fb::kTcpRst,
                  P = fb::kTcpPsh;

class Stress : public ConnTrack {
protected:
    void check_consistent()
    {
        conntrack_table *t = table();
        size_t udp = udp_lru_len(), dead_udp = 0, dead_tcp = 0;
        for (uint32_t list : {CT_LIST_ESTAB, CT_LIST_OTHER, CT_LIST_DEAD}) {
            ct_link *head = get_state_list(t, list);
            for (ct_link *l = head->next; l != head; l = l->next) {
                auto *c = reinterpret_cast<conntrack_conn *>(reinterpret_cast<char *>(l) -
                                                             offsetof(conntrack_conn, ctc_lru));
                ASSERT_EQ(c->ctc_list, list);
                if (list == CT_LIST_DEAD) {
                    EXPECT_EQ(c->ctc_bucketp, nullptr);
                    (c->ctc_proto == CT_PROTO_UDP ? dead_udp : dead_tcp)++;
                } else {
                    EXPECT_NE(c->ctc_bucketp, nullptr);
                    EXPECT_EQ(c->ctc_proto, CT_PROTO_TCP);
                }
            }
        }
        EXPECT_EQ(udp + dead_udp, t->ct_udp_count);
        EXPECT_EQ(list_len(CT_LIST_ESTAB) + list_len(CT_LIST_OTHER) + dead_tcp, t->ct_tcp_count);
        size_t in_buckets = 0;
        for (uint32_t i = 0; i < t->ct_nbuckets; i++)
            for (ct_link *head : {&t->ct_buckets[i].cb_v4, &t->ct_buckets[i].cb_v6})
                for (ct_link *l = head->next; l != head; l = l->next)
                    in_buckets++;
        EXPECT_EQ(in_buckets, udp + list_len(CT_LIST_ESTAB) + list_len(CT_LIST_OTHER));
    }
};

TEST_F(Stress, packets_cleanup_dump_and_clock)
{
    set_var(CT_VAR_TIMEOUT_ESTAB, 20000);
    set_var(CT_VAR_TIMEOUT_OTHER, 10000);
    set_var(CT_VAR_TIMEOUT_UDP, 10000);
    set_var(CT_VAR_TCP_LOW, 50);
    set_var(CT_VAR_UDP_LOW, 50);
    set_var(CT_VAR_HOOK_MAX, 20);
    set_if(QVX_IFS_INLIMIT, 200);
    set_if(QVX_IFS_HALFOPEN, 100);

    uint32_t level = qva_trace_level;
    qva_trace_level = 0;  // the random flags make many level-1 traces
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> packets{0};
    constexpr unsigned kWorkers = 4;
    std::atomic<uint64_t> done[kWorkers] = {};
    const uint8_t flag_set[] = {S, S | A, A, P | A, F | A, R, A};
    auto packet_worker = [&](unsigned id) {
        std::mt19937 rng(17 + id);
        while (!stop.load()) {
            Pkt p;
            p.proto = rng() % 3 == 0 ? 17 : 6;
            p.dir = rng() % 2 ? OUT : IN;
            p.v6 = rng() % 5 == 0;
            p.lport = static_cast<uint16_t>(1000 + rng() % 500);
            p.rport = static_cast<uint16_t>(p.proto == 17 ? 53 : 80);
            p.remote = 0x0A000100 + rng() % 8;
            p.flags = flag_set[rng() % sizeof flag_set];
            p.seq = rng();
            p.ack = rng();
            p.len = rng() % 3 == 0 ? 16 : 0;
            p.vport = p.proto == 17 && p.dir == IN ? 1 : 0;
            send(p);
            (void)find(p);
            packets++;
            done[id]++;
        }
    };
    auto cleaner = [&] {
        while (!stop.load()) {
            lru_cleanup(table(), img_, 30);
            deadl_cleanup(table(), 30);
            if (packets.load() % 7 == 0)
                conntrack_invalidate_all(&dom_);
            std::this_thread::yield();
        }
    };
    auto dumper = [&] {
        std::vector<uint8_t> b(16 + 56 * 64);
        while (!stop.load()) {
            memset(b.data(), 0, 16);
            uint16_t v = CT_DUMP_VERSION, max = 64;
            memcpy(&b[0], &v, 2);
            memcpy(&b[4], &max, 2);
            uint32_t used = 0;
            EXPECT_EQ(qva_conntrack_get_conns(&dom_, b.data(), 16, b.data(),
                                              static_cast<uint32_t>(b.size()), ZR_COPY_KERNEL,
                                              &used),
                      0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // About one virtual second per 50 ms, but the clock moves on only once
    // every worker has finished a packet since its last move: a packet in
    // flight never spans two moves, so it is done before the one-second
    // grace of a dead connection runs out, however the threads are scheduled
    // on a loaded machine.
    auto all_moved_on = [&](uint64_t (&seen)[kWorkers]) {
        for (unsigned i = 0; i < kWorkers; i++)
            if (done[i].load() == seen[i])
                return false;
        for (unsigned i = 0; i < kWorkers; i++)
            seen[i] = done[i].load();
        return true;
    };
    auto clock = [&] {
        uint64_t seen[kWorkers] = {};
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            while (!stop.load() && !all_moved_on(seen))
                std::this_thread::yield();
            advance(1);
        }
    };

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kWorkers; i++)
        threads.emplace_back(packet_worker, i);
    threads.emplace_back(cleaner);
    threads.emplace_back(dumper);
    threads.emplace_back(clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    stop = true;
    for (auto &t : threads)
        t.join();
    qva_trace_level = level;
    EXPECT_GT(packets.load(), 1000u);
    check_consistent();
    // everything expires and is freed in the end
    advance(30);
    lru_cleanup(table(), img_, 100000);
    advance(2);
    deadl_cleanup(table(), 100000);
    EXPECT_EQ(tcp_count() + udp_count(), 0u);
    check_consistent();
}

// The first SYNs of a new host arriving on several threads at once: every
// connection ends on one shared host entry, so the per-host counts (and the
// limits checked against them) see all of them.
TEST_F(Stress, first_syns_of_a_new_host_share_one_entry)
{
    constexpr unsigned kThreads = 4, kRounds = 200;
    set_if(QVX_IFS_INLIMIT, 10000);
    set_if(QVX_IFS_HALFOPEN, 10000);
    for (unsigned r = 0; r < kRounds; r++) {
        const uint32_t remote = 0x0A020000 + r;
        std::atomic<unsigned> ready{0};
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < kThreads; i++)
            threads.emplace_back([&, i] {
                Pkt syn;
                syn.dir = IN;
                syn.flags = S;
                syn.seq = 5000;
                syn.lport = 80;
                syn.rport = static_cast<uint16_t>(2000 + i);
                syn.remote = remote;
                ready++;
                while (ready.load() < kThreads)
                    std::this_thread::yield();  // start together
                send(syn);
            });
        for (auto &t : threads)
            t.join();
        ct_hostent *host = nullptr;
        for (unsigned i = 0; i < kThreads; i++) {
            Pkt syn;
            syn.dir = IN;
            syn.flags = S;
            syn.lport = 80;
            syn.rport = static_cast<uint16_t>(2000 + i);
            syn.remote = remote;
            conntrack_conn *c = find(syn);
            ASSERT_NE(c, nullptr);
            ASSERT_NE(c->ctc_host, nullptr);
            if (host == nullptr)
                host = c->ctc_host;
            ASSERT_EQ(c->ctc_host, host) << "round " << r << " thread " << i;
        }
        ASSERT_EQ(host->he_incoming, kThreads);
        ASSERT_EQ(host->he_halfopen, kThreads);
    }
    size_t hosts = 0;
    for (uint32_t i = 0; i < table()->ct_nbuckets; i++)
        for (ct_link *l = table()->ct_buckets[i].cb_hosts.next;
             l != &table()->ct_buckets[i].cb_hosts; l = l->next)
            hosts++;
    EXPECT_EQ(hosts, kRounds);
    check_consistent();
}

}  // namespace
}  // namespace ct

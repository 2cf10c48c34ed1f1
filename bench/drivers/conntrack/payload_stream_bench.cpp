// The payload path through the whole driver, loaded in this process as
// qva_replay loads it: frames of one established TCP connection to port 80
// go through the packet hook (firewall, connection tracking, the segment
// tracker, the glue and the engine), in order, one core, CPU time.
//
// BM_driver_stream/inspect:M/size:N: data segments of N bytes of a text
// corpus (the /usr/include headers, as the engine benchmarks read them);
// M 0: no connection type for the port (tracked, not inspected); 1: a
// connection type whose filter set has no rules (the tracker and the engine
// run, nothing to find); 2: the shared 7,739-literal set built by the
// compiler's automaton builder, one rule (an empty program) per literal.
// The time per iteration is the cost of one data packet; bytes per second
// is the stream rate.
//
// BM_engine_stream: qvx_process alone over the same corpus in 1460-byte
// chunks with the same image (read by the image reader), for the ratio of
// the driver's stream rate to the engine's.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "bench_engine.h"
#include "core_dom.h"
#include "packet_fixture.h"
#include "payload_image_util.h"
#include "payload_images.h"
#include "qva_sol.h"
#include "qvx_engine.h"
#include "qvx_image_vector.h"
#include "qvx_opcodes.h"
#include "tcp_flow.h"

#include "ulk/neti.h"
#include "ulk/stream.h"

namespace {

constexpr uint64_t kGraceUsec = (QVA_CONFIG_GRACE_SEC + 2) * 1000000ull;

// The driver loaded once, on a virtual clock, with one interface whose MAC
// is the server's.
struct Driver
{
    phy_if_t ifp = 0;
    ulk_dev_handle *h = nullptr;
    const std::vector<uint8_t> *loaded = nullptr;

    Driver()
    {
        ulk_clock_use_virtual(kPktBootUsec, kPktUtcUsec);
        ifp = ulk_net_add_if("e1000g0", 1500, fb::kMacB.data(), 6);
        cred_t self = ulk_cred_self();
        if (ulk_module_load(&qva_module) != 0 || ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &h) != 0)
            h = nullptr;
    }
    // Loads the image unless it is the one loaded.
    bool load(const std::vector<uint8_t> &img)
    {
        if (&img == loaded)
            return true;
        // past the grace time of the image replaced before
        ulk_clock_advance(kGraceUsec);
        if (h == nullptr || img.empty() ||
            pkt_ioctl(h, kIoctlLoad, img.data(), static_cast<uint32_t>(img.size()), nullptr, 0) != 0)
            return false;
        loaded = &img;
        return true;
    }
    // 0 passed, else dropped; the frame's bytes are copied into a message.
    int deliver(int dir, const fb::Bytes &frame)
    {
        mblk_t *mp = allocb(frame.size(), BPRI_MED);
        memcpy(mp->b_rptr, frame.data(), frame.size());
        mp->b_wptr = mp->b_rptr + frame.size();
        mp->b_rptr += 14;
        int rc = ulk_net_deliver(ifp, dir, &mp, mp->b_rptr);
        freemsg(mp);
        return rc;
    }
};

Driver &driver()
{
    static Driver d;
    return d;
}

// Filter set 1 with one payload filter; with `rules`, the literal set on
// tag 0 of the forward stream (each literal runs an empty program).
void literal_set(qib *b, bool rules)
{
    qib_one_set(b, 1);
    qvxtest::payload_filter(b, pltest::kFilterId, QVX_PFF_LOGDROPS, false);
    qib_insn(b, QVX_OP_BREAK, 0, 0, 0); // instruction 0: no program
    uint32_t prog = qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
    if (!rules)
        return;
    std::vector<qvxtest::AcRule> set;
    for (const std::string &l : qvxtest::reference_literals()) {
        qvxtest::AcRule r;
        r.lit = l;
        r.insn = prog;
        set.push_back(r);
    }
    qvxtest::set_qvc_automaton(b, 0, set);
}

const std::vector<uint8_t> &image(int mode)
{
    static std::vector<uint8_t> built[3];
    if (built[mode].empty())
        built[mode] = qva::test::BuildImage([mode](qib *b) {
            pltest::track_tcp(b);
            if (mode == 0)
                return;
            literal_set(b, mode == 2);
            qib_ctype_ports(b, 1, pltest::kHttpPort, pltest::kHttpPort, QVX_CTF_TCP | QVX_CTF_INBOUND);
        });
    return built[mode];
}

void BM_driver_stream(benchmark::State &st)
{
    const int mode = static_cast<int>(st.range(0));
    const size_t size = static_cast<size_t>(st.range(1));
    if (mode == 2 && qvxtest::reference_literals().empty()) {
        st.SkipWithError("literal set not found");
        return;
    }
    Driver &d = driver();
    if (!d.load(image(mode))) {
        st.SkipWithError("the driver did not take the image");
        return;
    }
    static uint16_t next_port = 40000;
    pltest::TcpFlow flow(next_port++);
    const std::string &text = qvxtest::corpus();
    std::vector<fb::Bytes> segs;
    for (size_t at = 0; at + size <= text.size(); at += size)
        segs.push_back(flow.request(at, text.substr(at, size)));
    int drops =
        d.deliver(ULK_NET_IN, flow.syn()) + d.deliver(ULK_NET_OUT, flow.syn_ack()) + d.deliver(ULK_NET_IN, flow.ack());
    // past the corpus the stream goes on: each segment gets the next
    // sequence number in place (checksums are not verified)
    constexpr size_t kSeqAt = 14 + 20 + 4;
    uint32_t seq;
    memcpy(&seq, &segs[0][kSeqAt], 4);
    seq = ntohl(seq);
    size_t i = 0;
    for (auto _ : st) {
        fb::Bytes &f = segs[i];
        uint32_t be = htonl(seq);
        memcpy(&f[kSeqAt], &be, 4);
        drops += d.deliver(ULK_NET_IN, f) != 0;
        seq += static_cast<uint32_t>(size);
        i = i + 1 < segs.size() ? i + 1 : 0;
    }
    if (drops)
        st.SkipWithError("stream packets were dropped");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_driver_stream)->ArgsProduct({{0, 1, 2}, {100, 1460}})->ArgNames({"inspect", "size"});

void BM_engine_stream(benchmark::State &st)
{
    if (qvxtest::reference_literals().empty()) {
        st.SkipWithError("literal set not found");
        return;
    }
    driver(); // the engine started as the driver starts it
    qvxtest::Image img([](qib *b) { literal_set(b, true); });
    qvx_conndesc desc{};
    desc.cd_sets[0] = 1;
    qvx_constate *cs = qvx_constate_alloc(&desc);
    const std::string &text = qvxtest::corpus();
    const size_t block = 1460;
    size_t at = 0;
    for (auto _ : st) {
        qvx_bag bag;
        memset(&bag, 0, sizeof(bag));
        bag.qb_fs = img.fs;
        bag.qb_cs = cs;
        bag.qb_dir = &cs->cs_fwd;
        bag.qb_dirflag = 1;
        bag.qb_ifindex = 0xFFFFFFFFu;
        qvx_process(&bag, reinterpret_cast<const uint8_t *>(text.data()) + at, block);
        qvx_docleanup(&bag);
        at = at + 2 * block <= text.size() ? at + block : 0;
    }
    qvx_constate_free(cs);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(block));
}
BENCHMARK(BM_engine_stream);

} // namespace

BENCHMARK_MAIN();

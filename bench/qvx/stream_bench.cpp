// Stream module benchmarks (wall time, one thread, inputs built before
// timing).
//   URI normalisation: one 1460-byte request URI per region through the
//   uri region handler, searched with small path and query automata; a
//   typical URI and an adversarial one (escapes, UTF-8, long dot segments).
//   Inflation: a gzip body in 1460-byte packets through a zed module,
//   as inflated bytes per second, alone and with a scan module above it;
//   the counter ratio_to_zlib is its speed over plain zlib inflate (64 KB
//   output buffer) of the same stream in the same 1460-byte pieces, timed
//   in the same run; and the compression-ratio worst case (64 MB from
//   about 64 KB).
//   Memory that each module adds to a connection once it has run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>

#include "bench_engine.h"
#include "engine_fixture.h"

using namespace qvxtest;

namespace {

constexpr size_t kPacket = 1460;

// `head`, then whole copies of `unit` while they fit in n bytes, then
// "x" up to n.
std::string fill_to(const std::string &head, const std::string &unit, size_t n)
{
    std::string s = head;
    while (s.size() + unit.size() <= n)
        s += unit;
    return s + std::string(n - s.size(), 'x');
}

// Path and query automata of a few literals each, whose rules do nothing.
void uri_automata(FilterSet &fs)
{
    uint32_t prog = fs.prog.add("BREAK");
    const std::vector<std::vector<std::string>> words = {
        {"/admin/", "/etc/passwd", "cmd.exe", "/cgi-bin/", ".php", "/wp-login"},
        {"select", "union", "<script", "../", "passwd=", "exec("}};
    for (uint32_t tag = 2; tag <= 3; tag++) {
        std::vector<AcRule> rules;
        for (const std::string &w : words[tag - 2]) {
            AcRule r;
            r.lit = w;
            r.insn = prog;
            rules.push_back(r);
        }
        fs.set_tables(tag, build_ac(fs, rules, 2, true));
    }
}

void uri_region(benchmark::State &st, const std::string &uri)
{
    engine();
    DirectConn c;
    c.fs.add_set(1, 1, 0);
    c.fs.set_generation(1);
    uri_automata(c.fs);
    c.open({1});
    uint8_t rule[QVX_RR_SIZE] = {};
    for (auto _ : st) {
        c.bag.qb_cur = c.cs->cs_fwd.qd_bottom;
        c.bag.qb_rule = rule;
        c.cs->cs_fwd.qd_regstart = 0;
        int rc = qvx_uriprocfn(&c.bag, (const uint8_t *)uri.data(), (uint32_t)uri.size(), 2);
        if (rc != 0) {
            st.SkipWithError("the URI was refused");
            break;
        }
        qvx_docleanup(&c.bag);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)uri.size());
    st.SetItemsProcessed((int64_t)st.iterations());
}

void BM_UriNormalize_typical(benchmark::State &st)
{
    uri_region(st, fill_to("/app/v1/users/12345/profile/images/photo%20one.jpg?page=2",
                           "&session=ab12cd34&redirect=%2Fhome%2Fdash&q=caf%C3%A9+cr%C3%A8me", kPacket));
}
void BM_UriNormalize_adversarial(benchmark::State &st)
{
    std::string path = fill_to("", "/" + std::string(60, 'a') + "/%2e%2e\\%61%62%63/./%E0%A4%85%C3%A9", 900);
    uri_region(st, fill_to(path.substr(0, path.rfind('/')) + "?", "%41%42%43%44%C3%A9%E0%B8%81", kPacket));
}
BENCHMARK(BM_UriNormalize_typical)->UseRealTime();
BENCHMARK(BM_UriNormalize_adversarial)->UseRealTime();

// ---- inflation ----

const std::string &plain_body()
{
    static const std::string body = [] {
        static const char *const words[] = {"<div class=\"row\">", "</div>", "alpha", "beta", "gamma", "\r\n",
                                            "<a href=\"/x/y\">",   "</a>",   "12345", "delta"};
        std::string s = random_text(1 << 20, "abcdefghij klmnop\n", 7);
        std::string out;
        uint32_t x = 5;
        while (out.size() < (4u << 20)) {
            x = x * 1103515245u + 12345u;
            out += words[(x >> 16) % 10];
            out += s.substr((x >> 8) % (s.size() - 64), (x >> 4) % 12);
        }
        return out;
    }();
    return body;
}

std::string gzip_of(const std::string &plain)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = (Bytef *)plain.data();
    z.avail_in = (uInt)plain.size();
    z.next_out = (Bytef *)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Plain zlib over the stream in 1460-byte pieces; the bytes inflated.
size_t zlib_inflate(const std::string &gz)
{
    static std::vector<uint8_t> out(64 << 10);
    z_stream z{};
    inflateInit2(&z, 31);
    size_t total = 0;
    for (size_t at = 0; at < gz.size(); at += kPacket) {
        z.next_in = (Bytef *)gz.data() + at;
        z.avail_in = (uInt)std::min(kPacket, gz.size() - at);
        do {
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            if (inflate(&z, Z_NO_FLUSH) < 0)
                break;
            total += out.size() - z.avail_out;
        } while (z.avail_out == 0);
    }
    inflateEnd(&z);
    return total;
}

// A connection of set 1 on `fs`, built (its forward stack holds the
// default scan module); free it with qvx_constate_free.
qvx_constate *new_connection(FilterSet &fs, qvx_bag *bag)
{
    qvx_conndesc d{};
    d.cd_sets[0] = 1;
    qvx_constate *cs = qvx_constate_alloc(&d);
    direct_bag(bag, fs, cs);
    bag->qb_cur = cs->cs_fwd.qd_bottom;
    return cs;
}

// One connection whose forward stream is the zed module (gzip), below the
// default scan module when `scan`, else alone; the whole stream in
// 1460-byte packets.
int zed_connection(FilterSet &fs, const std::string &gz, bool scan)
{
    qvx_bag bag;
    qvx_constate *cs = new_connection(fs, &bag);
    if (!scan)
        qvx_modremove(&bag, 0);
    bag.qb_cur = cs->cs_fwd.qd_bottom;
    bag.qb_regs->rb_r[3] = 1;
    qvx_modinsert(&bag, QVX_MOD_ZED, 0);
    qvx_docleanup(&bag);
    int rc = 0;
    for (size_t at = 0; rc == 0 && at < gz.size(); at += kPacket) {
        qvx_bag b{};
        b.qb_fs = fs.rec();
        b.qb_cs = cs;
        b.qb_dir = &cs->cs_fwd;
        rc = qvx_process(&b, (const uint8_t *)gz.data() + at, (uint32_t)std::min(kPacket, gz.size() - at));
        qvx_docleanup(&b);
    }
    qvx_constate_free(cs);
    return rc;
}

void zed_inflate(benchmark::State &st, bool scan, const std::string &plain)
{
    engine();
    const std::string gz = gzip_of(plain);
    FilterSet fs;
    fs.add_set(1, 1, 0);
    fs.set_generation(1);
    fs.add_automaton(0, "needle-not-there");
    double zed_s = 0, zlib_s = 0;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        if (zed_connection(fs, gz, scan) != 0) {
            st.SkipWithError("inflation failed");
            break;
        }
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(zlib_inflate(gz));
        auto t2 = std::chrono::steady_clock::now();
        double z = std::chrono::duration<double>(t1 - t0).count();
        zed_s += z;
        zlib_s += std::chrono::duration<double>(t2 - t1).count();
        st.SetIterationTime(z);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)plain.size());
    st.counters["ratio_to_zlib"] = zed_s > 0 ? zlib_s / zed_s : 0;
    st.counters["zlib_MBps"] = zlib_s > 0 ? (double)st.iterations() * plain.size() / zlib_s / 1e6 : 0;
    st.counters["compression_ratio"] = (double)plain.size() / (double)gz.size();
}

void BM_ZedInflate(benchmark::State &st)
{
    zed_inflate(st, false, plain_body());
}
void BM_ZedInflate_scan_above(benchmark::State &st)
{
    zed_inflate(st, true, plain_body());
}
// The compression-ratio worst case: 64 MB of one byte from about 64 KB,
// all of it inflated and searched within the packets that bring it.
void BM_ZedInflate_bomb_scan_above(benchmark::State &st)
{
    static const std::string bomb(64u << 20, 'a');
    zed_inflate(st, true, bomb);
}
BENCHMARK(BM_ZedInflate)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZedInflate_scan_above)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZedInflate_bomb_scan_above)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- memory ----

// The bytes a module of `type` (created with r3) adds to a connection
// once it has processed `first` (a connection of the same set without it
// is the base).
uint64_t module_bytes(FilterSet &fs, unsigned type, uint32_t r3, const std::string &first)
{
    qvx_bag bag;
    qvx_constate *cs = new_connection(fs, &bag);
    qvx_docleanup(&bag);
    uint64_t before = bytes_in_use();
    bag.qb_regs->rb_r[3] = r3;
    qvx_modinsert(&bag, type, 0);
    qvx_bag b{};
    b.qb_fs = fs.rec();
    b.qb_cs = cs;
    b.qb_dir = &cs->cs_fwd;
    qvx_process(&b, (const uint8_t *)first.data(), (uint32_t)first.size());
    qvx_docleanup(&b);
    qvx_docleanup(&bag);
    uint64_t added = bytes_in_use() - before;
    qvx_constate_free(cs);
    return added;
}

void BM_MemoryPerConnection_modules(benchmark::State &st)
{
    engine();
    std::string gz = gzip_of(plain_body()).substr(0, kPacket);
    FilterSet fs;
    fs.add_set(1, 1, 0);
    fs.set_generation(1);
    uri_automata(fs);
    uint64_t uri = 0, zed = 0;
    for (auto _ : st) {
        uri = module_bytes(fs, QVX_MOD_URI, 0, "/a/b?c=d");
        zed = module_bytes(fs, QVX_MOD_ZED, 1, gz);
    }
    st.counters["uri_bytes"] = (double)uri;
    st.counters["zed_bytes"] = (double)zed;
}
BENCHMARK(BM_MemoryPerConnection_modules)->Iterations(20);

} // namespace

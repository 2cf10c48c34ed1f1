#include "packet_fixture.h"

#include "qvx_image_vector.h"

namespace {

std::mutex g_probe_lock;
std::vector<std::string> g_reasons;  // [g_probe_lock]

void probe(const char *name, uintptr_t a0, uintptr_t a1, uintptr_t, uintptr_t)
{
    (void)a0;
    if (strcmp(name, "qv_done") == 0) {
        std::lock_guard<std::mutex> g(g_probe_lock);
        g_reasons.emplace_back(reinterpret_cast<const char *>(a1));
    }
}

StageRecorder g_rec;

int rec_micro(core_pkt *) { g_rec.calls.push_back("micro"); return g_rec.micro; }
int rec_bl4(core_pkt *) { g_rec.calls.push_back("blacklist4"); return g_rec.blacklist; }
int rec_bl6(core_pkt *) { g_rec.calls.push_back("blacklist6"); return g_rec.blacklist; }
int rec_rules(core_pkt *p, uint8_t *)
{
    g_rec.calls.push_back("rules");
    p->log_flags = g_rec.set_log_flags;
    p->log_id = g_rec.set_log_id;
    if (g_rec.on_rules)
        g_rec.on_rules(p);
    return g_rec.rules;
}
int rec_reasm(core_pkt *, ir_handle **out)
{
    g_rec.calls.push_back("reassembly");
    *out = nullptr;
    return 0;
}
zr_pkt *rec_reasm_pkt(ir_handle *) { return nullptr; }
void rec_reasm_rel(ir_handle *) {}
int rec_tunnels(core_pkt *, uint32_t) { g_rec.calls.push_back("tunnels"); return g_rec.tunnels; }
void rec_lookup(core_pkt *, uint8_t *) { g_rec.calls.push_back("lookup"); }
int rec_stateful(core_pkt *) { g_rec.calls.push_back("stateful"); return g_rec.stateful; }
void rec_hostent(void *) {}
int rec_verifier(core_pkt *, zrdev *, int reason, int, const char *)
{
    g_rec.calls.push_back("verifier");
    g_rec.verifier_reasons.push_back(reason);
    return 0;
}
int rec_plog(core_pkt *, uint32_t rule, uint32_t reason, uint32_t type)
{
    g_rec.calls.push_back("packet_log");
    g_rec.packet_logs.push_back({rule, reason, type});
    return 0;
}

const struct core_pkt_stages kRecording = {rec_micro, rec_bl4, rec_bl6, rec_rules, rec_reasm,
                                    rec_reasm_pkt, rec_reasm_rel, rec_tunnels, rec_lookup,
                                    rec_stateful, rec_hostent, rec_verifier, rec_plog};

}  // namespace

StageRecorder &stage_rec() { return g_rec; }

void use_recording_stages()
{
    g_rec = StageRecorder{};
    core_pkt_set_stages(&kRecording);
}

uint64_t stat_value(unsigned index)
{
    std::vector<uint8_t> buf(QVA_STATS_EXPORT_SIZE, 0);
    auto *hdr = reinterpret_cast<qva_stats_hdr *>(buf.data());
    hdr->blocks = reinterpret_cast<uintptr_t>(buf.data() + QVA_STATS_HDR_SIZE);
    hdr->nblocks = 1;
    hdr->ncounters = QVA_STATS_COUNTERS;
    EXPECT_EQ(qva_accum_cpu_stats(core_dom_alloc(), hdr), 0);
    return reinterpret_cast<qva_stats_block *>(buf.data() + QVA_STATS_HDR_SIZE)->counters[index];
}

std::vector<qva_log_entry_s> read_log(core_dom_sdh_object *dom, int *rc_out)
{
    std::vector<qva_log_entry_s> out;
    std::vector<uint8_t> buf(65536);
    uint32_t used = 0;
    int rc = zr_log_get(dom, buf.data(), 65536, &used, ZR_COPY_KERNEL);
    if (rc_out)
        *rc_out = rc;
    for (uint32_t at = 0; rc == 0 && at + QVA_LOG_ENTRY_SIZE <= used;) {
        qva_log_entry_s r;
        memcpy(&r, buf.data() + at, QVA_LOG_ENTRY_SIZE);
        out.push_back(r);
        at += QVA_LOG_ENTRY_SIZE + ((r.data_flags & QVA_LOG_DF_DATA) ? r.data_len : 0);
    }
    return out;
}

int pkt_ioctl(ulk_dev_handle *h, uint32_t code, const void *in, uint32_t in_len, void *out,
              uint32_t out_space, uint32_t *out_len)
{
    if (in)
        ulk_umem_register(in, in_len);
    if (out)
        ulk_umem_register(out, out_space);
    qva_ioctl_req_s blk{reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out), in_len,
                        out_space};
    ulk_umem_register(&blk, sizeof blk);
    int rc = ulk_dev_ioctl(h, static_cast<int>(code), reinterpret_cast<intptr_t>(&blk),
                           FREAD | FWRITE | DATAMODEL_LP64, nullptr);
    ulk_umem_unregister(&blk);
    if (in)
        ulk_umem_unregister(in);
    if (out)
        ulk_umem_unregister(out);
    if (out_len)
        *out_len = blk.out_len;
    return rc;
}

void PacketDriver::SetUp()
{
    if (virtual_clock())
        ulk_clock_use_virtual(kPktBootUsec, kPktUtcUsec);
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_log_capture_clear();
    live_before_ = ulk_kmem_live();
    mblk_before_ = ulk_mblk_live();
    feed_ = std::make_unique<fb::Feed>();
    if0_ = feed_->add_if("e1000g0", 1500, fb::kMacB);
    if1_ = feed_->add_if("e1000g1", 9000, fb::mac(0x11));
    for (int i = 0; i < extra_interfaces(); i++) {
        std::string name = "vnic" + std::to_string(i);
        feed_->add_if(name.c_str(), 1500, fb::mac(static_cast<uint8_t>(0x40 + i)));
    }
    ASSERT_EQ(ulk_module_load(&qva_module), 0) << take_log();
    cred_t self = ulk_cred_self();
    ASSERT_EQ(ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &h_), 0);
    dom_ = core_dom_alloc();
    ulk_sdt_set_hook(probe);
    done_reasons();
    take_log();
}

void PacketDriver::TearDown()
{
    std::string log = take_log();
    EXPECT_EQ(assertions(log), 0u) << log;
    core_pkt_set_stages(nullptr);
    ulk_sdt_set_hook(nullptr);
    if (h_) {
        EXPECT_EQ(ulk_dev_close(h_), 0);
    }
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    feed_.reset();
    EXPECT_EQ(ulk_kmem_live(), live_before_) << "driver memory left after unload";
    EXPECT_EQ(ulk_mblk_live(), mblk_before_) << "message blocks left";
    ulk_fault_reset();
    ulk_umem_clear();
    if (virtual_clock())
        ulk_clock_use_real();
    ulk_log_set_target(ULK_LOG_STDERR);
}

std::vector<uint8_t> PacketDriver::image(const std::function<void(qib *)> &edit, int rows)
{
    std::vector<uint8_t> v = qva::test::BuildImage([&](qib *b) {
        qib_add_ifstates(b, static_cast<unsigned>(rows), 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        if (edit)
            edit(b);
    });
    EXPECT_FALSE(v.empty()) << "the image builds";
    return v;
}

int PacketDriver::load(const std::vector<uint8_t> &img)
{
    return pkt_ioctl(h_, kIoctlLoad, img.data(), static_cast<uint32_t>(img.size()), nullptr, 0);
}

std::vector<std::string> PacketDriver::done_reasons()
{
    std::lock_guard<std::mutex> g(g_probe_lock);
    std::vector<std::string> r;
    r.swap(g_reasons);
    return r;
}

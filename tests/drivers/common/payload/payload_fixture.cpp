#include "payload_fixture.h"

#include "qvx_image_vector.h"
#include "ulk/clock.h"
#include "zr_os.h"

namespace pl {

namespace {

Script g_script;
int g_result;

int scripted_process(qvx_bag *bag, const uint8_t *data, uint32_t len)
{
    size_t i = g_script.seen.size();
    g_script.seen.emplace_back(reinterpret_cast<const char *>(data), len);
    g_script.seen_dir.push_back(bag->qb_dirflag);
    bag->qb_outbytes += len;  // what came in goes out
    if (g_script.during)
        g_script.during(bag, i);
    return i < g_script.answers.size() ? g_script.answers[i] : 0;
}

int scripted_recv(void *, int from_server, const uint8_t *, uint32_t, ssl_outbuf **out)
{
    size_t i = g_script.ssl_from_server.size();
    ssl_outbuf *head = nullptr, **tail = &head;

    g_script.ssl_from_server.push_back(from_server);
    if (i < g_script.ssl_out.size()) {
        for (const std::string &text : g_script.ssl_out[i]) {
            auto *b = static_cast<ssl_outbuf *>(zr_alloc(sizeof(ssl_outbuf) + text.size()));
            b->ob_next = nullptr;
            b->ob_len = static_cast<uint32_t>(text.size());
            memcpy(b->ob_data, text.data(), text.size());
            *tail = b;
            tail = &b->ob_next;
        }
    }
    *out = head;
    return i < g_script.ssl_answers.size() ? g_script.ssl_answers[i] : 0;
}

int scripted_error(void *) { return g_script.ssl_error; }
const char *scripted_note(void *) { return g_script.ssl_note; }
void scripted_exit(void *) { g_script.ssl_exits++; }
int scripted_recompute(const void *, uint32_t, void *)
{
    g_script.recomputes++;
    return 1;
}

const payload_ops kScripted = {scripted_process, scripted_recv, scripted_error,
                               scripted_note,    scripted_exit, scripted_recompute};

}  // namespace

Script &script() { return g_script; }

void PayloadGlue::SetUp()
{
    PacketDriver::SetUp();
    if (HasFatalFailure())
        return;
    g_script = Script{};
    ASSERT_EQ(load_image(), 0);
    use_recording_stages();
    stage_rec().on_rules = [this](core_pkt *p) {
        if (p->proto != CT_PROTO_UDP)
            return;
        calls_++;
        if (buffer_form_) {
            std::vector<uint8_t> copy(p->payload_len);
            if (core_pkt_iterate_start(p, CORE_ITER_PAYLOAD, 0) == 0) {
                const uint8_t *d;
                uint32_t n, at = 0;
                while (core_pkt_iterate_read(p, &d, &n) == 0) {
                    memcpy(copy.data() + at, d, n);
                    at += n;
                }
                core_pkt_iterate_end(p);
            }
            uint8_t *buf = copy.data();
            g_result = qvx_process_payload_buffer(cs_, &buf, p->payload_len, p);
        } else {
            g_result = qvx_process_payload_packet_gen(cs_, p, 0, skip_);
        }
    };
    payload_set_ops(&kScripted);
    qvx_conndesc d{};
    d.cd_sets[0] = 1;
    cs_ = qvx_constate_alloc(&d);
    ASSERT_NE(cs_, nullptr);
    conn_store_.assign((sizeof(conntrack_conn) + 64) / 8, 0);
    conn_ = reinterpret_cast<conntrack_conn *>(conn_store_.data());
    cs_->cs_conn = conn_;
}

void PayloadGlue::TearDown()
{
    payload_set_ops(nullptr);
    if (cs_ != nullptr)
        qvx_constate_free(cs_);
    PacketDriver::TearDown();
}

int PayloadGlue::load_image(const std::function<void(qib *)> &edit)
{
    // a half of the configuration is refilled only a second after it was retired
    ulk_clock_advance(2 * 1000000);
    return load(image(edit));
}

int PayloadGlue::send(const std::string &payload, std::vector<size_t> cuts, int dir)
{
    constexpr size_t kPayloadAt = 20 + 8;  // from the IP header
    fb::ChainOpts o;
    for (size_t c : cuts)
        o.splits.push_back(kPayloadAt + c);
    g_result = -12345;
    int before = calls_;
    (void)deliver(dir, fb::eth_ip4_udp(fb::Bytes(payload.begin(), payload.end())), o);
    EXPECT_EQ(calls_, before + 1) << "the datagram reached the glue";
    return g_result;
}

std::vector<Record> PayloadGlue::records()
{
    std::vector<Record> out;
    std::vector<uint8_t> buf(65536);
    uint32_t used = 0;
    if (zr_log_get(dom_, buf.data(), 65536, &used, ZR_COPY_KERNEL) != 0)
        return out;
    for (uint32_t at = 0; at + QVA_LOG_ENTRY_SIZE <= used;) {
        Record r;
        memcpy(&r.rec, buf.data() + at, QVA_LOG_ENTRY_SIZE);
        at += QVA_LOG_ENTRY_SIZE;
        if (r.rec.data_flags & QVA_LOG_DF_DATA) {
            r.data.assign(reinterpret_cast<const char *>(buf.data() + at), r.rec.data_len);
            at += r.rec.data_len;
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace pl

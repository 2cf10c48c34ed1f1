#include "payload_images.h"

#include <fstream>
#include <iterator>

#include "conntrack.h"
#include "payload_image_util.h"
#include "qvx_image_vector.h"
#include "qvx_opcodes.h"

namespace pltest {

namespace {

using qvxtest::AcRule;

// Filter set 1 for incoming TCP connections to `port`.
void tracked(qib *b, uint16_t port)
{
    track_tcp(b);
    qib_ctype_ports(b, 1, port, port, QVX_CTF_TCP | QVX_CTF_INBOUND);
}

AcRule rule(const char *lit, uint32_t insn)
{
    AcRule r;
    r.lit = lit;
    r.insn = insn;
    return r;
}

} // namespace

void track_tcp(qib *b)
{
    qib_add_ifstates(b, 3, QIB_TRACK_TCP);
    qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
    const uint32_t vars[][2] = {{CT_VAR_TIMEOUT_ESTAB, 7200000},
                                {CT_VAR_TIMEOUT_OTHER, 120000},
                                {CT_VAR_PERIODIC_MSECS, 10000},
                                {CT_VAR_TCP_LOW, 5000},
                                {CT_VAR_TCP_HIGH, 10000},
                                {CT_VAR_PERIODIC_MAX, 100},
                                {CT_VAR_HOOK_MAX, 10}};
    for (const auto &v : vars)
        qib_set_var(b, v[0], v[1]);
}

std::vector<uint8_t> literal_image()
{
    return qva::test::BuildImage([](qib *b) {
        qib_payload_ab(b, kFilterId);
        qib_elem(b, QVX_TAG_PFILTERS, qib_count(b, QVX_TAG_PFILTERS) - 1)[QVX_PF_FLAGS] |= QVX_PFF_DATA;
        tracked(b, kHttpPort);
    });
}

std::vector<uint8_t> http_image()
{
    return qva::test::BuildImage([](qib *b) {
        qvxtest::http_stream_image(b, kFilterId);
        tracked(b, kHttpPort);
    });
}

std::vector<uint8_t> lex_image()
{
    return qva::test::BuildImage([](qib *b) {
        qib_lex_http(b);
        tracked(b, kHttpPort);
    });
}

std::vector<uint8_t> urep_image()
{
    return qva::test::BuildImage([](qib *b) {
        qib_lex_http(b);
        track_tcp(b);
        qib_ctype_ports(b, 1, kHttpPort, kHttpPort, QVX_CTF_TCP);
    });
}

std::vector<uint8_t> drule_image()
{
    return qva::test::BuildImage([](qib *b) {
        qib_one_set(b, 1);
        qvxtest::payload_filter(b, kFilterId, QVX_PFF_LOGDROPS, false);
        const uint32_t pair[2] = {kVirtualPort, kInspectedPort};
        qib_add(b, QVX_TAG_DYNPORTS, &pair[0]);
        qib_add(b, QVX_TAG_DYNPORTS, &pair[1]);

        qib_insn(b, QVX_OP_BREAK, 0, 0, 0); // instruction 0: no program
        uint32_t init = qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_SCAN, 0, 0);
        qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
        uint32_t announce = qib_insn(b, QVX_OP_DRULE_ALLOC, 0, static_cast<int32_t>(kVirtualPort), 0);
        qib_insn(b, QVX_OP_DRULE_DEST_PORTS, 0, kDataPort, 0);
        qib_insn(b, QVX_OP_DRULE_ADD, 0, 0, 0);
        qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
        uint32_t drop = qib_insn(b, QVX_OP_DROP, 0, static_cast<int32_t>(qib_pool_str(b, "found")), 0);
        qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
        qvx_put_u32(qib_elem(b, QVX_TAG_CTYPES, 1), QVX_CT_FWD, init);
        qvxtest::set_automaton(b, 0, {rule("PORT", announce), rule("secret", drop)});

        tracked(b, kControlPort);
        qib_ctype_ports(b, 1, kInspectedPort, kInspectedPort, QVX_CTF_TCP | QVX_CTF_INBOUND);
        qib_add_port_deny(b, kDenyRule, 6, kDataPort, 1);
    });
}

std::vector<Event> read_events(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Event> out;
    for (size_t at = 0; at + QVA_LOG_ENTRY_SIZE <= bytes.size();) {
        Event e;
        memcpy(&e.rec, bytes.data() + at, QVA_LOG_ENTRY_SIZE);
        at += QVA_LOG_ENTRY_SIZE;
        if (e.rec.data_flags & QVA_LOG_DF_DATA) {
            e.data = bytes.substr(at, e.rec.data_len);
            at += e.rec.data_len;
        }
        out.push_back(e);
    }
    return out;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace pltest

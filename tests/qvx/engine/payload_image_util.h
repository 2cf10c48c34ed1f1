// Helpers of the engine tests over images written with the image builder
// and read with the image reader: automata and payload filters in an
// image, the read image, and connections run over it packet by packet.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ac_builder.h"
#include "qvx_image_vector.h"

namespace qvxtest {

// An edit operand: high 16 bits `hi`, low 16 bits `lo`.
inline int32_t edv(int hi, uint32_t lo)
{
    return (int32_t)(((uint32_t)(uint16_t)hi << 16) | (uint16_t)lo);
}

// The tables of build_ac in an image: the pattern texts move to the
// builder's pool; `counters` are extra counter-only records (their
// programs), counter ids following build_ac's own, and the first of them is
// the counter every list record's STARTCOUNT starts.
void set_automaton(qib *b, unsigned tag, const std::vector<AcRule> &rules, const std::vector<uint32_t> &counters = {});

// The same from the rule compiler's builder (build_qvc), without counters.
void set_qvc_automaton(qib *b, unsigned tag, const std::vector<AcRule> &rules);

// A payload filter; with `office_hours` it runs 09:00 to 17:00 only.
void payload_filter(qib *b, uint32_t id, uint8_t flags, bool office_hours);

// An HTTP exchange's image (filter set 1, one payload filter `filter_id`
// logging drops): on the request side "GET " opens a region of type 2 and
// " HTTP" closes it, so the URI goes to the uri region handler, where the
// "uri" automaton (tag 2) drops on "/admin/secret" (note "uri literal")
// however the request spells it; on the response side the end of the
// header ("\r\n\r\n") closes an empty region, so the header goes on as it
// is, and inserts a gzip zed module with a scan module above it, which
// drops on "secret" in the inflated body (note "body literal").
void http_stream_image(qib *b, uint32_t filter_id);

// The image `fill` builds, read into an aligned copy.
struct Image
{
    std::vector<uint8_t> built;
    uint8_t *img = nullptr, *fs = nullptr;
    explicit Image(const std::function<void(qib *)> &fill);
    ~Image();
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
};

// What a stream did: every packet's status, the output, the log records.
struct Result
{
    std::vector<int> status;
    std::string out;
    std::vector<std::tuple<int, uint32_t, uint64_t, std::string>> log;
    bool operator==(const Result &o) const { return std::tie(status, out, log) == std::tie(o.status, o.out, o.log); }
};
std::ostream &operator<<(std::ostream &os, const Result &r);

// One packet of a connection: its direction and bytes.
struct Packet
{
    bool fwd;
    std::string data;
};

// One connection of set 1: the packets in order, each cut into chunks of
// at most `most` bytes (0: whole), until a packet is dropped (inspection
// stops there, as connection tracking does).
Result run(uint8_t *fs, const std::vector<Packet> &packets, uint32_t now, std::mt19937 *rng = nullptr, size_t most = 0);
// The packets of one direction.
Result run(uint8_t *fs, bool fwd, const std::vector<std::string> &packets, uint32_t now, std::mt19937 *rng = nullptr,
           size_t most = 0);

} // namespace qvxtest

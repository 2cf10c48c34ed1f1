// Connection types and dynamic rules under test, on the connection tracking
// fixture (a domain with a hand-made image, frames from the frame builder
// through the real packet hook, a virtual clock, memory and assertion
// checks): filter set records built here with the lookup built from them,
// queries, and a probe that runs on the parsed packet in place of the
// firewall rules stage.
#ifndef CTYPES_FIXTURE_H
#define CTYPES_FIXTURE_H

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "ct_fixture.h"
#include "ctypes.h"
#include "ulk/harness.h"

namespace cty {

// One connection type record (layout in qvx_image.h).
struct Rec {
    uint32_t lo = 0, hi = 0;
    uint8_t flags = QVX_CTF_TCP;
    uint32_t set = 1;  // internal connection type id
    uint32_t ifmask = 0xFFFFFFFFu;
    uint32_t addr = 0;  // specific IPv4 address, host order
    uint32_t ssl = 0;   // SSL configuration id
    uint16_t icmp = 0;  // ICMP type, with QVX_CTF_ICMPTYPE
};

// TCP or UDP record of set id over [lo, hi]; flags as given.
Rec ports(uint32_t lo, uint32_t hi, uint32_t set, uint8_t flags = QVX_CTF_TCP);

// A filter set record holding connection type records and dynamic port
// pairs {virtual port id, port number}, and the lookup built from it
// (freed when it goes).
class Fset {
public:
    explicit Fset(std::vector<Rec> recs = {}, std::vector<std::pair<uint32_t, uint32_t>> dyn = {});
    ~Fset() { clear(); }
    Fset(const Fset &) = delete;
    Fset &operator=(const Fset &) = delete;

    void build() { ctypes_build(fs_.data()); }
    void clear() { ctypes_cleanup(fs_.data()); }
    void *get() { return fs_.data(); }
    bool has_lookup() const { return qvx_get_ptr(fs_.data(), QVX_FS_RUNTIME) != nullptr; }

private:
    std::vector<uint8_t> fs_, recs_;
    std::vector<uint32_t> dyn_;
};

// A filled classification record: protocol, direction, destination port,
// virtual port id and destination address.
qvx_conndesc query(uint32_t dport, uint16_t proto = 6, bool incoming = false, uint32_t vport = 0,
                   uint32_t daddr = 0x0A000002);
// The ids of a classification that found n: the first n entries.
std::vector<int> ids(const qvx_conndesc &q, int n);
// ctypes_recompute on interface ifid; its ids.
std::vector<int> classify(Fset &f, qvx_conndesc &q, uint32_t ifid = 1);

class Ctypes : public ct::ConnTrack {
protected:
    void SetUp() override;

    // Sends p through the hook; fn runs on the parsed packet as its rules
    // stage (the stateful stage only passes it), or after the firewall
    // rules as its stateful stage.
    enum class At { rules, stateful };
    void probe(const ct::Pkt &p, const std::function<void(core_pkt *)> &fn, At at = At::rules);
};

}  // namespace cty

#endif

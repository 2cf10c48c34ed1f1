// The segment tracker under test: connection tracking's fixture (a domain
// with a hand-made image, frames through the real packet hook) with the
// real tracker in its glue table, one connection type for every SYN, and
// a recording stand-in for the payload engine: what each direction's
// stream handed to the engine, and a literal that makes it refuse.
#ifndef SLIM_FIXTURE_H
#define SLIM_FIXTURE_H

#include <string>

#include "ct_fixture.h"
#include "slim.h"

namespace slimtest {

using ct::Dir;
using ct::IN;
using ct::OUT;

constexpr uint8_t kAck = fb::kTcpAck, kPshAck = fb::kTcpPsh | fb::kTcpAck;

// The name of a direction's stream in test traces.
inline const char *side(Dir d) { return d == IN ? "input" : "output"; }

// The recording engine.
struct Engine {
    std::string seen[2];      // by Dir: bytes handed to the engine, in order
    int calls[3] = {0, 0, 0}; // packet, packet with a skip, buffer
    std::string refuse;       // a call whose bytes hold this fails (-1)
    int refused_kind = -1;    // the kind of call that failed
};
Engine &engine();

class Slim : public ct::ConnTrack {
protected:
    void SetUp() override;
    void TearDown() override;

    // The next connection: local port `port` and a fresh recording engine
    // (open() starts it).
    void fresh(uint16_t port)
    {
        lport_ = port;
        engine() = Engine{};
    }
    // Opens the connection (outgoing SYN, SYN-ACK, ACK) with the given
    // initial sequence numbers; the tracker exists after the SYN.
    void open(uint32_t isn_out = 1000, uint32_t isn_in = 5000);
    // A segment of direction d carrying `bytes` at stream offset `off`
    // (0 = the first byte after the SYN).
    ct::Seen seg(Dir d, uint32_t off, const std::string &bytes, uint8_t flags = kPshAck);
    // A segment without payload at stream offset off.
    ct::Seen bare(Dir d, uint32_t off, uint8_t flags, uint32_t ack = 0);
    // The sequence number of stream offset off of direction d.
    uint32_t seq_of(Dir d, uint32_t off) const { return (d == OUT ? isn_out_ : isn_in_) + 1 + off; }

    conntrack_conn *conn();
    qva_slim *tracker();

    ct_glue glue_{};
    uint32_t isn_out_ = 0, isn_in_ = 0;
    uint16_t lport_ = 40000;  // the connection's local port
    ct::Pkt syn_;
};

}  // namespace slimtest

#endif

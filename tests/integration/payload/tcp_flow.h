// Frames of one TCP connection between a client (10.0.0.1, MAC kMacA) and a
// server (10.0.0.2, MAC kMacB) for captures: the handshake, data segments at
// any stream offset (so a test can send them out of order), and the
// acknowledgements. The server's MAC is the replayed interface's, so its
// frames go out and the client's come in.
#pragma once

#include <cstdint>
#include <string>

#include "framebuilder.h"

namespace pltest {

class TcpFlow
{
public:
    explicit TcpFlow(uint16_t client_port = 40000, uint16_t server_port = 80) : cport_(client_port), sport_(server_port)
    {}

    fb::Bytes syn() const;
    fb::Bytes syn_ack() const;
    fb::Bytes ack() const;
    // `data` at stream offset `at` of the client's (request) or the
    // server's (response) direction, with PSH|ACK.
    fb::Bytes request(size_t at, const std::string &data) const { return segment(true, at, data); }
    fb::Bytes response(size_t at, const std::string &data) const { return segment(false, at, data); }

private:
    fb::Bytes segment(bool from_client, size_t at, const std::string &data) const;
    fb::Bytes frame(bool from_client, uint32_t seq, uint32_t ack, uint8_t flags, const std::string &data) const;

    static constexpr uint32_t kClientIsn = 1000, kServerIsn = 5000;
    uint16_t cport_, sport_;
};

} // namespace pltest

#include "tcp_flow.h"

namespace pltest {

fb::Bytes TcpFlow::frame(bool from_client, uint32_t seq, uint32_t ack, uint8_t flags, const std::string &data) const
{
    fb::Ip4 ip;
    if (!from_client)
        std::swap(ip.src, ip.dst);
    fb::Bytes payload(data.begin(), data.end());
    uint16_t src = from_client ? cport_ : sport_, dst = from_client ? sport_ : cport_;
    return fb::cat({from_client ? fb::eth(fb::kMacB, fb::kMacA, 0x0800) : fb::eth(fb::kMacA, fb::kMacB, 0x0800),
                    fb::ipv4(ip, fb::tcp(src, dst, seq, ack, flags, {}, payload, &ip))});
}

fb::Bytes TcpFlow::syn() const
{
    return frame(true, kClientIsn, 0, fb::kTcpSyn, "");
}

fb::Bytes TcpFlow::syn_ack() const
{
    return frame(false, kServerIsn, kClientIsn + 1, fb::kTcpSyn | fb::kTcpAck, "");
}

fb::Bytes TcpFlow::ack() const
{
    return frame(true, kClientIsn + 1, kServerIsn + 1, fb::kTcpAck, "");
}

fb::Bytes TcpFlow::segment(bool from_client, size_t at, const std::string &data) const
{
    uint32_t seq = (from_client ? kClientIsn : kServerIsn) + 1 + static_cast<uint32_t>(at);
    uint32_t ack = (from_client ? kServerIsn : kClientIsn) + 1;
    return frame(from_client, seq, ack, fb::kTcpPsh | fb::kTcpAck, data);
}

} // namespace pltest

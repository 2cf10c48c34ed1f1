// The component "mod:coordinated" (its start ran with the module load of
// the fixture): its packet hooks pass the packets the dispatcher parsed.
#include "packet_fixture.h"

extern "C" {
#include "coordinated/coord.h"
}

namespace {

class Coordinated : public PacketDriver
{};

TEST_F(Coordinated, HooksPassEveryPacket)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    std::vector<int> verdicts;
    stage_rec().on_rules = [&](core_pkt *p) {
        verdicts.push_back(coordinated_packet_hook_v4(p));
        verdicts.push_back(coordinated_packet_hook_v6(p));
    };
    deliver(0, fb::eth_ip4_udp({1, 2, 3}, 5353, 53));
    deliver(1, fb::eth_ip4_tcp({1, 2}));
    EXPECT_EQ(verdicts, std::vector<int>(4, 0));
}

} // namespace

// The test feed: frames handed to the packet hook of the user-space kernel
// layer as block chains split where a test says, with or without room for
// the link header in front of the IP header; the verdicts and every frame
// the layer sends on are captured per interface and direction.
#ifndef QVA_FEED_H
#define QVA_FEED_H

#include <mutex>
#include <vector>

#include "framebuilder.h"
#include "ulk/neti.h"

namespace fb {

struct ChainOpts {
    size_t link_len = 14;           // bytes of the frame in front of the IP header
    bool room = true;               // the link header lies in the buffer in front
    std::vector<size_t> splits;     // cut points, as offsets from the IP header
    bool nondata_between = false;   // an M_PROTO block after each data block but the last
};

struct Chain {
    mblk_t *mp = nullptr;  // first block: its read pointer is the IP header
    uint8_t *ip = nullptr;
};
// The caller frees the chain (freemsg).
Chain make_chain(const Bytes &frame, const ChainOpts &o = {});
// The link header (when room) and the data blocks of a chain, as one frame.
Bytes chain_bytes(const mblk_t *mp, size_t link_len);

class Feed {
public:
    Feed();
    ~Feed();
    phy_if_t add_if(const char *name, uint32_t mtu, const Mac &mac);
    // 0 passed, 1 dropped; the message is freed either way. The passed frame
    // (as the hook left it) is in last_frame.
    int deliver(phy_if_t ifp, int dir, const Bytes &frame, const ChainOpts &o = {});

    struct Sent {
        phy_if_t ifp;
        int dest;      // ULK_NET_TO_HOST / ULK_NET_TO_WIRE
        int injected;
        Bytes frame;
    };
    std::vector<Sent> sent();
    void clear_sent();
    Bytes last_frame;

private:
    static void sink(void *arg, phy_if_t ifp, enum ulk_net_dest dest, int injected,
                     const uint8_t *frame, size_t len);
    std::mutex lock_;
    std::vector<Sent> sent_;  // [lock_]
};

}  // namespace fb

#endif

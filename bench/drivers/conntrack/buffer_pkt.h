// A platform packet over one byte buffer (from the IP header on), handed
// to the packet's iterator in one chunk; only the reading operations are
// set. The benches change the bytes and point a parsed packet at `base`.
#pragma once

#include <cstdint>
#include <vector>

#include "zr_errors.h"
#include "zr_pkt.h"

namespace bench {

struct BufferPkt {
    zr_pkt base{};  // first: the packet sees a zr_pkt
    std::vector<uint8_t> bytes;
    int done = 0;

    explicit BufferPkt(size_t len = 0, uint8_t fill = 'x') : bytes(len, fill)
    {
        base.ops.read_start = start;
        base.ops.read = read;
        base.ops.read_end = end;
    }

private:
    static int start(zr_pkt *p)
    {
        reinterpret_cast<BufferPkt *>(p)->done = 0;
        return 0;
    }
    static int read(zr_pkt *p, const uint8_t **data, uint32_t *len)
    {
        auto *b = reinterpret_cast<BufferPkt *>(p);
        if (b->done)
            return ZR_ERR_ITER_DONE;
        *data = b->bytes.data();
        *len = static_cast<uint32_t>(b->bytes.size());
        b->done = 1;
        return 0;
    }
    static void end(zr_pkt *) {}
};

}  // namespace bench

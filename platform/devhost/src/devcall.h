// One device call against the module loaded in this process: the buffers
// are placed in registered caller memory (below 4 GiB for a 32-bit caller)
// and the character entry points are called, so the driver's own block and
// buffer copies run as for a real caller.
#ifndef QVA_DEVCALL_H
#define QVA_DEVCALL_H

#include <cstdint>
#include <vector>

#include "ulk/harness.h"

namespace qvadev {

struct IoctlCall {
    uint32_t code = 0;
    uint32_t model = 0; // 0 or 0x00100000
    bool has_in = false;
    bool has_out = false;
    const uint8_t *in = nullptr;
    uint32_t in_len = 0;
    uint32_t out_cap = 0;
    // The caller's output buffer as it stands (out_cap bytes): the driver
    // finds it there and leaves what it does not write. Null: zeros.
    const uint8_t *out_init = nullptr;
};

struct IoctlAnswer {
    int rc = 0;
    uint32_t out_len = 0;     // the block's out_len after the call
    // The whole output buffer after a successful call; empty after a failed
    // one, whose caller memory stays as it was.
    std::vector<uint8_t> out;
};

int call_open(unsigned minor, int flags, const cred_t &cred, ulk_dev_handle **h);
IoctlAnswer call_ioctl(ulk_dev_handle *h, const IoctlCall &c);
int call_read(ulk_dev_handle *h, uint32_t len, std::vector<uint8_t> *data);
int call_close(ulk_dev_handle *h);

}  // namespace qvadev

#endif

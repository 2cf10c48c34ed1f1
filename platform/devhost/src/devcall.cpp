// Device calls against the loaded module (see devcall.h).
#include "devcall.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qva_devwire.h"

namespace qvadev {

namespace {

// Caller memory of one call: plain heap memory, or memory below 4 GiB for a
// 32-bit caller. Registered as the calling thread's user memory while alive.
class UserBuf {
public:
    UserBuf(size_t len, bool low) : len_(len ? len : 1), low_(low)
    {
        p_ = low ? static_cast<uint8_t *>(ulk_umem_alloc32(len_))
                 : static_cast<uint8_t *>(calloc(1, len_));
        if (p_)
            ulk_umem_register(p_, len);
    }
    ~UserBuf()
    {
        if (!p_)
            return;
        ulk_umem_unregister(p_);
        if (low_)
            ulk_umem_free32(p_, len_);
        else
            free(p_);
    }
    UserBuf(const UserBuf &) = delete;
    UserBuf &operator=(const UserBuf &) = delete;
    uint8_t *get() const { return p_; }

private:
    uint8_t *p_ = nullptr;
    size_t len_;
    bool low_;
};

}  // namespace

int call_open(unsigned minor, int flags, const cred_t &cred, ulk_dev_handle **h)
{
    cred_t c = cred;
    return ulk_dev_open(minor, flags, OTYP_CHR, &c, h);
}

IoctlAnswer call_ioctl(ulk_dev_handle *h, const IoctlCall &c)
{
    IoctlAnswer a;
    bool m32 = c.model == QVA_WIRE_MODEL_ILP32;
    UserBuf in(c.has_in ? c.in_len : 0, m32);
    UserBuf out(c.has_out ? c.out_cap : 0, m32);
    // The block is registered at its caller's size, so that a driver reading
    // a 32-bit caller's 16-byte block as a 24-byte one faults.
    UserBuf block(m32 ? 16 : 24, m32);
    if (!in.get() || !out.get() || !block.get()) {
        a.rc = ENOMEM;
        return a;
    }
    if (c.has_in && c.in_len)
        memcpy(in.get(), c.in, c.in_len);
    if (c.has_out && c.out_cap && c.out_init)
        memcpy(out.get(), c.out_init, c.out_cap);
    uint64_t in_addr = c.has_in ? reinterpret_cast<uintptr_t>(in.get()) : 0;
    uint64_t out_addr = c.has_out ? reinterpret_cast<uintptr_t>(out.get()) : 0;
    uint32_t words[6];
    size_t out_len_at;
    if (m32) {
        words[0] = static_cast<uint32_t>(in_addr);
        words[1] = static_cast<uint32_t>(out_addr);
        words[2] = c.in_len;
        words[3] = c.out_cap;
        memcpy(block.get(), words, 16);
        out_len_at = 12;
    } else {
        memcpy(block.get(), &in_addr, 8);
        memcpy(block.get() + 8, &out_addr, 8);
        memcpy(block.get() + 16, &c.in_len, 4);
        memcpy(block.get() + 20, &c.out_cap, 4);
        out_len_at = 20;
    }
    int mode = FREAD | FWRITE | (m32 ? DATAMODEL_ILP32 : DATAMODEL_LP64);
    a.rc = ulk_dev_ioctl(h, static_cast<int>(c.code), reinterpret_cast<intptr_t>(block.get()),
                         mode, nullptr);
    memcpy(&a.out_len, block.get() + out_len_at, 4);
    if (c.has_out && a.rc == 0)
        a.out.assign(out.get(), out.get() + c.out_cap);
    return a;
}

int call_read(ulk_dev_handle *h, uint32_t len, std::vector<uint8_t> *data)
{
    data->assign(len, 0);
    size_t got = 0;
    int rc = ulk_dev_read(h, data->data(), len, &got);
    data->resize(rc == 0 ? got : 0);
    return rc;
}

int call_close(ulk_dev_handle *h)
{
    return ulk_dev_close(h);
}

}  // namespace qvadev

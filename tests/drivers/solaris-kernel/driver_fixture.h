// Loads the driver module for a test and offers ioctl and read helpers over
// the user-space kernel layer.
#ifndef DRIVER_FIXTURE_H
#define DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console_log.h"
#include "qva_sol.h"
#include "ulk/kernel.h"
#include "ulk/harness.h"

// Test names from a case's description.
template <class Info>
std::string case_name(const Info &info)
{
    std::string s = info.param.what;
    for (char &ch : s)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

struct IoctlResult {
    int rc;
    uint32_t out_len; // the block's out_len after the call
};

// Issues one ioctl through an open handle with a 64-bit or 32-bit request
// block; in/out may be null. All buffers are registered as user memory for
// the call only.
inline IoctlResult issue_ioctl(ulk_dev_handle *h, uint32_t code, const void *in, uint32_t in_len,
                               void *out, uint32_t out_space, bool model32 = false)
{
    IoctlResult r{};
    if (in)
        ulk_umem_register(in, in_len);
    if (out)
        ulk_umem_register(out, out_space);
    if (model32) {
        auto *blk = static_cast<qva_ioctl_req32_s *>(ulk_umem_alloc32(sizeof(qva_ioctl_req32_s)));
        EXPECT_NE(blk, nullptr);
        blk->in = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(in));
        blk->out = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out));
        blk->in_len = in_len;
        blk->out_len = out_space;
        ulk_umem_register(blk, sizeof *blk);
        r.rc = ulk_dev_ioctl(h, static_cast<int>(code), reinterpret_cast<intptr_t>(blk),
                             FREAD | FWRITE | DATAMODEL_ILP32, nullptr);
        r.out_len = blk->out_len;
        ulk_umem_unregister(blk);
        ulk_umem_free32(blk, sizeof *blk);
    } else {
        qva_ioctl_req_s blk{reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out),
                            in_len, out_space};
        ulk_umem_register(&blk, sizeof blk);
        r.rc = ulk_dev_ioctl(h, static_cast<int>(code), reinterpret_cast<intptr_t>(&blk),
                             FREAD | FWRITE | DATAMODEL_LP64, nullptr);
        r.out_len = blk.out_len;
        ulk_umem_unregister(&blk);
    }
    if (in)
        ulk_umem_unregister(in);
    if (out)
        ulk_umem_unregister(out);
    return r;
}

// A loaded module with minor 0 open; the log is captured.
class LoadedDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        ulk_log_capture_clear();
        live_before_ = ulk_kmem_live();
        ASSERT_EQ(ulk_module_load(&qva_module), 0) << take_log();
        cred_t self = ulk_cred_self();
        ASSERT_EQ(ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &h_), 0);
        take_log();
    }
    void TearDown() override
    {
        if (h_) {
            EXPECT_EQ(ulk_dev_close(h_), 0);
        }
        EXPECT_EQ(ulk_module_unload(&qva_module), 0);
        EXPECT_EQ(ulk_kmem_live(), live_before_) << "driver memory left after unload";
        ulk_fault_reset();
        ulk_umem_clear();
        ulk_log_set_target(ULK_LOG_STDERR);
    }
    ulk_dev_handle *h_ = nullptr;
    size_t live_before_ = 0;
};

#endif

// The driver module loaded on one interface ("e1000g0") with its device
// open, as the packet benchmarks run it; `load` hands it an image.
#pragma once

#include <cstdint>
#include <cstdio>

#include "feed.h"
#include "qva_sol.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"

#include "qvx_imagebuilder.h"

struct BenchDriver
{
    ulk_dev_handle *h = nullptr;
    phy_if_t ifp = 0;

    BenchDriver()
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        ulk_net_reset();
        ifp = ulk_net_add_if("e1000g0", 1500, fb::kMacB.data(), 6);
        ulk_module_load(&qva_module);
        cred_t self = ulk_cred_self();
        ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &h);
    }
    ~BenchDriver()
    {
        ulk_dev_close(h);
        ulk_module_unload(&qva_module);
        ulk_net_reset();
        ulk_log_capture_clear();
    }
    BenchDriver(const BenchDriver &) = delete;
    BenchDriver &operator=(const BenchDriver &) = delete;

    // Builds the image `b` describes, loads it through the device and frees
    // the builder; a failed load is said on stderr (the numbers that follow
    // would not measure the image).
    int load(qib *b)
    {
        uint8_t *img = nullptr;
        size_t len = 0;
        qib_build(b, &img, &len);
        ulk_umem_register(img, len);
        qva_ioctl_req_s blk{reinterpret_cast<uintptr_t>(img), 0, static_cast<uint32_t>(len), 0};
        ulk_umem_register(&blk, sizeof blk);
        int rc = ulk_dev_ioctl(h, 0x0100E800, reinterpret_cast<intptr_t>(&blk), FREAD | FWRITE | DATAMODEL_LP64,
                               nullptr);
        if (rc != 0)
            fprintf(stderr, "image load failed: %d\n", rc);
        ulk_umem_clear();
        qib_image_free(img);
        qib_free(b);
        return rc;
    }
};

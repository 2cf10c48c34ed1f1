// A builder's finished image as an owned byte vector, for the C++ tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qvx_imagebuilder.h"

namespace qva::test {

// A fresh builder filled by `fill` (may be empty), built with qib_build and
// freed: the image, or an empty vector when the build fails.
inline std::vector<uint8_t> BuildImage(const std::function<void(qib *)> &fill)
{
    qib *b = qib_new();
    if (b == nullptr)
        return {};
    if (fill)
        fill(b);
    uint8_t *img = nullptr;
    size_t len = 0;
    std::vector<uint8_t> v;
    if (qib_build(b, &img, &len) == 0)
        v.assign(img, img + len);
    qib_image_free(img);
    qib_free(b);
    return v;
}

} // namespace qva::test

// The texts of the library's results: the driver's codes take the driver's
// texts, system errors the system's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "qvi.h"

namespace {

TEST(QviErrorText, EachKindOfResultHasItsText)
{
    const struct {
        int rc;
        const char *text;
    } cases[] = {
        {0, "success"},
        {ZR_ERR_UNKNOWN, "unknown error"},
        {ZR_ERR_INVAL, "invalid argument"},
        {ZR_ERR_NO_CONFIG, "no configuration"},
        {ZR_ERR_TUNNEL_DEPTH, "too many nested tunnels"},
        {ZR_ERR_LAST, "???"},
        {ZR_ERR_LAST - 1, "unknown error"},
        {-28, "unknown error"},
        {-1, "unknown error"},
        {QVI_ERR_NO_HANDLE, "no driver handle"},
        {ENOENT, strerror(ENOENT)},
        {EPROTO, strerror(EPROTO)},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(qvi_error_text(c.rc), c.text) << c.rc;
}

} // namespace

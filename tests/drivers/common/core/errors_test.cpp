// The driver's result codes and their texts.
#include <gtest/gtest.h>

#include <cstring>

#include "zr_errors.h"

namespace {

TEST(zr_errors, TextsByCode)
{
    struct {
        int code;
        const char *text;
    } cases[] = {
        {-10000, "unknown error"},
        {-10001, "failed allocation"},
        {-10002, "insufficient buffer space"},
        {-10003, "invalid argument"},
        {-10008, "interrupted"},
        {-10010, "user memory access fault"},
        {-10013, "resource not available"},
        {-10017, "no configuration"},
        {-10019, "log queue full"},
        {-10032, "zr_pkt failed self test"},
        {-10038, "too many nested tunnels"},
        {-10039, "???"},
        {-10040, "unknown error"},
        {0, "unknown error"},
        {5, "unknown error"},
        {-1, "unknown error"},
        {-2147483647 - 1, "unknown error"},
        {2147483647, "unknown error"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(zr_error_string(c.code), c.text) << c.code;
}

TEST(zr_errors, TableHasFortyEntriesInCodeOrder)
{
    EXPECT_EQ(ZR_ERROR_STRINGS_COUNT, 40);
    EXPECT_STREQ(zr_error_strings[0], "unknown error");
    EXPECT_STREQ(zr_error_strings[39], "???");
    EXPECT_EQ(ZR_ERR_TUNNEL_DEPTH, -10038);
    EXPECT_EQ(ZR_ERR_INTR, -10008);
    EXPECT_EQ(ZR_ERR_UNAVAIL, -10013);
    for (int i = 0; i < 40; i++)
        EXPECT_GT(strlen(zr_error_strings[i]), 0u) << i;
}

}  // namespace

// zr_ byte and string primitives and the copy rule for caller buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "ulk/harness.h"
#include "zr_os.h"

namespace {

TEST(zr_string, CopyBoundsByMaxAndDestination)
{
    struct {
        const char *src;
        size_t dst_size, max;
        int rc;
        const char *want;
    } cases[] = {
        {"0123456789", 10, 100, -10002, nullptr}, // 10 chars do not fit 10 bytes with the NUL
        {"0123456789", 11, 100, 0, "0123456789"},
        {"0123456789", 10, 5, 0, "0123"},         // max - 1 characters
        {"abc", 4, 0, 0, ""},                     // max 0 copies nothing
        {"abc", 0, 0, -10002, nullptr},           // not even the NUL fits
        {"", 1, 10, 0, ""},
    };
    for (const auto &c : cases) {
        char dst[32];
        memset(dst, 'x', sizeof dst);
        EXPECT_EQ(zr_string_copy(dst, c.dst_size, c.src, c.max), c.rc) << c.src << " " << c.max;
        if (c.want) {
            EXPECT_STREQ(dst, c.want);
        }
    }
}

TEST(zr_string, LengthCompareAndBytes)
{
    EXPECT_EQ(zr_string_length("hello", 3), 3u);
    EXPECT_EQ(zr_string_length("hi", 30), 2u);
    EXPECT_EQ(zr_string_compare("net.tcp", "net.udp", 4), 0);
    EXPECT_NE(zr_string_compare("net.tcp", "net.udp", 5), 0);
    uint8_t b[4];
    zr_memset(b, 0x1AB, sizeof b); // low 8 bits only
    EXPECT_EQ(b[3], 0xAB);
    EXPECT_EQ(zr_memchr(b, 0xAB, 4), b);
    char s[8];
    EXPECT_EQ(zr_snprintf(s, sizeof s, "%d-%s", 42, "abcdefgh"), 11);
    EXPECT_STREQ(s, "42-abcd");
}

TEST(zr_copy, ModesFollowTheCopyRule)
{
    char user[8] = "user";
    char kern[8] = "kern";
    ulk_umem_register(user, sizeof user);
    EXPECT_EQ(zr_copy_mode(kern, user, 5, ZR_COPY_IN), 0);
    EXPECT_STREQ(kern, "user");
    strcpy(kern, "back");
    EXPECT_EQ(zr_copy_mode(user, kern, 5, ZR_COPY_OUT), 0);
    EXPECT_STREQ(user, "back");
    EXPECT_EQ(zr_copy_mode(user, kern, 9, ZR_COPY_OUT), -10010); // past the caller's buffer
    EXPECT_EQ(zr_copy_mode(kern, user + 4, 5, ZR_COPY_IN), -10010);
    EXPECT_EQ(zr_copy_mode(kern, user, 4, 3), -10003);
    EXPECT_EQ(zr_copy_mode(kern, user, 4, -1), -10003);
    ulk_umem_unregister(user);
    EXPECT_EQ(zr_copy_mode(kern, user, 4, ZR_COPY_IN), -10010); // no longer the caller's
    EXPECT_EQ(zr_copy_mode(kern, user, 4, ZR_COPY_KERNEL), 0);
}

}  // namespace

// The key request ring on its own: 99 waiting requests fill it, reads hand
// out whole records only, the data ring wraps once the reader has moved on,
// and a handshake that finds the ring full ends with -311.
#include "ssl_fixture.h"

#include <cstring>

#include "ulk/harness.h"

extern "C" {
#include "zr_errors.h"
}

namespace {

using sslfix::Bytes;

uint32_t le32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class SslRing : public sslfix::SslDriverTest
{
protected:
    static int add(uint32_t len, uint8_t tag)
    {
        uint8_t rec[80] = {};
        rec[4] = tag;
        Bytes data(len, tag);
        return zr_ssl_add(rec, data.data(), len);
    }
    static int get(size_t space, Bytes *out)
    {
        out->assign(space, 0);
        uint32_t copied = 0;
        int rc = zr_ssl_get(out->data(), static_cast<uint32_t>(space), &copied, 0);
        out->resize(copied);
        return rc;
    }
};

TEST_F(SslRing, NinetyNineRequestsFillIt)
{
    for (int i = 0; i < 99; i++)
        ASSERT_EQ(0, add(10, static_cast<uint8_t>(i)));
    EXPECT_EQ(ZR_ERR_LOG_FULL, add(10, 99));
    Bytes out;
    ASSERT_EQ(0, get(90, &out));
    EXPECT_EQ(0, add(10, 99)); // one read makes room for one
}

TEST_F(SslRing, ReadsHandOutWholeRecordsOnly)
{
    Bytes out;
    EXPECT_EQ(ZR_ERR_UNAVAIL, get(4096, &out));
    EXPECT_EQ(ZR_ERR_NOSPACE, get(79, &out));
    ASSERT_EQ(0, add(100, 1));
    ASSERT_EQ(0, add(100, 2));
    EXPECT_EQ(ZR_ERR_NOSPACE, get(179, &out)); // the request stays queued
    ASSERT_EQ(0, get(180, &out));              // exactly one record
    ASSERT_EQ(180u, out.size());
    EXPECT_EQ(100u, le32(out.data()));
    EXPECT_EQ(1, out[4]);
    EXPECT_EQ(Bytes(100, 1), Bytes(out.begin() + 80, out.end()));
    ASSERT_EQ(0, get(4096, &out));
    EXPECT_EQ(180u, out.size());
    EXPECT_EQ(2, out[4]);
    EXPECT_EQ(ZR_ERR_NOSPACE, add(2049, 3));
}

TEST_F(SslRing, ACopyFaultStopsTheReadAndKeepsTheRequest)
{
    ASSERT_EQ(0, add(100, 1));
    ASSERT_EQ(0, add(100, 2));
    Bytes user(360);
    ulk_umem_register(user.data(), 180); // room for the first record only
    uint32_t copied = 0;
    EXPECT_EQ(0, zr_ssl_get(user.data(), 360, &copied, ZR_COPY_OUT));
    EXPECT_EQ(180u, copied) << "the records copied before the fault";
    EXPECT_EQ(ZR_ERR_FAULT, zr_ssl_get(user.data() + 180, 180, &copied, ZR_COPY_OUT));
    ulk_umem_clear();
    Bytes out;
    ASSERT_EQ(0, get(4096, &out));
    EXPECT_EQ(2, out[4]) << "the request that met the fault is still queued";
}

TEST_F(SslRing, DataWrapsToTheStartOnceTheReaderHasMovedOn)
{
    int n = 0;
    while (add(2048, static_cast<uint8_t>(n)) == 0)
        n++;
    EXPECT_EQ(32, n); // 32 x 2048 bytes fill the 64 KiB
    Bytes out;
    ASSERT_EQ(0, get(80 + 2048, &out));
    ASSERT_EQ(0, add(2000, 0xAA)); // before the reader's position
    for (int i = 1; i < n; i++)
        ASSERT_EQ(0, get(80 + 2048, &out));
    ASSERT_EQ(0, get(80 + 2048, &out));
    EXPECT_EQ(0u, le32(out.data() + 72));
    EXPECT_EQ(Bytes(2000, 0xAA), Bytes(out.begin() + 80, out.end()));
}

TEST_F(SslRing, AHandshakeFindingTheRingFullIsNotDecrypted)
{
    for (int i = 0; i < 99; i++)
        ASSERT_EQ(0, add(10, 0));
    tlspeer::Options o;
    std::vector<tlspeer::Flight> wire;
    ASSERT_TRUE(tlspeer::run(o, Bytes(10, 1), Bytes(10, 2), &wire));
    sslfix::Result r = feed(wire, 1460, sslfix::Answer::None);
    EXPECT_EQ(-311, r.error);
}

} // namespace

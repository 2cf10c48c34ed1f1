// The hold of a connection that waits for its key, on the real connection
// table: its packets are dropped and the first one kept, the answer (found
// by the connection key) installs the result under the connection's lock,
// clears the hold and takes the kept packet for the replay.
#include "ct_fixture.h"

#include <cstring>

extern "C" {
#include "core_inject.h"
#include "ssl/ssl_int.h"
}

namespace {

using namespace ct;

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck;

class SslHold : public ConnTrack
{
protected:
    void SetUp() override
    {
        ConnTrack::SetUp();
        glue_ = *conntrack_glue;
        glue_.ssl_init = ssl_init_connection;
        glue_.ssl_exit = ssl_exit_connection;
        glue_.ssl_packet_on_busy = zr_ssl_packet_on_busy;
        conntrack_set_glue(&glue_);
        ssl_session_set_limits(1, 2500, 86400);
        ASSERT_EQ(0, ssl_init_request());
        ASSERT_EQ(0, ssl_init_session());
        glue().ctypes = 1;
        glue().ssl_key = 7;
        send(tcp_pkt(OUT, S, 100, 0));
        send(tcp_pkt(IN, S | A, 900, 101));
        send(tcp_pkt(OUT, A, 101, 901));
        c_ = find(tcp_pkt(OUT, A, 101, 901));
        ASSERT_NE(nullptr, c_);
        s_ = static_cast<ssl_ctx *>(tcp(c_)->tcd_payload->cs_ssl);
        ASSERT_NE(nullptr, s_);
    }
    void TearDown() override
    {
        ssl_exit_session();
        ssl_exit_request();
        ssl_session_set_limits(0, 0, 0);
        ConnTrack::TearDown();
    }
    // The context waits for its key, as after a ClientKeyExchange.
    void Wait()
    {
        s_->request_state = 1;
        s_->dir[SSL_FROM_CLIENT].version[0] = 3;
        s_->dir[SSL_FROM_CLIENT].version[1] = 3;
        __atomic_or_fetch(&c_->ctc_flags, CT_CONN_SSL_BUSY, __ATOMIC_RELAXED);
    }
    std::vector<uint8_t> Answer(uint32_t len)
    {
        std::vector<uint8_t> a(72 + len, 0);
        std::memcpy(a.data(), &len, 4);
        a[8] = 1;
        std::memcpy(a.data() + 16, s_->conn_key, SSL_CONN_KEY_SIZE);
        return a;
    }
    bool Busy() const { return (c_->ctc_flags & CT_CONN_SSL_BUSY) != 0; }

    ct_glue glue_{};
    conntrack_conn *c_ = nullptr;
    ssl_ctx *s_ = nullptr;
};

TEST_F(SslHold, PacketsAreDroppedAndTheFirstKept)
{
    Wait();
    Pkt first = tcp_pkt(IN, A, 901, 101, 10);
    EXPECT_EQ(1, send(first).verdict);
    EXPECT_EQ(1, send(tcp_pkt(OUT, A, 101, 911, 20)).verdict);
    ASSERT_NE(nullptr, s_->held);
    EXPECT_EQ(10u, s_->held->payload_len) << "the first packet is the one kept";
    EXPECT_EQ(0u, s_->held->flags & 1u) << "with its direction (incoming)";
    EXPECT_EQ(2u, stat(QVA_STAT_SSL_PACKET_ON_BUSY));
}

TEST_F(SslHold, AnEmptyAnswerFailsTheKeyAndReleasesTheConnection)
{
    Wait();
    send(tcp_pkt(IN, A, 901, 101, 10));
    std::vector<uint8_t> a = Answer(0);
    ssl_key_response(table(), a.data(), static_cast<uint32_t>(a.size()));
    EXPECT_FALSE(Busy());
    EXPECT_EQ(nullptr, s_->held) << "taken for the replay";
    EXPECT_EQ(-307, getError(s_));
    EXPECT_EQ(0, s_->request_state);
    EXPECT_EQ(1u, stat(QVA_STAT_SSL_KEY_EXCHANGES));
}

TEST_F(SslHold, ASecretLongerThanTheAnswerIsRefused)
{
    Wait();
    std::vector<uint8_t> a = Answer(48);
    a.resize(72 + 10); // says 48 bytes, carries 8
    ssl_key_response(table(), a.data(), static_cast<uint32_t>(a.size()));
    EXPECT_EQ(-307, getError(s_));
    EXPECT_FALSE(Busy());
}

TEST_F(SslHold, AnAnswerForAConnectionNotWaitingOnlyReleasesIt)
{
    __atomic_or_fetch(&c_->ctc_flags, CT_CONN_SSL_BUSY, __ATOMIC_RELAXED);
    std::vector<uint8_t> a = Answer(0);
    ssl_key_response(table(), a.data(), static_cast<uint32_t>(a.size()));
    EXPECT_FALSE(Busy());
    EXPECT_EQ(0, getError(s_));
    EXPECT_EQ(0u, stat(QVA_STAT_SSL_KEY_EXCHANGES));
}

TEST_F(SslHold, AnAnswerForAnUnknownConnectionChangesNothing)
{
    Wait();
    std::vector<uint8_t> a = Answer(0);
    a[16 + CTK_RPORT] ^= 1;
    ssl_key_response(table(), a.data(), static_cast<uint32_t>(a.size()));
    EXPECT_TRUE(Busy());
    EXPECT_EQ(0, getError(s_));
}

TEST_F(SslHold, AnUnansweredRequestIsCountedWhenItsConnectionGoes)
{
    Wait();
    uint64_t before = stat(QVA_STAT_SSL_KEY_DELETIONS);
    ssl_exit_connection(s_);
    tcp(c_)->tcd_payload->cs_ssl = nullptr;
    EXPECT_EQ(before + 1, stat(QVA_STAT_SSL_KEY_DELETIONS));
}

} // namespace

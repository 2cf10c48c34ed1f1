// Whole TLS connections of libssl through the SSL engine: each accepted
// version and suite, with and without Encrypt-then-MAC and Extended Master
// Secret, in whole flights and in segments that split records, MACs and
// padding; a session-id resumption from the cache; and the failures that
// end decryption, each with its code.
#include "ssl_fixture.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

#include "ulk/harness.h"

namespace {

using namespace sslfix;
using tlspeer::Bytes;
using tlspeer::Options;

const Bytes kRequest = tlspeer::pattern(20000, 1);
const Bytes kResponse = tlspeer::pattern(33333, 2);

struct SessionCase
{
    const char *name;
    int version;
    const char *ciphers;
    bool defaults; // Encrypt-then-MAC, Extended Master Secret and tickets on
};

void PrintTo(const SessionCase &c, std::ostream *os)
{
    *os << c.name;
}

class SslSessions : public SslDriverTest, public ::testing::WithParamInterface<SessionCase>
{
};

TEST_P(SslSessions, PlainTextOfBothDirectionsIsWhatWasSent)
{
    const SessionCase &c = GetParam();
    Options o;
    o.version = c.version;
    o.ciphers = c.ciphers;
    o.etm = o.ems = o.tickets = c.defaults;
    std::vector<tlspeer::Flight> wire;
    ASSERT_TRUE(tlspeer::run(o, kRequest, kResponse, &wire));

    for (size_t segment : {size_t(1) << 20, size_t(1460), size_t(7)}) {
        SCOPED_TRACE(segment);
        Result r = feed(wire, segment);
        EXPECT_EQ(0, r.error);
        EXPECT_EQ(0, r.last_rc);
        EXPECT_EQ(1, r.requests);
        EXPECT_TRUE(r.plain[SSL_FROM_CLIENT] == kRequest);
        EXPECT_TRUE(r.plain[SSL_FROM_SERVER] == kResponse);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, SslSessions,
    ::testing::Values(SessionCase{"tls12_aes128_defaults", TLS1_2_VERSION, "AES128-SHA", true},
                      SessionCase{"tls12_aes256_defaults", TLS1_2_VERSION, "AES256-SHA", true},
                      SessionCase{"tls12_aes128_plain", TLS1_2_VERSION, "AES128-SHA", false},
                      SessionCase{"tls12_aes256_plain", TLS1_2_VERSION, "AES256-SHA", false},
                      SessionCase{"tls11_aes256", TLS1_1_VERSION, "AES256-SHA", true},
                      SessionCase{"tls10_aes128", TLS1_VERSION, "AES128-SHA", true},
                      SessionCase{"tls10_aes128_plain", TLS1_VERSION, "AES128-SHA", false}),
    [](const ::testing::TestParamInfo<SessionCase> &i) { return std::string(i.param.name); });

using SslPipelining = SslDriverTest;

// Application data the client sends with its Finished reaches the engine
// too: the answer's run decrypts it, and it is handed out in the client's
// direction (here by the next call of that direction).
TEST_F(SslPipelining, DataBehindTheClientFinishedIsHandedOutAfterTheAnswer)
{
    Options o;
    std::vector<tlspeer::Flight> wire;
    ASSERT_TRUE(tlspeer::run(o, kRequest, kResponse, &wire));
    // the client's flights: hello, key exchange with Finished, its data
    std::vector<size_t> client;
    for (size_t i = 0; i < wire.size(); i++)
        if (!wire[i].from_server)
            client.push_back(i);
    ASSERT_GE(client.size(), 3u);
    Bytes &finished = wire[client[1]].data, &data = wire[client[2]].data;
    finished.insert(finished.end(), data.begin(), data.end());
    data.clear();

    Result r = feed(wire, size_t(1) << 20);
    EXPECT_EQ(0, r.error);
    EXPECT_TRUE(r.plain[SSL_FROM_CLIENT] == kRequest);
    EXPECT_TRUE(r.plain[SSL_FROM_SERVER] == kResponse);
}

// The plain text the answer's run decrypted is handed out by the next call
// of the client's direction even when that call fails for memory.
TEST_F(SslPipelining, PlainTextOfTheAnswerSurvivesAFailedCall)
{
    Options o;
    std::vector<tlspeer::Flight> wire;
    ASSERT_TRUE(tlspeer::run(o, kRequest, kResponse, &wire));
    std::vector<size_t> client;
    for (size_t i = 0; i < wire.size(); i++)
        if (!wire[i].from_server)
            client.push_back(i);
    ASSERT_GE(client.size(), 3u);
    // the data behind the Finished, its last bytes kept back
    Bytes &finished = wire[client[1]].data;
    finished.insert(finished.end(), wire[client[2]].data.begin(), wire[client[2]].data.end());
    const Bytes tail(finished.end() - 3, finished.end());
    finished.resize(finished.size() - 3);

    void *s = ssl_init_connection(1, nullptr, 1);
    ASSERT_NE(nullptr, s);
    Bytes plain;
    auto take = [&plain](ssl_outbuf *out) {
        while (out != nullptr) {
            ssl_outbuf *next = out->ob_next;
            plain.insert(plain.end(), out->ob_data, out->ob_data + out->ob_len);
            zr_free(out);
            out = next;
        }
    };
    for (size_t i = 0; i <= client[1]; i++) {
        ssl_outbuf *out = nullptr;
        int rc = ssl_Recv(s, wire[i].from_server, wire[i].data.data(),
                          static_cast<uint32_t>(wire[i].data.size()), &out);
        take(out);
        Bytes req;
        if (rc == SSL_ST_WAIT_KEY && read_request(&req)) {
            uint32_t len;
            std::memcpy(&len, req.data(), 4);
            Bytes secret = tlspeer::rsa_decrypt(tlspeer::server_key(), req.data() + 82, len - 2);
            Bytes a = make_answer(req, secret);
            ssl_answer_context(static_cast<ssl_ctx *>(s), a.data(), static_cast<uint32_t>(a.size()));
        }
    }
    ASSERT_TRUE(plain.empty()); // what the answer decrypted waits for the client's next call

    ssl_outbuf *out = nullptr;
    ulk_fault_kmem(nullptr, 1); // the buffer joining the kept bytes to the new ones
    EXPECT_EQ(SSL_ST_ERROR, ssl_Recv(s, 0, tail.data(), static_cast<uint32_t>(tail.size()), &out));
    ulk_fault_reset();
    take(out);
    EXPECT_EQ(SSL_E_NOMEM, getError(s));
    EXPECT_GE(plain.size(), 16384u); // the first whole record at least
    EXPECT_TRUE(plain.size() < kRequest.size() &&
                std::equal(plain.begin(), plain.end(), kRequest.begin()));
    ssl_exit_connection(s);
}

using SslResumption = SslDriverTest;

TEST_F(SslResumption, SessionIdResumesFromTheCache)
{
    Options o;
    o.tickets = false;
    SSL_CTX *server = tlspeer::make_server_ctx(o);
    std::vector<tlspeer::Flight> first, second;
    SSL_SESSION *sess = nullptr;
    ASSERT_TRUE(tlspeer::run(o, kRequest, kResponse, &first, nullptr, &sess, server));
    ASSERT_TRUE(tlspeer::run(o, kResponse, kRequest, &second, sess, nullptr, server));
    SSL_SESSION_free(sess);
    SSL_CTX_free(server);

    Result full = feed(first, 1460);
    EXPECT_EQ(0, full.error);
    EXPECT_EQ(1u, ssl_session_count());
    Result resumed = feed(second, 1460);
    EXPECT_EQ(0, resumed.error);
    EXPECT_EQ(0, resumed.requests); // the keys came from the cache
    EXPECT_TRUE(resumed.plain[SSL_FROM_CLIENT] == kResponse);
    EXPECT_TRUE(resumed.plain[SSL_FROM_SERVER] == kRequest);
}

TEST_F(SslResumption, TicketResumptionIsAMissingSession)
{
    Options o;
    SSL_CTX *server = tlspeer::make_server_ctx(o);
    std::vector<tlspeer::Flight> first, second;
    SSL_SESSION *sess = nullptr;
    ASSERT_TRUE(tlspeer::run(o, kRequest, kResponse, &first, nullptr, &sess, server));
    ASSERT_TRUE(tlspeer::run(o, kRequest, kResponse, &second, sess, nullptr, server));
    SSL_SESSION_free(sess);
    SSL_CTX_free(server);

    EXPECT_EQ(0, feed(first, 1460).error);
    EXPECT_EQ(-309, feed(second, 1460).error);
}

struct FailureCase
{
    const char *name;
    int version, max_version;
    const char *ciphers;
    Answer answer;
    int error;
    const char *note; // the event's note, "" for none
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class SslFailures : public SslDriverTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SslFailures, DecryptionEndsWithItsReason)
{
    const FailureCase &c = GetParam();
    Options o;
    o.version = c.version;
    o.max_version = c.max_version;
    o.ciphers = c.ciphers;
    std::vector<tlspeer::Flight> wire;
    tlspeer::run(o, kRequest, kResponse, &wire);
    ASSERT_FALSE(wire.empty());

    Result r = feed(wire, 1460, c.answer);
    EXPECT_EQ(c.error, r.error);
    EXPECT_EQ(c.note, r.note);
    EXPECT_EQ(988, r.last_rc);
    EXPECT_TRUE(r.plain[SSL_FROM_SERVER].empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, SslFailures,
    ::testing::Values(
        FailureCase{"agent_cannot_decrypt", TLS1_2_VERSION, 0, "AES128-SHA", Answer::Empty, -307, ""},
        FailureCase{"rollback", TLS1_2_VERSION, 0, "AES128-SHA", Answer::OtherVersion, -308, ""},
        FailureCase{"wrong_secret", TLS1_2_VERSION, 0, "AES128-SHA", Answer::OtherSecret, -314, ""},
        FailureCase{"wrong_secret_tls10", TLS1_VERSION, 0, "AES256-SHA", Answer::OtherSecret,
                    -314, ""},
        FailureCase{"ecdhe_aes128_gcm", TLS1_2_VERSION, 0, "ECDHE-RSA-AES128-GCM-SHA256",
                    Answer::Key, -310, ""},
        FailureCase{"ecdhe_aes256_gcm", TLS1_2_VERSION, 0, "ECDHE-RSA-AES256-GCM-SHA384",
                    Answer::Key, -300, "cipher=48"},
        FailureCase{"tls13", TLS1_2_VERSION, TLS1_3_VERSION, "AES128-SHA", Answer::Key, -306, "ver=3.4"}),
    [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

} // namespace

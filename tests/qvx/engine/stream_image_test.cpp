// The uri and zed modules in an image written with the image builder, run
// through qvx_process over an HTTP exchange.  Request side: "GET " opens a
// region of type 2 and " HTTP" closes it, so the URI goes to the uri
// region handler, where the "uri" automaton (tag 2) drops on
// "/admin/secret" however the request spells it.  Response side: the end
// of the header ("\r\n\r\n") closes an empty region there, so the header
// goes on as it is, and inserts a gzip zed module with a scan module above
// it, which drops on "secret" in the inflated body.
#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"
#include "payload_image_util.h"

using namespace qvxtest;

namespace {

#include "zed_fixtures.inc"

constexpr uint32_t kNoon = 1699963200;
constexpr uint32_t kFilterId = 601;

template <size_t N> std::string bytes(const unsigned char (&a)[N])
{
    return std::string((const char *)a, N);
}

void stream_image(qib *b)
{
    http_stream_image(b, kFilterId);
}

const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";

std::vector<Packet> exchange(const std::string &uri, const std::string &gzip_body)
{
    std::string body = gzip_body;
    return {{true, "GET " + uri + " HTTP/1.1\r\nHost: a\r\n\r\n"},
            {false, kHeader},
            {false, body.substr(0, 40)},
            {false, body.substr(40)}};
}

struct Case
{
    const char *what;
    std::string uri, body;
    std::vector<int> status;
    const char *note; // of the drop's event record; nullptr: none
};

TEST(StreamImage, hidden_literals_drop_and_clean_exchanges_pass)
{
    Image image(stream_image);
    ASSERT_NE(image.fs, nullptr);
    const std::string secret = bytes(zed_body_secret), clean = bytes(zed_body_clean);
    const Case cases[] = {
        {"escapes and dot segments in the URI", "/x/%2e%2e/admin/./%73ecret", clean, {1}, "uri literal"},
        {"backslashes and a doubled slash", "/a\\..\\admin/secre%74", clean, {1}, "uri literal"},
        {"the literal in the gzip body", "/index.html", secret, {0, 0, 0, 1}, "body literal"},
        {"nothing to find", "/index.html?q=/admin/secret", clean, {0, 0, 0, 0}, nullptr},
    };
    std::mt19937 rng(22);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Packet> packets = exchange(c.uri, c.body);
        Result whole = run(image.fs, packets, kNoon);
        EXPECT_EQ(whole.status, c.status);
        if (c.note == nullptr) {
            EXPECT_TRUE(whole.log.empty()) << whole;
            std::string sent;
            for (const Packet &p : packets)
                sent += p.data;
            EXPECT_TRUE(whole.out == sent); // everything passes unchanged
        } else {
            ASSERT_EQ(whole.log.size(), 1u) << whole;
            EXPECT_EQ(std::get<0>(whole.log[0]), QVX_ACT_DROP);
            EXPECT_EQ(std::get<1>(whole.log[0]), kFilterId);
            EXPECT_EQ(std::get<3>(whole.log[0]), c.note);
        }
        // the same verdicts and records however the packets are cut (the URI
        // region then spans chunks), or when the header and the body come in
        // one packet
        std::vector<Packet> joined = {packets[0], {false, packets[1].data + packets[2].data + packets[3].data}};
        Result one = run(image.fs, joined, kNoon);
        EXPECT_EQ(one.log, whole.log) << one;
        EXPECT_EQ(one.status.back(), whole.status.back());
        for (int round = 0; round < 10; round++) {
            std::vector<Packet> cut;
            for (const Packet &p : packets) {
                for (size_t at = 0; at < p.data.size();) {
                    size_t n = std::min(p.data.size() - at, (size_t)(1 + rng() % 30));
                    cut.push_back({p.fwd, p.data.substr(at, n)});
                    at += n;
                }
            }
            Result r = run(image.fs, cut, kNoon);
            EXPECT_EQ(r.log, whole.log) << r;
            EXPECT_EQ(r.status.back(), whole.status.back());
        }
    }
}

} // namespace

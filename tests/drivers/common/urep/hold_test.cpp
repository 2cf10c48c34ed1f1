// Holding an HTTP request for its rating: nothing is held without a reader
// of command 110; with one, the request is reported (its record), the side
// the block mode names is held, and the answer of command 111 releases or
// blocks it.
#include "slim_fixture.h"

extern "C" {
#include "urep.h"
#include "zr_errors.h"
}

#include <atomic>
#include <thread>

namespace {

using namespace slimtest;

// The HTTP tokens of one request, handed to the plugs as the lexer would.
struct Request {
    std::string method = "GET", uri = "/a/b", host = "www.example.com", lang;
};
Request g_request;

int scripted_engine(qvx_constate *cs, core_pkt *pkt, uint32_t)
{
    if (!core_pkt_is_outgoing(pkt) || pkt->payload_len == 0) {
        urep_plug_http_response(cs, pkt, nullptr, 0);
        return static_cast<int>(pkt->payload_len);
    }
    auto tok = [](const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); };
    auto n = [](const std::string &s) { return static_cast<uint32_t>(s.size()); };
    const Request &r = g_request;
    if (r.method == "GET")
        urep_plug_get(cs, pkt, nullptr, 0);
    else if (r.method == "POST")
        urep_plug_post(cs, pkt, nullptr, 0);
    else
        urep_plug_method(cs, pkt, nullptr, 0);
    urep_plug_uri(cs, pkt, tok(r.uri), n(r.uri));
    if (!r.lang.empty()) {
        urep_plug_http_header(cs, pkt, tok(std::string("Accept-Language")), 15);
        urep_plug_http_value(cs, pkt, tok(r.lang), n(r.lang));
    }
    urep_plug_http_header(cs, pkt, tok(std::string("hOsT")), 4);
    urep_plug_http_value(cs, pkt, tok(r.host), n(r.host));
    return static_cast<int>(pkt->payload_len);
}

// One command 110 on its own thread: blocks until a request is queued.
struct Reader {
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096);
    uint32_t used = 0;
    std::atomic<int> rc{1};
    std::atomic<bool> done{false};
    std::thread t;
    explicit Reader(core_dom_sdh_object *dom)
        : t([this, dom] {
              rc = qva_ioc_get_dev_event(dom, buf.data(), 4096, ZR_COPY_KERNEL, &used);
              done = true;
          })
    {
    }
    // Waits for the command's end. When no request came, the virtual clock
    // is moved past the command's 5 s wait, so that it ends with -10009.
    void join()
    {
        for (int i = 0; i < 2000 && !done; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done)
            ulk_clock_advance(6ull * 1000000);
        t.join();
    }
    uint32_t word(size_t off) const
    {
        uint32_t v;
        memcpy(&v, buf.data() + off, 4);
        return v;
    }
    std::string text(size_t off, size_t len) const
    {
        return std::string(reinterpret_cast<const char *>(buf.data()) + off, len);
    }
};

class UrepHold : public Slim {
protected:
    void SetUp() override
    {
        Slim::SetUp();
        ASSERT_EQ(qva_urep_init(), 0);
        glue_.payload_packet = scripted_engine;
        g_request = Request();
        fresh(40100);
    }
    void TearDown() override
    {
        qva_urep_exit();
        Slim::TearDown();
    }
    urep_conn *state() { return static_cast<urep_conn *>(tcp(conn())->tcd_urep.ur_state); }
    // A reader that is waiting in command 110 (its time stamped).
    std::unique_ptr<Reader> waiting_reader()
    {
        std::unique_ptr<Reader> r(new Reader(&dom_));
        zr_time now;
        zr_get_utc_time(&now);
        for (int i = 0; i < 2000 && noone_listening(&now); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return r;
    }
    int rate(uint32_t id, uint32_t rating, uint8_t flags, const std::string &text)
    {
        uint8_t rec[UREP_RATE_SIZE] = {};
        memcpy(rec, &id, 4);
        memcpy(rec + 4, &rating, 4);
        rec[8] = flags;
        memcpy(rec + 9, text.data(), text.size());
        return qva_ioc_rate_urep(&dom_, rec, sizeof rec, ZR_COPY_KERNEL);
    }
};

TEST_F(UrepHold, WithoutAReaderNothingIsHeld)
{
    open();
    EXPECT_EQ(seg(OUT, 0, "GET /a/b HTTP/1.1\r\n").verdict, 0);
    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(state()->uc_flags & UREP_F_PENDING, 0);
    EXPECT_EQ(tracker()->flags & (SLIM_F_RX_JAMMED | SLIM_F_TX_JAMMED), 0);
}

TEST_F(UrepHold, ReportedThenAllowed)
{
    open();
    std::unique_ptr<Reader> reader = waiting_reader();
    g_request.uri = "http://www.example.com/a/b";
    g_request.lang = "fr-CA, de";
    EXPECT_EQ(seg(OUT, 0, "GET http://www.example.com/a/b HTTP/1.1\r\n").verdict, 0);
    reader->join();
    ASSERT_EQ(reader->rc, 0);
    const uint32_t id = reader->word(12);
    EXPECT_EQ(reader->word(0), 1u);
    EXPECT_EQ(reader->word(4), 30u + 4 + 15);
    EXPECT_EQ(reader->used, 8u + 30 + 4 + 15);
    EXPECT_EQ(reader->word(24), 15u);
    EXPECT_EQ(reader->word(28), 4u);
    EXPECT_EQ(reader->buf[32], UREP_EV_F_OTHER | UREP_EV_F_PREFIX_REMOVED);
    EXPECT_EQ(reader->text(36, 5), std::string("/a/b\0", 5)) << "the absolute prefix removed";
    EXPECT_EQ(reader->text(41, 16), std::string("www.example.com\0", 16));
    EXPECT_EQ(state()->uc_locale, 4u) << "fr-fr";

    // Block mode 0 holds the response from the request's acknowledgement on.
    EXPECT_NE(state()->uc_flags & UREP_F_PENDING, 0);
    EXPECT_NE(tracker()->flags & SLIM_F_RX_JAMMED, 0);
    EXPECT_EQ(tracker()->jam_seq, seq_of(IN, 0));

    EXPECT_EQ(rate(id + 1, 90, 0, ""), ZR_ERR_INVAL) << "another id";
    EXPECT_EQ(rate(id, 90, 0, ""), 0);
    EXPECT_EQ(state()->uc_flags & UREP_F_PENDING, 0);
    EXPECT_EQ(tracker()->flags & (SLIM_F_RX_JAMMED | SLIM_F_TX_JAMMED), 0);
    EXPECT_EQ(rate(id, 90, 0, ""), ZR_ERR_INVAL) << "answered once";
}

TEST_F(UrepHold, BlockedThenTheReplyIsDueAgain)
{
    set_var(UREP_VAR_BLOCK_MODE, 1); // as 14: hold the request, keep a copy, give up after .5 s
    open();
    std::unique_ptr<Reader> reader = waiting_reader();
    g_request.method = "POST";
    EXPECT_EQ(seg(OUT, 0, "POST /a/b HTTP/1.1\r\n").verdict, 1) << "the held request is dropped";
    reader->join();
    ASSERT_EQ(reader->rc, 0);
    EXPECT_EQ(reader->buf[32], UREP_EV_F_POST);
    EXPECT_EQ(urep_block_mode, 14u);
    EXPECT_NE(tracker()->flags & SLIM_F_TX_JAMMED, 0);
    ASSERT_NE(state()->uc_held, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(state()->uc_held), state()->uc_held_len),
              "POST /a/b HTTP/1.1\r\n");

    EXPECT_EQ(rate(reader->word(12), 20, UREP_RATE_F_BLOCK, "http://rate.example/?a=1&b=2"), 0);
    EXPECT_NE(state()->uc_flags & UREP_F_BLOCKED, 0);
    EXPECT_STREQ(state()->uc_link, "http://rate.example/?a=1&b=2");
    EXPECT_NE(tracker()->flags & SLIM_F_TX_JAMMED, 0) << "a blocked connection stays held";
    // A retransmission reaches the jam hook, which sends the reply again and
    // keeps the segment: the lock was released around the injection.
    seg(OUT, 0, "POST /a/b HTTP/1.1\r\n");
    EXPECT_NE(tracker()->flags & SLIM_F_TX_JAMMED, 0);
}

TEST_F(UrepHold, SkippedAndLapsedRequests)
{
    open();
    // The rating server itself is never rated; a longer name is.
    EXPECT_EQ(rate(0, 0, 0, "www.example.com"), 0);
    std::unique_ptr<Reader> reader = waiting_reader();
    EXPECT_EQ(seg(OUT, 0, "GET /a/b HTTP/1.1\r\n").verdict, 0);
    EXPECT_EQ(state()->uc_flags & UREP_F_PENDING, 0);
    g_request.host = "www.example.com.attacker.example";
    EXPECT_EQ(seg(OUT, 19, "GET /a/b HTTP/1.1\r\n").verdict, 0);
    reader->join();
    ASSERT_EQ(reader->rc, 0);
    EXPECT_NE(state()->uc_flags & UREP_F_PENDING, 0);
    EXPECT_EQ(reader->text(41, 32), "www.example.com.attacker.example");
    EXPECT_EQ(rate(reader->word(12), 90, 0, ""), 0);

    // Eleven seconds after the last reader nothing is held.
    advance(12);
    EXPECT_EQ(seg(OUT, 38, "GET /a/b HTTP/1.1\r\n").verdict, 0);
    EXPECT_EQ(state()->uc_flags & UREP_F_PENDING, 0);
    EXPECT_EQ(tracker()->flags & (SLIM_F_RX_JAMMED | SLIM_F_TX_JAMMED), 0);
}

TEST_F(UrepHold, RequestsAtTheQueuesBoundAreNotHeld)
{
    open();
    std::unique_ptr<Reader> reader = waiting_reader();
    EXPECT_EQ(seg(OUT, 0, "GET /a/b HTTP/1.1\r\n").verdict, 0);
    reader->join(); // the reader took the first request; nobody takes the rest
    ASSERT_EQ(reader->rc, 0);
    for (uint32_t i = 0; i < UREP_QUEUE_MAX; i++) {
        fresh(static_cast<uint16_t>(41000 + i));
        open();
        seg(OUT, 0, "GET /a/b HTTP/1.1\r\n");
        ASSERT_NE(state()->uc_flags & UREP_F_PENDING, 0) << i;
    }
    fresh(static_cast<uint16_t>(41000 + UREP_QUEUE_MAX));
    open();
    EXPECT_EQ(seg(OUT, 0, "GET /a/b HTTP/1.1\r\n").verdict, 0);
    EXPECT_EQ(state()->uc_flags & UREP_F_PENDING, 0);
    EXPECT_EQ(tracker()->flags & (SLIM_F_RX_JAMMED | SLIM_F_TX_JAMMED), 0);
}

TEST_F(UrepHold, AnswerForAConnectionThatIsGone)
{
    open();
    std::unique_ptr<Reader> reader = waiting_reader();
    EXPECT_EQ(seg(OUT, 0, "GET /a/b HTTP/1.1\r\n").verdict, 0);
    reader->join();
    conntrack_invalidate_all(&dom_);
    advance(2);
    deadl_cleanup(table(), 0xFFFFFFFFu);
    EXPECT_EQ(rate(reader->word(12), 10, UREP_RATE_F_BLOCK, "http://x/"), 0);
}

} // namespace

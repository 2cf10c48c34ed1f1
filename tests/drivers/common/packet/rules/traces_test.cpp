// The stage's level-3 traces: each test a rule makes, in the order the
// rule makes them, and nothing at all when the level is below 3 (the walk
// reads the level once per packet).
#include <cstdlib>

#include "rules_fixture.h"

namespace rules {
namespace {

struct TraceCase {
    const char *name;
    std::vector<Rule> rules;
    Pkt pkt;
    std::vector<const char *> traces;  // in this order, others may come between
};

void PrintTo(const TraceCase &c, std::ostream *os) { *os << c.name; }

std::string captured()
{
    char *text = ulk_log_capture_text();
    std::string s = text != nullptr ? text : "";
    free(text);
    ulk_log_capture_clear();
    return s;
}

// The position after `what` found at or after `from`, or npos.
size_t after(const std::string &log, const char *what, size_t from)
{
    size_t at = log.find(what, from);
    return at == std::string::npos ? at : at + strlen(what);
}

class Traces : public RulesStage, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(Traces, FollowTheTestsOfEachRule)
{
    const TraceCase &c = GetParam();
    ASSERT_EQ(load_rules(c.rules), 0);
    uint32_t level = qva_trace_level;
    captured();
    run(frame(c.pkt));
    std::string quiet = captured();
    qva_trace_level = 3;
    run(frame(c.pkt));
    qva_trace_level = level;
    std::string log = captured();
    EXPECT_EQ(quiet.find("Packet does not match"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("Final log_id"), std::string::npos) << quiet;
    size_t pos = 0;
    for (const char *t : c.traces) {
        pos = after(log, t, pos);
        ASSERT_NE(pos, std::string::npos) << "missing or out of order: \"" << t << "\" in\n" << log;
    }
}

const TraceCase kCases[] = {
    {"failing allow on a MAC list",
     {allow(1).with([](Rule &r) { r.src.macs = {fb::mac(7)}; })},
     Pkt(),
     {"checking frame type ", "checking srcmac ", "003:Packet does not match this filter",
      "check failed rule id=1; drop", "Final log_id: 123"}},
    {"deny on addresses, protocol, ports and flags",
     {deny(2).tcp_dport(80).with([](Rule &r) {
         r.src.masks = {{v4(0x0A000001), mask4(0xFFFFFFFF)}};
         r.dst.ranges = {{v4(0x0A000000), v4(0x0A0000FF)}};
     })},
     Pkt(),
     {"checking frame type ", "checking srcip ", "checking dstip ", "checking protocol ",
      "checking ports ", "checking dstport ", "checking TCP flags ", "we have a rule match",
      "DROP rule id=2", "Final log_id: 2"}},
    {"negated source port, then multi protocol",
     {deny(3).with([](Rule &r) {
         r.proto = 6;
         r.src.ports = {{40000, 40000}};
         r.src.neg = QVX_PRN_PORT;
     }),
      logonly(4).with([](Rule &r) {
          r.proto = 17;
          r.proto2 = 6;
          r.flags |= QVX_PRF_ANYFLAGS;
      })},
     Pkt(),
     {"checking protocol ", "checking ports ", "checking srcport ", "002:Packet does not match this filter",
      "checking multi protocol ", "logonly rule found: 4", "Final log_id: 4"}},
    {"inactive rule, wrong protocol, bypass",
     {deny(5).with([](Rule &r) { r.flags &= ~QVX_PRF_ACTIVE; }),
      deny(6).with([](Rule &r) { r.proto = 17; }), bypass(7)},
     Pkt(),
     {"rule is not active ", "checking protocol ", "005:Packet does not match this filter",
      "bypass rule found: 7"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Traces, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace rules

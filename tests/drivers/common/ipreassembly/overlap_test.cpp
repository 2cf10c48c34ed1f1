// Fragment orders, duplicates and overlaps under each overlap policy, with
// streaming on and off, for IPv4 and IPv6: the verdict of each fragment,
// and which bytes each rebuilt packet holds (those of the first copy or of
// the overlapping one).
#include "ir_fixture.h"

namespace {

struct Step
{
    uint16_t from, to;
    bool alt;    // carries the altered bytes
    int verdict; // 0 passed, 1 dropped
};

struct OverlapCase
{
    const char *what;
    int policy;
    bool streaming;
    size_t size; // IP payload bytes (8 of them the UDP header)
    std::vector<Step> steps;
    // Each rebuilt packet: where its data start in the IP payload, and the
    // source of each byte as run-length pieces ("o96 n48": 96 bytes of the
    // first copy, then 48 of the overlapping one).
    std::vector<std::pair<size_t, std::string>> runs;
};

// "o3 n2" -> "ooonn"
std::string expand(const std::string &pieces)
{
    std::string out;
    size_t at = 0;
    while (at < pieces.size()) {
        char c = pieces[at++];
        size_t n = 0;
        while (at < pieces.size() && isdigit(static_cast<unsigned char>(pieces[at])))
            n = n * 10 + static_cast<size_t>(pieces[at++] - '0');
        out.append(n, c);
        while (at < pieces.size() && pieces[at] == ' ')
            at++;
    }
    return out;
}

class Overlaps : public Reassembly, public ::testing::WithParamInterface<std::tuple<OverlapCase, bool>>
{};

TEST_P(Overlaps, VerdictsAndRebuiltBytes)
{
    const OverlapCase &c = std::get<0>(GetParam());
    bool v6 = std::get<1>(GetParam());
    load_vars(c.policy, c.streaming);
    Datagram orig = udp_datagram(c.size - 8, v6), alt = altered(orig);
    for (size_t i = 0; i < c.steps.size(); i++) {
        const Step &s = c.steps[i];
        EXPECT_EQ(send(fragment(s.alt ? alt : orig, s.from, s.to, s.to < c.size ? 1 : 0)), s.verdict)
            << "fragment " << i << " [" << s.from << ".." << s.to << ")";
    }
    ASSERT_EQ(rebuilt().size(), c.runs.size());
    for (size_t i = 0; i < c.runs.size(); i++) {
        EXPECT_EQ(sources(run_data(rebuilt()[i]), c.runs[i].first, orig, alt), expand(c.runs[i].second)) << "run " << i;
        EXPECT_EQ(rebuilt()[i].reentry, 1u);
    }
}

const int kDrop = IR_OVERLAP_DROP, kOld = IR_OVERLAP_KEEP_OLD, kNew = IR_OVERLAP_KEEP_NEW, kOther = 0;

// clang-format off
const OverlapCase kCases[] = {
    {"in_order_streaming", kOld, true, 300,
     {{0, 104, false, 0}, {104, 200, false, 0}, {200, 300, false, 0}},
     {{8, "o96"}, {104, "o96"}, {200, "o100"}}},
    {"in_order_whole", kOld, false, 300,
     {{0, 104, false, 0}, {104, 200, false, 0}, {200, 300, false, 0}},
     {{8, "o292"}}},
    {"last_first", kOld, true, 300,
     {{200, 300, false, 0}, {104, 200, false, 0}, {0, 104, false, 0}},
     {{8, "o292"}}},
    {"gap_filled_later_streaming", kOld, true, 300,
     {{0, 104, false, 0}, {200, 300, false, 0}, {104, 200, false, 0}},
     {{8, "o96"}, {104, "o196"}}},
    // a copy of data already inspected
    {"duplicate_inspected_refused", kDrop, true, 300,
     {{0, 104, false, 0}, {0, 104, true, 1}, {104, 300, false, 0}},
     {{8, "o96"}, {104, "o196"}}},
    {"duplicate_inspected_keep_old", kOld, true, 300,
     {{0, 104, false, 0}, {0, 104, true, 0}, {104, 300, false, 0}},
     {{8, "o96"}, {104, "o196"}}},
    {"duplicate_inspected_keep_new", kNew, true, 300,
     {{0, 104, false, 0}, {0, 104, true, 0}, {104, 300, false, 0}},
     {{8, "o96"}, {104, "o196"}}},
    {"duplicate_inspected_other", kOther, true, 300,
     {{0, 104, false, 0}, {0, 104, true, 0}, {104, 300, false, 0}},
     {{8, "o96"}, {104, "o196"}}},
    // a duplicate of held, not yet inspected data
    {"duplicate_held_keep_new", kNew, false, 300,
     {{104, 200, false, 0}, {104, 200, true, 0}, {0, 104, false, 0}, {200, 300, false, 0}},
     {{8, "o96 n96 o100"}}},
    {"duplicate_held_refused", kDrop, false, 300,
     {{104, 200, false, 0}, {104, 200, true, 1}, {0, 104, false, 0}, {200, 300, false, 0}},
     {{8, "o292"}}},
    // [48..152) over a held [0..104)
    {"tail_overlap_keep_old", kOld, false, 300,
     {{0, 104, false, 0}, {48, 152, true, 0}, {152, 300, false, 0}},
     {{8, "o96 n48 o148"}}},
    {"tail_overlap_keep_new", kNew, false, 300,
     {{0, 104, false, 0}, {48, 152, true, 0}, {152, 300, false, 0}},
     {{8, "o40 n104 o148"}}},
    {"tail_overlap_refused", kDrop, false, 300,
     {{0, 104, false, 0}, {48, 152, true, 1}, {152, 300, false, 0}},
     {}},
    {"tail_overlap_other", kOther, false, 300,
     {{0, 104, false, 0}, {48, 152, true, 0}, {152, 300, false, 0}},
     {}},
    // a held [104..200) inside a new [0..304)
    {"covering_keep_old", kOld, false, 400, {{104, 200, false, 0}, {0, 304, true, 1}}, {}},
    {"covering_keep_new", kNew, false, 400, {{104, 200, false, 0}, {0, 304, true, 1}}, {}},
    {"covering_refused", kDrop, false, 400, {{104, 200, false, 0}, {0, 304, true, 1}}, {}},
    {"covering_other", kOther, false, 400,
     {{104, 200, false, 0}, {0, 304, true, 0}, {0, 104, false, 0}, {200, 400, false, 0}},
     {{8, "o392"}}},
    // a later held node that the new fragment covers, and one it runs into
    {"new_covers_later_keep_old", kOld, false, 300,
     {{0, 104, false, 0}, {152, 200, false, 0}, {96, 248, true, 0}, {248, 300, false, 0}},
     {{8, "o96 n48 o48 n48 o52"}}},
    {"new_runs_into_later_keep_new", kNew, false, 300,
     {{0, 104, false, 0}, {152, 248, false, 0}, {96, 200, true, 0}, {248, 300, false, 0}},
     {{8, "o88 n104 o100"}}},
    {"new_runs_into_later_keep_old", kOld, false, 300,
     {{0, 104, false, 0}, {152, 248, false, 0}, {96, 200, true, 0}, {248, 300, false, 0}},
     {{8, "o96 n48 o148"}}},
    // cut to start where a held node ends, it would start where an earlier
    // cut one does: refused before anything changes
    {"cut_onto_cut_keep_old", kOld, false, 400,
     {{104, 208, false, 0}, {152, 304, true, 0}, {160, 256, false, 1}, {0, 104, false, 0},
      {304, 400, false, 0}},
     {{8, "o200 n96 o96"}}},
    // after completion a fragment starts a reassembly of its own
    {"after_completion", kDrop, false, 300,
     {{0, 104, false, 0}, {104, 300, false, 0}, {104, 200, true, 0}},
     {{8, "o292"}}},
};
// clang-format on

std::string case_name(const ::testing::TestParamInfo<std::tuple<OverlapCase, bool>> &i)
{
    return std::string(std::get<0>(i.param).what) + (std::get<1>(i.param) ? "_v6" : "_v4");
}

INSTANTIATE_TEST_SUITE_P(All, Overlaps, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()), case_name);

// The counters of refused data, and the driver warning of a case the
// policies do not resolve.
TEST_F(Reassembly, RefusedDataIsCounted)
{
    load_vars(kDrop, true);
    Datagram d = udp_datagram(292), a = altered(d);
    uint64_t scanned = stat_value(QVA_STAT_REASSEMBLY_ALREADY_SCANNED),
             overlap = stat_value(QVA_STAT_REASSEMBLY_OVERLAP);
    EXPECT_EQ(send(fragment(d, 0, 104)), 0);
    EXPECT_EQ(send(fragment(a, 0, 104)), 1);
    EXPECT_EQ(send(fragment(d, 200, 300)), 0);
    EXPECT_EQ(send(fragment(a, 152, 248)), 1);
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_ALREADY_SCANNED), scanned + 1);
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_OVERLAP), overlap + 1);
}

TEST_F(Reassembly, UnresolvedOverlapWarnsAndDrops)
{
    load_vars(kOld, false);
    Datagram d = udp_datagram(392);
    uint64_t errors = stat_value(QVA_STAT_REASSEMBLY_ERROR);
    EXPECT_EQ(send(fragment(d, 104, 200)), 0);
    EXPECT_EQ(send(fragment(d, 0, 304)), 1);
    std::string log = take_log();
    EXPECT_NE(log.find("unhandled IP-reassembly case; disable ip-reassembly overlaps"), std::string::npos) << log;
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_ERROR), errors + 1);
}

} // namespace

// The support library: hash table, bounded list, sorted store, address,
// weekday and time validators.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "lq_case_name.h"
#include "lq_test_host.h"

namespace {

class LqShared : public ::testing::Test {
protected:
    void SetUp() override { host.install(); }
    void TearDown() override { host.release(); }
    LqHost host;
};

TEST_F(LqShared, primes)
{
    struct {
        unsigned in, out;
    } cases[] = {{0, 1}, {4, 5}, {1024, 1031}, {2048, 2053}, {32, 37}, {7, 7}, {9, 11}, {25, 29}};
    for (auto &c : cases)
        EXPECT_EQ(lq_getprime(c.in), c.out) << c.in;
    EXPECT_EQ(lq_getprime(0xFFFFFFFFu), 0u);
}

TEST_F(LqShared, hash_add_get_and_duplicates)
{
    LQHash *h = LQHash_Create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rows, 1031u);
    int first = 1, second = 2;
    EXPECT_EQ(LQHash_Add(h, "key", &first), 2);
    EXPECT_EQ(LQHash_Add(h, "key", &second), 1);
    EXPECT_EQ(LQHash_Get(h, "key"), &first);
    EXPECT_EQ(LQHash_Get(h, "nokey"), nullptr);
    // many keys, bytes above 0x7F included
    static char keys[3000][16];
    for (int i = 0; i < 3000; i++) {
        snprintf(keys[i], sizeof(keys[i]), "k\xe9%d", i);
        ASSERT_EQ(LQHash_Add(h, keys[i], keys[i]), 2);
    }
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(LQHash_Get(h, keys[i]), keys[i]);
}

TEST_F(LqShared, hash_set_size_and_private_generator)
{
    // creating tables leaves the process-wide random() sequence alone
    srandom(1234);
    long expect1 = random(), expect2 = random();
    srandom(1234);
    LQHash *a = LQHash_Create();
    LQHash *b = LQHash_Create();
    EXPECT_EQ(random(), expect1);
    EXPECT_EQ(random(), expect2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(LQHash_setSize(a, 512), 1);
    EXPECT_EQ(a->rows, 1031u);
    EXPECT_EQ(LQHash_setSize(a, 2048), 1);
    EXPECT_EQ(a->rows, 2053u);
    EXPECT_EQ(LQHash_Add(a, "x", a), 2);
    EXPECT_EQ(LQHash_Get(a, "x"), a);
}

TEST_F(LqShared, list_bounded_and_walk)
{
    LQList *l = LQList_Create();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(LQList_SetMaxSize(l, 1), 0);
    EXPECT_EQ(l->max_size, 0);
    EXPECT_EQ(LQList_SetMaxSize(nullptr, 5), 0);
    ASSERT_EQ(LQList_SetMaxSize(l, 32), 1);
    static int v[34];
    for (int i = 1; i <= 33; i++) {
        v[i] = i;
        ASSERT_EQ(LQList_AddData(l, &v[i]), 1);
    }
    EXPECT_EQ(l->count, 32);
    EXPECT_EQ(*(int *)l->first->data, 2);
    int expect = 33;
    for (LQListNode *n = LQList_GetLastNode(l); n; n = LQList_GetPrevNode(l))
        EXPECT_EQ(*(int *)n->data, expect--);
    EXPECT_EQ(expect, 1);
    EXPECT_EQ(l->cursor, nullptr);
    EXPECT_EQ(LQList_GetPrevNode(l), nullptr);

    // delete from the middle: the cursor moves to the node that followed
    LQListNode *n = l->first->next; // holds 3
    LQList_DeleteThisNode(l, n);
    EXPECT_EQ(l->count, 31);
    EXPECT_EQ(*(int *)l->cursor->data, 4);
    EXPECT_EQ(*(int *)l->first->next->data, 4);
    LQList_DeleteThisNode(l, nullptr);
    LQList_DeleteOldestNode(l);
    EXPECT_EQ(*(int *)l->first->data, 4);
    EXPECT_EQ(l->count, 30);
}

TEST_F(LqShared, list_delete_oldest_of_empty_reports)
{
    LQList *l = LQList_Create();
    LQList_DeleteOldestNode(l);
    EXPECT_TRUE(host.errorContains("No Oldest node to delete")) << host.allErrors();
    EXPECT_EQ(l->count, 0);
    int x = 0;
    LQList_AddData(l, &x);
    LQList_DeleteThisNode(l, l->last);
    EXPECT_EQ(l->first, nullptr);
    EXPECT_EQ(l->last, nullptr);
}

TEST_F(LqShared, store_positions)
{
    LQStore *s = LQStore_Create();
    int d1 = 1, d2 = 2;
    ASSERT_EQ(LQStore_Put(s, "b", &d1), 1);
    ASSERT_EQ(LQStore_Put(s, "a", &d1), 1);
    ASSERT_EQ(LQStore_Put(s, "c", &d1), 1);
    EXPECT_EQ(LQStore_GetPosition(s, "a"), 1);
    EXPECT_EQ(LQStore_GetPosition(s, "b"), 2);
    EXPECT_EQ(LQStore_GetPosition(s, "c"), 3);
    ASSERT_EQ(LQStore_Put(s, "aa", &d1), 1);
    EXPECT_EQ(LQStore_GetPosition(s, "b"), 3);
    EXPECT_EQ(LQStore_GetPosition(s, "zz"), 0);
    EXPECT_EQ(LQStore_GetPosition(s, "ab"), 0);
    EXPECT_EQ(LQStore_Put(s, "b", &d2), 1); // present: keeps its data
    EXPECT_EQ(s->count, 4);
    LQStore_GetPosition(s, "b");
    EXPECT_EQ(s->cursor->data, &d1);
    EXPECT_EQ(s->cursor->key_size, 1u);
}

struct IpCase {
    const char *text;
    int rc;
    const char *addr; // expected address and mask when rc > 0
    const char *mask;
};

[[maybe_unused]] void PrintTo(const IpCase &c, std::ostream *os)
{
    *os << lq_case_text({c.text});
}

class LqIpTable : public LqShared, public ::testing::WithParamInterface<IpCase> {};

TEST_P(LqIpTable, is_valid_ip)
{
    const IpCase &c = GetParam();
    lq_ip e{};
    EXPECT_EQ(LQ_IsValidIP(c.text, &e), c.rc) << c.text;
    ASSERT_NE(e.text, nullptr);
    EXPECT_STREQ(e.text, c.text);
    if (c.rc > 0) {
        EXPECT_EQ(e.address, inet_addr(c.addr)) << c.text;
        EXPECT_EQ(e.mask, inet_addr(c.mask)) << c.text;
    }
    EXPECT_EQ(LQ_IsValidIP(c.text, nullptr), c.rc);
}

INSTANTIATE_TEST_SUITE_P(
    cases, LqIpTable,
    ::testing::Values(IpCase{"10.1.2.3", 1, "10.1.2.3", "255.255.255.255"},
                      IpCase{"10.1.2.3/8", 2, "10.0.0.0", "255.0.0.0"},
                      IpCase{"10.1.2.3/255.255.0.0", 2, "10.1.0.0", "255.255.0.0"},
                      IpCase{"10.0.0.0/33", 0, nullptr, nullptr},
                      IpCase{"10.0.0.0/", 2, "0.0.0.0", "0.0.0.0"},
                      IpCase{"any", 2, "0.0.0.0", "0.0.0.0"},
                      IpCase{"0.0.0.0", 0, nullptr, nullptr},
                      IpCase{"0.0.0.0/0", 2, "0.0.0.0", "0.0.0.0"},
                      IpCase{"!192.168.0.0/16", 2, "192.168.0.0", "255.255.0.0"},
                      IpCase{"10.1.2", 0, nullptr, nullptr},
                      IpCase{"any/8", 0, nullptr, nullptr},
                      IpCase{"1.2.3.4/32", 2, "1.2.3.4", "255.255.255.255"},
                      IpCase{"1.2.3.4/255.255.255.255", 2, "1.2.3.4", "255.255.255.255"},
                      IpCase{"255.255.255.255", 1, "255.255.255.255", "255.255.255.255"},
                      // out-of-range octets are invalid, not 255.255.255.255
                      IpCase{"999.1.1.1", 0, nullptr, nullptr},
                      IpCase{"1.2.3.256", 0, nullptr, nullptr},
                      IpCase{"1.2.3.256/8", 0, nullptr, nullptr},
                      IpCase{"10.0.0.0/255.0.0.300", 0, nullptr, nullptr},
                      IpCase{"gateway", 0, nullptr, nullptr}), LqCaseName());

TEST_F(LqShared, ip_found_list)
{
    lq_ip neg{}, pos{}, other{};
    ASSERT_EQ(LQ_IsValidIP("!10.0.0.0/8", &neg), 2);
    ASSERT_EQ(LQ_IsValidIP("10.0.0.0/8", &pos), 2);
    ASSERT_EQ(LQ_IsValidIP("192.168.1.1", &other), 1);
    lq_ip *negated[] = {&neg, nullptr};
    lq_ip *plain[] = {&pos, &other, nullptr};
    lq_ip *empty[] = {nullptr};
    EXPECT_EQ(LQ_IPFoundList("10.9.9.9", negated), 0);
    EXPECT_EQ(LQ_IPFoundList("11.0.0.1", negated), 1);
    EXPECT_EQ(LQ_IPFoundList("10.9.9.9", plain), 1);
    EXPECT_EQ(LQ_IPFoundList("192.168.1.1", plain), 1);
    EXPECT_EQ(LQ_IPFoundList("11.0.0.1", plain), 0);
    EXPECT_EQ(LQ_IPFoundList("11.0.0.1", empty), 0);
    EXPECT_EQ(LQ_IPFoundList("0.0.0.0", plain), 0);
    EXPECT_EQ(LQ_IPFoundList("10.1.1.999", plain), 0); // not an address
    EXPECT_EQ(LQ_IPFoundList(nullptr, plain), 0);
}

TEST_F(LqShared, ip_regex_text)
{
    EXPECT_EQ(strlen(ip_address_regex), 109u);
}

TEST_F(LqShared, weekdays)
{
    struct {
        const char *text;
        const char *days; // "0".."6" chosen days, "" invalid
        bool negated;
    } cases[] = {
        {"mon, wed,fri", "135", false}, {"Weekends", "06", false},  {"!sunday", "0", true},
        {"  weekdays", "12345", false}, {"SAT sun", "06", false},  {"thu,, ,tuesday", "24", false},
        {"mon;tue", "", false},         {"", "", false},            {"monx", "", false},
        {"!", "", false},
    };
    for (auto &c : cases) {
        char *set = LQ_IsValidDay(c.text);
        if (*c.days == '\0') {
            EXPECT_EQ(set, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(set, nullptr) << c.text;
        for (int d = 0; d < 7; d++)
            EXPECT_EQ(set[d], strchr(c.days, '0' + d) ? 1 : 0) << c.text << " day " << d;
        EXPECT_EQ(set[7], c.negated ? '!' : 0) << c.text;
        EXPECT_EQ(LQ_IsonDay(c.days[0] - '0', set), c.negated ? 0 : 1);
    }
    EXPECT_TRUE(host.errorContains("(1241): Invalid day format: ';tue'.")) << host.allErrors();
    EXPECT_EQ(LQ_IsValidDay(nullptr), nullptr);
    char *neg = LQ_IsValidDay("!sunday");
    EXPECT_EQ(LQ_IsonDay(1, neg), 1);
}

TEST_F(LqShared, times_of_day)
{
    struct {
        const char *text;
        const char *range; // nullptr: invalid
        bool message;
    } cases[] = {
        {"6 am - 5:30 pm", ".06:0017:30", false}, {"!10-12", "!10:0012:00", false},
        {"22:00-06:00", "!06:0022:00", false},    {"!22:00-06:00", ".06:0022:00", false},
        {"12am-1pm", ".12:0013:00", false},       {" 9:75-10", ".09:7510:00", false},
        {"24:00-1:00", nullptr, true},            {"12pm-1pm", nullptr, true},
        {"1:5-2", nullptr, true},                 {"1am-2ax", nullptr, true},
        {"100-2", nullptr, true},                 {"10 12", nullptr, false},
        {"10-12 x", nullptr, false},
    };
    for (auto &c : cases) {
        host.errors.clear();
        char *r = LQ_IsValidTime(c.text);
        if (c.range) {
            ASSERT_NE(r, nullptr) << c.text;
            EXPECT_STREQ(r, c.range) << c.text;
        } else {
            EXPECT_EQ(r, nullptr) << c.text;
        }
        EXPECT_EQ(host.errorContains("(1240): Invalid time format"), c.message) << c.text;
    }
    EXPECT_EQ(LQ_IsonTime("10:00", ".10:0012:00"), 1);
    EXPECT_EQ(LQ_IsonTime("12:00", ".10:0012:00"), 1);
    EXPECT_EQ(LQ_IsonTime("12:01", ".10:0012:00"), 0);
    EXPECT_EQ(LQ_IsonTime("09:59", ".10:0012:00"), 0);
    // across midnight: neither end time is inside
    EXPECT_EQ(LQ_IsonTime("23:00", "!06:0022:00"), 1);
    EXPECT_EQ(LQ_IsonTime("22:00", "!06:0022:00"), 0);
    EXPECT_EQ(LQ_IsonTime("06:00", "!06:0022:00"), 0);
}

TEST_F(LqShared, posix_pattern)
{
    EXPECT_EQ(LQ_PRegex("10.0.0.1", "^[0-9.]+$"), 1);
    EXPECT_EQ(LQ_PRegex("gateway", "^[0-9.]+$"), 0);
    EXPECT_EQ(LQ_PRegex(nullptr, "x"), 0);
    EXPECT_EQ(LQ_PRegex("x", "(("), 0);
    EXPECT_TRUE(host.errorContains("Posix Regex compile error ((().")) << host.allErrors();
}

TEST_F(LqShared, diagnostics_reach_the_trace_callback)
{
    verbose("v %d", 1);
    debug1("d1 %s", "x");
    debug2("d2");
    ASSERT_EQ(host.traces.size(), 3u);
    EXPECT_EQ(host.traces[0], "v 1");
    EXPECT_EQ(host.traces[1], "d1 x");
    EXPECT_EQ(host.traces[2], "d2");
}

} // namespace

// Operations that act on the connection: drop and log, conditional drops,
// dynamic rules, connection and packet facts, counters and their
// match-node trees.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

struct Action : DirectTest<> {
  void SetUp() override {
    fs.add_set(1, 2, 0);
    sets = {1};
    DirectTest::SetUp();
    cs->cs_desc.cd_saddr = 0x0a000001;
    cs->cs_desc.cd_daddr = 0x0a000002;
    cs->cs_desc.cd_sport = 40000;
    cs->cs_desc.cd_dport = 21;
    cs->cs_desc.cd_proto = 6;
    cs->cs_desc.cd_incoming = 1;
    log_records().clear();
    drules().clear();
  }
  int run(const std::string &text) {
    uint32_t at = fs.prog.add(text);
    fs.finish();
    return execblock(&bag, at);
  }
  // Filter i of set 1 becomes current.
  void as_filter(uint32_t i) {
    bag.qb_filter = qvx_pfilter(fs.rec(), 1 + i);
    bag.qb_regs = &cs->cs_regs[cs->cs_setslot[0] + i];
  }
};

TEST_F(Action, drop_and_dropq) {
  struct { const char *op; uint8_t flags; uint32_t passive; int status; int logged; } cases[] = {
      {"DROP", 0, 0, QVX_ST_DROP, -1},
      {"DROP", QVX_PFF_LOGDROPS, 0, QVX_ST_DROP, QVX_ACT_DROP},
      {"DROP", QVX_PFF_LOGDROPS | QVX_PFF_NOLOG, 0, QVX_ST_DROP, -1},
      {"DROP", QVX_PFF_LOGDROPS | QVX_PFF_PASSIVE, 0, 0, QVX_ACT_DROP | QVX_ACT_PASSIVE},
      {"DROP", QVX_PFF_PASSIVE, 1, QVX_ST_DROP, -1},  // detect-only in passive mode
      {"DROPQ", QVX_PFF_LOGDROPS, 0, QVX_ST_DROP, -1},
      {"DROPQ", QVX_PFF_PASSIVE, 0, 0, -1},
  };
  uint32_t note = fs.pool_string("bad request");
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " flags " + std::to_string(c.flags));
    log_records().clear();
    as_filter(0);
    fs.pfilter(1)[QVX_PF_FLAGS] = c.flags;
    bag.qb_passive = c.passive;
    bag.qb_pos = 77;
    r(5) = 0;
    EXPECT_EQ(run(std::string(c.op) + " r0, " + std::to_string(note) + "; LOADIMM r5, 1; BREAK"), c.status);
    EXPECT_EQ(r(5), c.status == 0 ? 1u : 0u);
    if (c.logged < 0) {
      EXPECT_TRUE(log_records().empty());
    } else {
      ASSERT_EQ(log_records().size(), 1u);
      EXPECT_EQ(log_records()[0].action, c.logged);
      EXPECT_EQ(log_records()[0].note, "bad request");
      EXPECT_EQ(log_records()[0].filter, 1000u);
      EXPECT_EQ(log_records()[0].pos, 77u);
    }
  }
}

TEST_F(Action, setdrop_precedence_and_clrdrop) {
  // filter 0 and 1 of set 1; d: detect-only
  struct { const char *what; bool first_d, second_d; uint32_t passive; int winner; } cases[] = {
      {"blocking replaces detect-only", true, false, 0, 1},
      {"detect-only does not replace blocking", false, true, 0, 0},
      {"blocking does not replace blocking", false, false, 0, 0},
      {"nothing is replaced in passive mode", true, false, 1, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    bag.qb_pact = 0;
    bag.qb_passive = c.passive;
    fs.pfilter(1)[QVX_PF_FLAGS] = c.first_d ? QVX_PFF_PASSIVE : 0;
    fs.pfilter(2)[QVX_PF_FLAGS] = c.second_d ? QVX_PFF_PASSIVE : 0;
    as_filter(0);
    bag.qb_pos = 10;
    EXPECT_EQ(run("SETDROP r0, $first; BREAK"), 0);
    as_filter(1);
    bag.qb_pos = 20;
    EXPECT_EQ(run("SETDROP r0, $second; BREAK"), 0);
    EXPECT_EQ(bag.qb_pact, (uint32_t)QVX_ACT_DROP);
    EXPECT_EQ(bag.qb_pactfilter, qvx_pfilter(fs.rec(), 1 + c.winner));
    EXPECT_EQ(bag.qb_pactpos, c.winner ? 20u : 10u);
    // CLRDROP by the other filter leaves it, by the setter clears it.
    as_filter(1 - c.winner);
    EXPECT_EQ(run("CLRDROP r0, 0; BREAK"), 0);
    EXPECT_EQ(bag.qb_pact, (uint32_t)QVX_ACT_DROP);
    as_filter(c.winner);
    EXPECT_EQ(run("CLRDROP r0, 0; BREAK"), 0);
    EXPECT_EQ(bag.qb_pact, 0u);
  }
}

TEST_F(Action, pending_drop_is_carried_out_after_the_chunk) {
  // The forward init program sets the drop; the chunk then ends with 1.
  FilterSet f;
  uint32_t init = f.prog.add("SETDROP r0, $later; BREAK");
  f.add_set(1, 1, 0, init, 0);
  f.pfilter(0)[QVX_PF_FLAGS] = QVX_PFF_LOGDROPS;
  Conn c(f, {1});
  EXPECT_EQ(c.packet("hello"), 1);
  ASSERT_FALSE(log_records().empty());
  EXPECT_EQ(log_records().back().action, QVX_ACT_DROP);
  EXPECT_EQ(log_records().back().note, "later");
}

TEST_F(Action, log_and_logr) {
  as_filter(0);
  bag.qb_pos = 5;
  EXPECT_EQ(run("LOG r0, $seen it; STRALLOC r4, 0; STRLOAD r4, $from reg; LOGR r4, 0; BREAK"), 0);
  r(3) = 0x1510FF1F;  // a valid handle of a slot never taken
  r(2) = 12345;       // not a handle
  EXPECT_EQ(run("LOGR r3, 0; LOGR r2, 0; BREAK"), 0);
  ASSERT_EQ(log_records().size(), 4u);
  const char *notes[] = {"seen it", "from reg", "", ""};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(log_records()[i].action, QVX_ACT_LOG);
    EXPECT_EQ(log_records()[i].note, notes[i]);
  }
  EXPECT_FALSE(cs->cs_flags & QVX_CSF_RTERR);
}

TEST_F(Action, dynamic_rules) {
  EXPECT_EQ(run("DRULE_ALLOC r0, 7; DRULE_SOURCE_PORTS r0, 0; DRULE_DEST_PORTS r0, 0; DRULE_ADD r0, 0; BREAK"), 0);
  ASSERT_EQ(drules().size(), 1u);
  const qvx_drule &d = drules()[0];
  EXPECT_EQ(d.dr_lifetime, 60u);
  EXPECT_EQ(d.dr_proto, 6);
  EXPECT_EQ(d.dr_ifmask, 0xffffffffu);
  EXPECT_EQ(d.dr_saddr[0], 0x0a000001u);
  EXPECT_EQ(d.dr_smask[0], 0xffffffffu);
  EXPECT_EQ(d.dr_daddr[0], 0u);
  EXPECT_EQ(d.dr_dmask[0], 0u);
  EXPECT_EQ(d.dr_sport_lo, 0);
  EXPECT_EQ(d.dr_sport_hi, 65535);
  EXPECT_EQ(d.dr_dport_lo, 0);
  EXPECT_EQ(d.dr_dport_hi, 0);
  EXPECT_EQ(d.dr_vport, 7u);
  EXPECT_EQ(d.dr_flags, 1);
  drules().clear();
  EXPECT_EQ(run("DRULE_ALLOC r0, 9; DRULE_DEST_IP r0, 0x0a000005; DRULE_DEST_IP_MASK r0, -1; "
                "DRULE_DEST_PORTS r0, 2049; DRULE_SOURCE_PORTS r0, 1024; DRULE_PROTO r0, 17; "
                "DRULE_TIMEOUT r0, 5; DRULE_INCOMING r0, 2; DRULE_SOURCE_IP r0, 1; "
                "DRULE_SOURCE_IP_MASK r0, 0xff; DRULE_ADD r0, 0; BREAK"), 0);
  ASSERT_EQ(drules().size(), 1u);
  const qvx_drule &e = drules()[0];
  EXPECT_EQ(e.dr_daddr[0], 0x0a000005u);
  EXPECT_EQ(e.dr_dmask[0], 0xffffffffu);
  EXPECT_EQ(e.dr_dport_lo, 2049);
  EXPECT_EQ(e.dr_dport_hi, 2049);
  EXPECT_EQ(e.dr_sport_lo, 1024);
  EXPECT_EQ(e.dr_sport_hi, 1024);
  EXPECT_EQ(e.dr_proto, 17);
  EXPECT_EQ(e.dr_lifetime, 5u);
  EXPECT_EQ(e.dr_flags, 0);
  EXPECT_EQ(e.dr_saddr[0], 1u);
  EXPECT_EQ(e.dr_smask[0], 0xffu);
  // Virtual port 0 is not handed over; setters without a record do
  // nothing; DRULE_ADD without one is a run-time error.
  drules().clear();
  EXPECT_EQ(run("DRULE_ALLOC r0, 0; DRULE_ADD r0, 0; DRULE_PROTO r0, 1; BREAK"), 0);
  EXPECT_TRUE(drules().empty());
  EXPECT_EQ(run("DRULE_ALLOC r0, 3; DRULE_ADD r0, 0; DRULE_ADD r0, 0; BREAK"), QVX_ERR_RUNTIME_OP);
  EXPECT_EQ(drules().size(), 1u);
  // A record left pending is released with the block (the leak check
  // of the sanitizer build sees it).
  EXPECT_EQ(run("DRULE_ALLOC r0, 3; BREAK"), 0);
  EXPECT_EQ(bag.qb_drule, nullptr);
}

TEST_F(Action, connection_and_packet_facts) {
  static const uint8_t iph[20] = {0x45};
  qvx_pktfacts facts{17, 20, 8, 512, iph, nullptr, 0};
  bag.qb_ifindex = 3;
  struct { const char *op; bool with_facts; uint32_t want; } cases[] = {
      {"SOURCE_IP", true, 0x0a000001}, {"DEST_IP", true, 0x0a000002},
      {"SOURCE_PORT", true, 40000},    {"DEST_PORT", true, 21},
      {"CONN_PROTO", true, 6},         {"PACKET_IP_PROTO", true, 17},
      {"PACKET_IP_PROTO", false, 256}, {"PACKET_INTERFACE", true, 3},
      {"PACKET_IP_HEADER_LEN", true, 20}, {"PACKET_TRANSPORT_HEADER_LEN", true, 8},
      {"PACKET_TRANSPORT_DATA_LEN", true, 512}, {"PACKET_TRANSPORT_DATA_LEN", false, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.op) + (c.with_facts ? "" : " without a packet"));
    bag.qb_facts = c.with_facts ? &facts : nullptr;
    r(4) = 0xdead;
    EXPECT_EQ(run(std::string(c.op) + " r4, 0; BREAK"), 0);
    EXPECT_EQ(r(4), c.want);
  }
  bag.qb_facts = &facts;
  EXPECT_EQ(run("PACKET_DEBUG r0, 3; BREAK"), 0);
  EXPECT_EQ(facts.pk_debug, 1);
  EXPECT_EQ(run("PACKET_DEBUG r0, 2; BREAK"), 0);
  EXPECT_EQ(facts.pk_debug, 0);
  // The header lexers need a lex module, which this engine refuses.
  EXPECT_EQ(run("PACKET_IP_HEADER_LEX r0, 0; PACKET_TRANSPORT_HEADER_LEX r0, 0; BREAK"), 0);
}

// Counters run on the forward scan module (tag 0, four counters).
struct Counters : Action {
  uint8_t rule[QVX_RR_SIZE] = {};
  qvx_scanmod *sm = nullptr;
  void SetUp() override {
    fs.add_automaton(0, "x");
    qvx_put_u32(fs.rec() + QVX_FS_TAG(0), QVX_TA_NCOUNTERS, 4);
    Action::SetUp();
    sm = (qvx_scanmod *)cs->cs_fwd.qd_bottom;
    bag.qb_cur = &sm->sm_head;
    qvx_put_u16(rule, QVX_RR_COUNTER, 2);
    bag.qb_rule = rule;
  }
  std::vector<std::pair<uint32_t, uint32_t>> tree() const {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    walk(sm->sm_tree, &v);
    return v;
  }
  static void walk(const qvx_mnode *n, std::vector<std::pair<uint32_t, uint32_t>> *v) {
    if (n == nullptr) return;
    walk(n->mn_left, v);
    v->push_back({n->mn_pos, n->mn_key});
    walk(n->mn_right, v);
  }
};

TEST_F(Counters, startcount_and_clrcount) {
  typedef std::vector<std::pair<uint32_t, uint32_t>> Nodes;
  bag.qb_pos = 10;
  EXPECT_EQ(run("STARTCOUNT r0, 0; BREAK"), 0);
  EXPECT_TRUE(tree().empty());
  EXPECT_EQ(run("STARTCOUNT r0, 100; BREAK"), 0);
  EXPECT_EQ(tree(), (Nodes{{110, 2 << 4}}));
  bag.qb_pos = 30;
  EXPECT_EQ(run("STARTCOUNT r0, 100; BREAK"), 0);
  EXPECT_EQ(tree(), (Nodes{{130, 2 << 4}}));  // one counter, the later one
  EXPECT_EQ(sm->sm_nextnode->mn_pos, 130u);
  EXPECT_EQ(bag.qb_regs->rb_cntpos, 130u);
  // A rule with suffix bytes counts with the identifier after its own.
  rule[QVX_RR_NSUFFIX] = 2;
  as_filter(1);
  EXPECT_EQ(run("STARTCOUNT r0, 5; BREAK"), 0);
  EXPECT_EQ(tree(), (Nodes{{35, 3 << 4}, {130, 2 << 4}}));
  EXPECT_EQ(sm->sm_nextnode->mn_pos, 35u);
  EXPECT_EQ(run("CLRCOUNT r0, 0; BREAK"), 0);
  EXPECT_EQ(tree(), (Nodes{{130, 2 << 4}}));
  EXPECT_EQ(sm->sm_nextnode->mn_pos, 130u);
  EXPECT_EQ(bag.qb_regs->rb_cntkey, 0u);
  // An identifier beyond the automaton's counters, and a program without
  // a rule, are run-time errors.
  qvx_put_u16(rule, QVX_RR_COUNTER, 4);
  EXPECT_EQ(run("STARTCOUNT r0, 5; BREAK"), QVX_ERR_RUNTIME_OP);
  bag.qb_rule = nullptr;
  EXPECT_EQ(run("STARTCOUNT r0, 5; BREAK"), QVX_ERR_RUNTIME_OP);
  EXPECT_EQ(tree(), (Nodes{{130, 2 << 4}}));
}

TEST_F(Counters, free_list_grows_in_doubling_chunks) {
  qvx_mnodes_freeall(cs);
  std::vector<qvx_mnode *> taken;
  std::vector<uint32_t> chunks;
  for (int i = 0; i < 4 + 8 + 16 + 32 + 64 + 128 + 128; i++) {
    void *before = cs->cs_mchunks;
    taken.push_back(qvx_mnode_take(cs));
    ASSERT_NE(taken.back(), nullptr);
    if (cs->cs_mchunks != before) chunks.push_back(cs->cs_mchunksz);
  }
  EXPECT_EQ(chunks, (std::vector<uint32_t>{4, 8, 16, 32, 64, 128, 128}));
  EXPECT_EQ(cs->cs_mfree, nullptr);  // every node of the chunks is in use
  for (auto *n : taken) qvx_mnode_give(cs, n);
}

TEST(MatchTree, keeps_position_then_key_order) {
  std::mt19937 rng(7);
  std::vector<qvx_mnode> pool(400);
  std::multiset<std::pair<uint32_t, uint32_t>> model;
  qvx_mnode *root = nullptr;
  size_t next = 0;
  for (int step = 0; step < 4000; step++) {
    if (next < pool.size() && (model.empty() || rng() % 3 != 0)) {
      qvx_mnode *n = &pool[next++];
      n->mn_pos = rng() % 50;
      n->mn_key = (rng() % 4) << 4;
      qvx_mtree_insert(&root, n);
      model.insert({n->mn_pos, n->mn_key});
    } else if (!model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      qvx_mnode *n = qvx_mtree_unlink(&root, it->first, it->second);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(std::make_pair(n->mn_pos, n->mn_key), *it);
      model.erase(it);
    }
    qvx_mnode *f = qvx_mtree_first(root);
    if (model.empty()) {
      ASSERT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(std::make_pair(f->mn_pos, f->mn_key), *model.begin());
    }
  }
  EXPECT_EQ(qvx_mtree_unlink(&root, 999, 0), nullptr);
}

}  // namespace

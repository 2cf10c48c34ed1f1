// Test fixture for the payload engine: a filter set record built in
// memory (instructions, string pool, payload filters, filter sets and
// connection types, global variables, an optional pattern automaton), a
// small assembler for rule programs, and a recording stand-in for what
// connection tracking provides (qvx_log_action, drule_add, zrg_flush).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ac_builder.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"

extern "C" {
#include "qvx_int.h"
#include "qvx_walkform.h"
#include "qvx_ops.h"
}

namespace qvxtest {

struct LogRecord {
  int status, action;
  uint32_t filter;
  uint64_t pos;
  int withdata;
  std::string note, data;
};

// Everything the engine logged since the last clear.
std::vector<LogRecord> &log_records();
std::vector<void *> &zrg_flushes();
// The dynamic rule records handed to drule_add since the last clear.
std::vector<qvx_drule> &drules();

// Sum of a statistics counter over all CPU blocks.
uint64_t stat(unsigned index);

// Assembles "MNEM rd, op1[, op2]" lines; "name:" defines a label; an
// operand "rN" is a register, "@name" a label's index, "$text" the pool
// offset of a string literal, anything else a number.  A line
// "!MNEM" is the negated form.
class Program {
 public:
  Program(std::vector<uint8_t> *pool) : pool_(pool) {}
  // Appends a program, returns the index of its first instruction.
  uint32_t add(const std::string &text);
  std::vector<qvx_insn> &insns() { return insns_; }
  void raw(uint16_t op, uint8_t flags, int32_t op1, int32_t op2) {
    insns_.push_back(qvx_insn{op, flags, 0, op1, op2});
  }

 private:
  int32_t operand(const std::string &tok, uint8_t *flags, uint8_t regflag,
                  std::vector<std::pair<size_t, std::string>> *fix, size_t at, int which);
  std::vector<uint8_t> *pool_;
  std::vector<qvx_insn> insns_;
  std::map<std::string, uint32_t> labels_;
};

// A filter set record with its vectors, laid out as the reader leaves a
// converted image (pointers in the 64-bit fields).
class FilterSet {
 public:
  FilterSet();
  ~FilterSet();
  FilterSet(const FilterSet &) = delete;
  FilterSet &operator=(const FilterSet &) = delete;
  // Filter set `id` with `nfilters` payload filters and `nwords` per-
  // connection variable words, and optionally init programs (0 = none).
  void add_set(uint8_t id, uint32_t nfilters, uint32_t nwords, uint32_t fwd = 0, uint32_t bwd = 0);
  uint32_t pool_string(const std::string &s);
  // Tag `tag` gets a full-state automaton that accepts `word`.
  void add_automaton(uint32_t tag, const std::string &word);
  // Tag `tag` gets the given automaton tables (see build_ac), walked in
  // the engine's form built from them unless use_walk_form(false).
  void set_tables(uint32_t tag, AcTables t);
  void use_walk_form(bool on);
  AcTables &tables(uint32_t tag) { return autom_.at(tag); }
  // Rule contexts (record 0 stays unused); returns the new one's number.
  uint8_t *add_context(uint32_t *number);
  void set_generation(uint32_t g) { qvx_put_u32(rec_.data(), QVX_FS_GEN, g); }
  uint8_t *pfilter(uint32_t i) { return &pfilters_[i * QVX_PF_SIZE]; }
  uint32_t *gvars() { return gvars_.data(); }
  void finish();  // (re)writes the pointers; call after changing vectors
  uint8_t *rec() { return rec_.data(); }
  Program prog;
  std::vector<uint8_t> pool;

 private:
  std::vector<uint8_t> rec_;
  std::vector<uint32_t> firstpf_, npf_, nwords_, gvars_;
  std::vector<uint8_t> ctypes_, pfilters_, contexts_;
  std::vector<AcTables> autom_;
  bool walk_form_ = true;
  void load_walk_form();
};

// One connection with a context per packet.
struct Conn {
  explicit Conn(FilterSet &fs, std::vector<uint8_t> sets = {});
  ~Conn();
  // One packet of one direction, cut into chunks at the given sizes.
  int packet(const std::string &data, std::vector<size_t> cuts = {}, bool fwd = true);
  qvx_constate *cs;
  qvx_bag bag;
  FilterSet &fs;
  std::string out;    // the output rebuilt from the output chain
  bool changed = false;
  uint32_t outbytes = 0;
};

// One packet on the forward stream of `cs` over `fs`, cut after each
// length of `cuts` (what is left goes as one chunk); the first error ends
// it.  `out`, when given, gets what the top record handed out.
int forward_packet(FilterSet &fs, qvx_constate *cs, const std::string &s, const std::vector<size_t> &cuts,
                   std::string *out = nullptr);

// A context for running blocks directly, with filter 0 and block 0.
void direct_bag(qvx_bag *bag, FilterSet &fs, qvx_constate *cs);

// One connection whose blocks are run directly with execblock: open()
// allocates it with the given filter sets and points `bag` at filter 0,
// block 0; close() (or the destructor) cleans the bag up and frees it.
struct DirectConn {
  DirectConn() = default;
  DirectConn(const DirectConn &) = delete;
  DirectConn &operator=(const DirectConn &) = delete;
  ~DirectConn() { close(); }
  void open(const std::vector<uint8_t> &sets = {});
  void close();
  uint32_t &r(int n) { return *qvx_reg(&bag, n); }
  bool cond() const { return (bag.qb_flags & QVX_BAGF_COND) != 0; }
  FilterSet fs;
  qvx_constate *cs = nullptr;
  qvx_bag bag{};
};

// Test fixture around a DirectConn: clears the log, then opens the
// connection with `sets` (a derived SetUp may fill `sets` and `fs`
// before calling this one).  `Base` is a fixture to set up first.
template <class Base = ::testing::Test>
struct DirectTest : Base, DirectConn {
  std::vector<uint8_t> sets;
  void SetUp() override {
    Base::SetUp();
    log_records().clear();
    open(sets);
  }
  void TearDown() override {
    close();
    Base::TearDown();
  }
};

}  // namespace qvxtest

// Reference builder of pattern-tag automata for tests and benchmarks: an
// Aho-Corasick automaton over the literals of a list of rules, in the
// engine's encoding.  States up to `full_depth` are full 256-word rows,
// deeper ones compressed lists with failure links.  With `nocase` the
// literals match in any case (full rows filled for both cases; compressed
// lists always compare lower case); without it full rows hold only the
// literal's own bytes.  Each accepting state lists the rule records of every
// literal that ends there (its own and its suffixes), in rule order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvxtest {

class FilterSet;

struct AcRule {
  std::string lit;           // the literal the automaton finds
  std::string prefix, suffix;  // class mask bytes around it
  uint16_t pfidx = 0;
  uint8_t set = 1;
  uint32_t insn = 0;
  uint16_t dmin = 0, dmax = 0;
  uint8_t gap = 0, pgslot = 0, pgbit = 0, pgreq = 0, r0req = 255, creg = 0, flags = 0;
};

struct AcTables {
  std::vector<uint32_t> full, cidx, ctrans, fail, first, cntmap;
  std::vector<uint8_t> rules, profile;
  uint32_t nstates = 0, nfull = 0, nlistrules = 0, ncntrules = 0, ncounters = 0, lastnoninit = 0;
  std::vector<uint32_t> rule_of_record;  // which AcRule each record is (~0u: counter only)
};

// Builds the tables; the patterns' texts go into fs's pool.  `initial` are
// counter-only records queued at position 0 of every stream.
// The fields of a rule record that come from the rule as it is (filter,
// set, instruction, distances, class lengths, gap, pattern group, r0,
// connection register); pattern, counter and flags are the builder's.
void put_rule_fields(uint8_t *rr, const AcRule &r);

AcTables build_ac(FilterSet &fs, const std::vector<AcRule> &rules, uint32_t full_depth,
                  bool nocase, const std::vector<AcRule> &initial = {});

// The same from the rule compiler's builder (qvc_aho.c): its own split into
// full and compressed states, always case-insensitive; suffix rules get
// counters 1..k in rule order, as the compiler's reader numbers them.
AcTables build_qvc(FilterSet &fs, const std::vector<AcRule> &rules,
                   const std::vector<AcRule> &initial = {});

}  // namespace qvxtest

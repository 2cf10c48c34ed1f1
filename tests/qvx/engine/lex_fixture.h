// A world for lexer tests: a filter set with a lexer program assembled
// from text, the image data the programs name (strings, one Horspool
// record, one class table, one regex, small rule programs) and a run of
// one stream through a lex module with a recording module above it and
// recording plugs.
//
// Program text: instructions separated by ';' or newlines, each
// "[label:] TYPE [argument]" with the type names of lex_typetab; an
// argument is a number, "@label" (an instruction index, lexer labels
// first, then the rule programs below) or "$name" (the pool offset of the
// string `name`, or of the named strings sp, sp_cr, crlf, colon, nul,
// get).  "RAW type argument" writes any type.
//
// Image data: Horspool record 0 searches "needle"; class table 0 holds
// space and tab, table 1 every byte; regex 0 is "ab+c".  Rule programs: r42 (r3 = 42), inc
// (r3 + 1), log_if_a (logs "was-a"), count (logs "request"), rterr (an
// operation that does not exist), remove_self (removes the lexer).
#pragma once

#include <string>
#include <vector>

#include "engine_fixture.h"

extern "C" {
#include "qvx_lex.h"
}

namespace qvxtest {

struct LexResult {
  int rc = 0;
  std::string seen;        // "P<id>:<token>;" per plug, "E<code>:<note>;" per
                           // error and "L:<note>;" per LOG, in order
  uint32_t value = 0;      // the lexer's value and flags afterwards
  uint8_t flags = 0;
  std::string up;          // what the module above the lexer was handed
  std::string up_at_plug;  // ... when the first plug was called
  std::string out;         // what came out at the top
  std::string dump;        // the first debug dump's text
  std::string types_after; // the stack afterwards, "scan,top"
};

class LexWorld {
 public:
  LexWorld();
  void assemble(const std::string &text);
  void dump_on_error() { dump_ = true; }
  // The connection's capture context (its debug event ring) during runs.
  void capture(qvx_capture *cc) { capture_ = cc; }
  // One stream cut into chunks of the given sizes (the rest in one).
  LexResult run(const std::string &input, const std::vector<size_t> &cuts = {});
  FilterSet fs;

 private:
  uint32_t pool(const std::string &name);
  std::vector<uint8_t> lex_, munch_, horsp_, bpreg_;
  std::map<std::string, uint32_t> rules_;
  uint32_t setup_ = 0;
  bool dump_ = false;
  qvx_capture *capture_ = nullptr;
};

// One stream through a connection of a loaded image with the given
// filter sets; `seen` as above, `value` is r3 of filter 0 afterwards.
LexResult run_image_stream(const uint8_t *fs, const std::vector<uint8_t> &sets, const std::string &input,
                           const std::vector<size_t> &cuts = {});

}  // namespace qvxtest

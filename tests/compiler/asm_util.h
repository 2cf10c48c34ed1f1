// Helpers of the in-process assembler and lexer builder tests: a parse
// state set up as parsefilters sets it up, instructions as values, pool
// texts, and small documents of code and types read by the assembler's
// and the builder's own entry points.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include "qvc.h"
}

namespace qvcasm {

struct State
{
    struct qvc_config cfg = {};
    struct qvc_parse st;
    State() { qvc_parse_setup(&st, &cfg); }
    ~State() { qvc_parse_release(&st); }
};

struct Insn
{
    int op, flags;
    int32_t op1, op2;
    bool operator==(const Insn &o) const { return op == o.op && flags == o.flags && op1 == o.op1 && op2 == o.op2; }
};
std::ostream &operator<<(std::ostream &os, const Insn &i);

Insn At(struct qvc_parse *p, uint32_t i);
std::string PoolText(const struct qvc_parse *p, uint32_t off);
// The text between the first two double quotes of a line.
std::string Quoted(const std::string &line);

// Defines an empty type of that name (as a connection type would).
void DefineType(struct qvc_parse *p, const char *name);

// Reads a document fragment with expat: elements inside a <code> root go
// to the assembler's structured elements and their text is code; elements
// inside a <type> go to the lexer builder. Returns the errors counted; the
// messages are in *err when given.
int ReadCode(struct qvc_parse *p, const std::string &xml, std::string *err = nullptr);
int ReadTypes(struct qvc_parse *p, const std::string &xml, std::string *err = nullptr);

struct Lex
{
    uint32_t type, arg;
    bool operator==(const Lex &o) const { return type == o.type && arg == o.arg; }
};
std::ostream &operator<<(std::ostream &os, const Lex &l);
std::vector<Lex> LexProgram(const struct qvc_parse *p, uint32_t from = 0);

} // namespace qvcasm

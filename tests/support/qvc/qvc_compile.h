// A rule-definition document compiled by the real qvc (plain input, -r) in
// a folder of its own; the image bytes and what qvc printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qva::test {

struct Compiled
{
    int rc = -1; // qvc's exit status (-1: it did not run)
    std::vector<uint8_t> image;
    std::string messages; // standard output and error
};

Compiled CompileRules(const std::string &document);


// "<fset>" around the body, with the agent port every document carries.
std::string RuleDocument(const std::string &body);

} // namespace qva::test

// A real temporary tree, integrity rules over it ingested as the
// configuration gives them, and scans of the file and directory scanners
// run to their end on one Subscans row each.
#pragma once

#include "IntegrityFixture.h"

#include <set>
#include <string>
#include <vector>

namespace integritytest {

// A rule of one set over `base`: the monitored attributes, then any
// Include/Exclude elements and set attributes.
std::string FileRule(int id, const std::string& element, const std::string& base, const std::string& attributes,
                     const std::string& elements = "", const std::string& setAttributes = "");

class FileScanTest : public IntegrityTest
{
public:
    // Paths below the tree's root.
    std::string Path(const std::string& rel) const { return root + "/" + rel; }
    void Write(const std::string& rel, const std::string& content);
    void Mkdir(const std::string& rel);
    void Symlink(const std::string& target, const std::string& rel);
    void Remove(const std::string& rel);
    void Rename(const std::string& from, const std::string& to);

protected:
    void SetUp() override;

    void Ingest(const std::vector<std::string>& rules);
    // A scan of `kind` with one subscan per type, limited to the rule ids
    // given; runs one scanner after the other to their end; the scan id.
    int64_t Scan(int kind, const std::vector<std::string>& types = {"File"}, const std::vector<int64_t>& ruleIds = {});
    // Runs a scanner on the subscan row until it ends; true when finished.
    bool RunSubscan(int64_t subscanId);

    // The current keys (relative to the root) of a type, sorted.
    std::set<std::string> Keys(const std::string& type = "File");
    // The attributes "name=value" of the current row of a key.
    std::set<std::string> Attributes(const std::string& rel, const std::string& type = "File");
    // The events of the last scan as "change old -> new" (keys relative to
    // the root).
    std::multiset<std::string> Events();

    std::string root;
    ZRAgent::CSystemIntegrityThread controller;
    std::vector<int64_t> lastSubscans;
    int eventMark = 0;
    bool expectFinished = true; // what Scan expects of each scanner
};

} // namespace integritytest

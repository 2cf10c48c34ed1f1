// Helpers of the schema tests: script surgery and schema dumps.
#pragma once

#include "SqliteDatabase.h"

#include <set>
#include <string>
#include <vector>

namespace dbtest {

// The statements (lines) of a script, without those that contain any of `drop`.
std::string WithoutLines(const char* script, const std::vector<std::string>& drop);
// Replaces the first occurrence of `from` by `to`; fails the test when absent.
std::string Replace(std::string text, const std::string& from, const std::string& to);

// "type name" of every schema object, and "table.column type default" of every
// column, sorted: the shape of a database, ignoring column order.
std::set<std::string> SchemaShape(ZRAgent::CSqliteDatabase& db);
// The same with the column order kept, one line per object, for golden files.
std::string SchemaDump(ZRAgent::CSqliteDatabase& db);

} // namespace dbtest

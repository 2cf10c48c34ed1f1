// The SQL aggregate "hash" of the integrity database: hash(value, digest)
// over the rows of a query gives one digest (a blob) of the values of its
// first argument in row order, made with the digest its second argument
// names ("sha1" gives 20 bytes); an unknown name is an SQL error, and no rows
// give NULL. Each value enters as its type byte, its length (8 bytes, big
// endian) and its bytes, so that no two row sequences share a digest input.
// The integrity monitor compares digests across runs: the form must not change.
#ifndef ZRAGENT_SQL_HASH_AGGREGATE_H
#define ZRAGENT_SQL_HASH_AGGREGATE_H

#include <wx/wxsqlite3.h>

#include <string>
#include <vector>

namespace ZRAgent {

class CSqlHashAggregate : public wxSQLite3AggregateFunction {
public:
    void Aggregate(wxSQLite3FunctionContext& ctx) override;
    void Finalize(wxSQLite3FunctionContext& ctx) override;
};

// What hash(value, digestName) gives over rows of the text values `utf8` in
// this order, without a query: empty for no values or an unknown name.
wxMemoryBuffer HashTextValues(const char* digestName, const std::vector<const std::string*>& utf8);

} // namespace ZRAgent

#endif

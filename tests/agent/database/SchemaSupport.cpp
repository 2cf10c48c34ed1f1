#include "SchemaSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dbtest {

std::string WithoutLines(const char* script, const std::vector<std::string>& drop)
{
    std::istringstream in(script);
    std::string line, out;
    while (std::getline(in, line)) {
        bool keep = true;
        for (const std::string& d : drop)
            if (line.find(d) != std::string::npos)
                keep = false;
        if (keep)
            out += line + "\n";
    }
    return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

namespace {

struct Object {
    std::string type, name;
};

std::vector<Object> Objects(ZRAgent::CSqliteDatabase& db)
{
    std::vector<Object> out;
    wxSQLite3ResultSet r = db.ExecuteQuery(
        "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;");
    while (r.NextRow())
        out.push_back({std::string(r.GetAsString(0).utf8_str()), std::string(r.GetAsString(1).utf8_str())});
    return out;
}

std::vector<std::string> Columns(ZRAgent::CSqliteDatabase& db, const std::string& table)
{
    std::vector<std::string> out;
    wxSQLite3ResultSet r = db.ExecuteQuery(wxString::FromUTF8(("PRAGMA table_info(" + table + ");").c_str()));
    while (r.NextRow()) {
        std::string col = std::string(r.GetAsString(1).utf8_str()) + " " + std::string(r.GetAsString(2).utf8_str());
        if (!r.IsNull(4))
            col += " default " + std::string(r.GetAsString(4).utf8_str());
        if (r.GetInt(5))
            col += " pk";
        out.push_back(col);
    }
    return out;
}

} // namespace

std::set<std::string> SchemaShape(ZRAgent::CSqliteDatabase& db)
{
    std::set<std::string> shape;
    for (const Object& o : Objects(db)) {
        shape.insert(o.type + " " + o.name);
        if (o.type == "table" || o.type == "view")
            for (const std::string& c : Columns(db, o.name))
                shape.insert(o.name + "." + c);
    }
    return shape;
}

std::string SchemaDump(ZRAgent::CSqliteDatabase& db)
{
    std::string out;
    for (const Object& o : Objects(db)) {
        out += o.type + " " + o.name;
        if (o.type == "table" || o.type == "view") {
            out += ":";
            for (const std::string& c : Columns(db, o.name))
                out += " " + c + ",";
        }
        out += "\n";
    }
    return out;
}

} // namespace dbtest

#include "FileScanFixture.h"

#include "qvacore/Time.h"

#include <wx/utils.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace integritytest {

std::string FileRule(int id, const std::string& element, const std::string& base, const std::string& attributes,
                     const std::string& elements, const std::string& setAttributes)
{
    std::string attrs;
    size_t start = 0;
    while (start < attributes.size()) {
        size_t end = attributes.find(',', start);
        if (end == std::string::npos)
            end = attributes.size();
        attrs += "<" + attributes.substr(start, end - start) + "/>";
        start = end + 1;
    }
    const std::string n = std::to_string(id);
    return "<IntegrityRule id=\"" + n + "\" name=\"rule" + n + "\" identifier=\"" + n + "\" hash=\"h" + n +
           "\" severity=\"2\"><" + element + " baseDirectory=\"" + base + "\"" + setAttributes + "><Attributes>" +
           attrs + "</Attributes>" + elements + "</" + element + "></IntegrityRule>";
}

void FileScanTest::SetUp()
{
    IntegrityTest::SetUp();
    root = tmp->path() + "/tree";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    std::lock_guard<std::mutex> hold(host.lock);
    host.settings.hashAlgorithms = "sha256";
}

void FileScanTest::Write(const std::string& rel, const std::string& content)
{
    std::ofstream out(Path(rel), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << rel;
}

void FileScanTest::Mkdir(const std::string& rel)
{
    ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel;
}

void FileScanTest::Symlink(const std::string& target, const std::string& rel)
{
    ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
}

void FileScanTest::Remove(const std::string& rel)
{
    ASSERT_EQ(remove(Path(rel).c_str()), 0) << rel;
}

void FileScanTest::Rename(const std::string& from, const std::string& to)
{
    ASSERT_EQ(rename(Path(from).c_str(), Path(to).c_str()), 0) << from;
}

void FileScanTest::Ingest(const std::vector<std::string>& rules)
{
    host.SetRules(rules);
    ControllerAccess::Ingest(controller);
    ControllerAccess::Close(controller);
}

int64_t FileScanTest::Scan(int kind, const std::vector<std::string>& types, const std::vector<int64_t>& ruleIds)
{
    ZRAgent::CSqliteDatabase& db = Db();
    ZRRpc::CSqlScan scan;
    scan.SetAttributeInt("startTime", QvaCore::TimeNowMillis());
    scan.SetAttributeInt("startingHighestExistingEntityId", ScanStartingId());
    scan.SetAttributeInt("incrementalScan", kind);
    ZRAgent::SqlInsert(db, scan);
    for (int64_t id : ruleIds)
        db.ExecuteUpdate(wxString::Format("INSERT INTO ScanIntegrityRuleIds (scanId, integrityRuleId) VALUES (%lld, %lld);",
                                          static_cast<long long>(scan.GetScanId()), static_cast<long long>(id)));
    eventMark = db.ExecuteScalar("SELECT COALESCE(MAX(integrityEventId), 0) FROM IntegrityEvents;");
    lastSubscans.clear();
    for (const std::string& type : types) {
        ZRRpc::CSqlSubscan sub;
        sub.SetAttributeInt("scanId", scan.GetScanId());
        sub.SetAttribute("entityType", type);
        sub.SetScanStep(0);
        ZRAgent::SqlInsert(db, sub);
        lastSubscans.push_back(sub.GetSubscanId());
        EXPECT_EQ(RunSubscan(sub.GetSubscanId()), expectFinished) << type;
    }
    return scan.GetScanId();
}

bool FileScanTest::RunSubscan(int64_t subscanId)
{
    ZRRpc::CSqlSubscan* sub = new ZRRpc::CSqlSubscan;
    sub->SetKey(subscanId);
    EXPECT_TRUE(ZRAgent::SqlLoad(Db(), *sub));
    std::unique_ptr<ZRAgent::CIntegrityScanThread> t(ZRAgent::CIntegrityScanThread::CreateIntegrityScanThread(nullptr, sub));
    EXPECT_TRUE(t);
    if (!t)
        return false;
    EXPECT_TRUE(t->start(40));
    while (t->isRunning())
        wxMilliSleep(2);
    return t->IsFinished();
}

namespace {

std::string Relative(const std::string& root, const wxString& key)
{
    const std::string k = key.ToStdString();
    return k.compare(0, root.size() + 1, root + "/") == 0 ? k.substr(root.size() + 1) : k;
}

} // namespace

std::set<std::string> FileScanTest::Keys(const std::string& type)
{
    std::set<std::string> out;
    wxSQLite3ResultSet rows = Db().ExecuteQuery(wxString::Format(
        "SELECT key FROM Entitys WHERE entityType = '%s' AND supercededBy IS NULL;", type));
    while (rows.NextRow())
        out.insert(Relative(root, rows.GetAsString(0)));
    return out;
}

std::set<std::string> FileScanTest::Attributes(const std::string& rel, const std::string& type)
{
    std::set<std::string> out;
    wxSQLite3Statement st = Db().PrepareStatement(
        "SELECT name, value FROM EntityAttributes WHERE entityType = ?1 AND key = ?2 AND supercededBy IS NULL;");
    st.Bind(1, wxString(type));
    st.Bind(2, wxString::FromUTF8(Path(rel).c_str()));
    wxSQLite3ResultSet rows = st.ExecuteQuery();
    while (rows.NextRow())
        if (!rows.IsNull(0))
            out.insert((rows.GetAsString(0) + "=" + rows.GetAsString(1)).ToStdString());
    return out;
}

std::multiset<std::string> FileScanTest::Events()
{
    static const char* const changes[] = {"?", "created", "updated", "deleted", "renamed"};
    std::multiset<std::string> out;
    wxSQLite3ResultSet rows = Db().ExecuteQuery(wxString::Format(
        "SELECT e.change, w.key, i.key FROM IntegrityEvents e LEFT JOIN Entitys w ON w.entityId = e.wasEntity "
        "LEFT JOIN Entitys i ON i.entityId = e.isEntity WHERE e.integrityEventId > %d AND e.change BETWEEN 1 AND 4;",
        eventMark));
    while (rows.NextRow()) {
        const int change = rows.GetInt(0);
        out.insert(std::string(changes[change]) + " " + (rows.IsNull(1) ? "" : Relative(root, rows.GetAsString(1))) +
                   " -> " + (rows.IsNull(2) ? "" : Relative(root, rows.GetAsString(2))));
    }
    return out;
}

} // namespace integritytest

// Integrity events as a scan for changes writes them: the IntegrityEvents
// rows, and the CEF lines a loopback syslog receiver gets for them, once
// each, also when the scanner's transaction is rolled back and redone.
#include "FileScanFixture.h"

#include "FileIntegrityScanThread.h"
#include "LoopbackSyslog.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"

using namespace integritytest;

namespace {

std::string B64(const std::string& s)
{
    return QvaCore::ToUtf8(QvaCore::toBase64String(s));
}

class integrityEvents : public FileScanTest
{
protected:
    std::string Rule(const char* identifier, int severity)
    {
        return std::string("<IntegrityRule id=\"5\" name=\"web|files\" identifier=\"") + identifier +
               "\" hash=\"h\" severity=\"" + std::to_string(severity) + "\"><FileSet baseDirectory=\"" + root +
               "\"><Attributes><size/><sha256/></Attributes></FileSet></IntegrityRule>";
    }
};

const std::string k17 = "seventeen bytes!!";

} // namespace

TEST_F(integrityEvents, eachChangeGivesOneRowAndOneCefLine)
{
    // A name with "=", "\", a newline, "|" and a tab.
    const std::string odd = "a=b\\c\nd|e\tf";
    Write("changed", "old");
    Write("renamed", k17);
    Write("gone", "x");
    struct Level {
        int format;
        const char* identifier;
        int severity;
        std::string head, key, renamed;
    } const levels[] = {
        {1, "1000000", 4, "CEF:0|Vendor|Agent|9.0.0.3500|2000000|web\\|files|10|cn1=42 act=", " fname=",
         "renamed fname=" + Path("renamed") + " -> " + Path("moved")},
        {2, "", 5,
         "CEF:0|Vendor|Agent|9.0.0.3500|30|web\\|files|9|cn1=42 cn1Label=Host ID dvc=10.1.2.3 act=", " filePath=",
         "renamed oldfilePath=" + Path("renamed") + " filePath=" + Path("moved")},
    };
    for (const Level& l : levels) {
        Ingest({Rule(l.identifier, l.severity)});
        Scan(0);
        Write("changed", "newer");
        Rename("renamed", "moved");
        Remove("gone");
        Write(odd, "y");
        LoopbackSyslog syslog(l.format);
        Scan(1);
        const std::string escapedOdd = Path("a\\=b\\\\c\\nd|e\\\\x09f");
        EXPECT_EQ(syslog.Lines(),
                  (std::multiset<std::string>{l.head + "updated" + l.key + Path("changed") + " msg=sha256,size",
                                              l.head + l.renamed, l.head + "deleted" + l.key + Path("gone"),
                                              l.head + "created" + l.key + escapedOdd}))
            << l.format;
        EXPECT_EQ(Events(), (std::multiset<std::string>{"updated changed -> changed", "renamed renamed -> moved",
                                                        "deleted gone -> ", "created  -> " + odd}));
        // The update's row: its key and the description of both pairs.
        wxSQLite3ResultSet row = Db().ExecuteQuery(wxString::Format(
            "SELECT key, description, severity, status, entityType FROM IntegrityEvents WHERE change = 2 AND "
            "integrityEventId > %d;",
            eventMark));
        ASSERT_TRUE(row.NextRow());
        EXPECT_EQ(row.GetAsString(0).ToStdString(), Path("changed"));
        const std::string oldSha = "CBA06B5736FAF67E54B07B561EAE94395E774C517A7D910A54369E1263CCFBD4";
        const std::string newSha = "804F51F71254C4081E37E7C887073560F4A6FA6CDAD202E9AC67E032C43ED1E1";
        EXPECT_EQ(QvaCore::ToUtf8(row.GetAsString(1)),
                  "sha256:" + B64(oldSha) + "_" + B64(newSha) + "\nsize:" + B64("3") + "_" + B64("5"));
        EXPECT_EQ(row.GetInt(2), l.severity);
        EXPECT_EQ(row.GetInt(3), -1);
        EXPECT_EQ(row.GetAsString(4), "File");
        row.Finalize();
        // Next level: the tree as it was.
        Rename("moved", "renamed");
        Write("gone", "x");
        Write("changed", "old");
        Remove(odd);
        Ingest({});
    }
}

namespace {

// A file scanner whose step 300000 fails once with a database error on its
// second key, so that the transaction holding the first key's event is
// rolled back and redone.
class FailOnceScanner : public ZRAgent::CFileIntegrityScanThread
{
public:
    using CFileIntegrityScanThread::CFileIntegrityScanThread;
    static ZRAgent::CIntegrityScanThread* Make(ZRRpc::CSqlSubscan* s) { return new FailOnceScanner(s); }
    static int s_calls;

protected:
    void GatherAttributes(const wxString& key, ZRAgent::EntityInfoList& entities) override
    {
        if (++s_calls == 2)
            throw wxSQLite3Exception(WXSQLITE_ERROR, "injected fault");
        CFileIntegrityScanThread::GatherAttributes(key, entities);
    }
};
int FailOnceScanner::s_calls = 0;

} // namespace

TEST_F(integrityEvents, aRolledBackEventSendsNoLine)
{
    Ingest({Rule("7", 2)});
    Scan(0);
    Write("first", "1");
    Write("second", "2");
    LoopbackSyslog syslog(1);
    ZRAgent::CIntegrityScanThread::RegisterScanner("File", &FailOnceScanner::Make);
    Scan(1);
    ZRAgent::CIntegrityScanThread::RegisterScanner("File", nullptr);
    const std::string head = "CEF:0|Vendor|Agent|9.0.0.3500|7|web\\|files|6|cn1=42 act=created fname=";
    EXPECT_EQ(syslog.Lines(), (std::multiset<std::string>{head + Path("first"), head + Path("second")}));
    EXPECT_EQ(Events(), (std::multiset<std::string>{"created  -> first", "created  -> second"}));
}

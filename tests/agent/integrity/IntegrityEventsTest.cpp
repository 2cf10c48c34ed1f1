// Integrity events as a scan for changes writes them: the IntegrityEvents
// rows, and the CEF lines a loopback syslog receiver gets for them, once
// each, also when the scanner's transaction is rolled back and redone.
#include "FileScanFixture.h"

#include "FileIntegrityScanThread.h"
#include "Syslogger.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace integritytest;

namespace {

// The syslog settings of the test (CEF at a format level) and the loopback
// port that receives the lines.
class LoopbackSyslog : public ZRAgent::CSyslogConfigSource
{
public:
    explicit LoopbackSyslog(int format) : m_format(format)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ZRAgent::SetSyslogConfigSource(this);
    }
    ~LoopbackSyslog() override
    {
        ZRAgent::CIntegrityScanThread::SyslogClose();
        ZRAgent::SetSyslogConfigSource(nullptr);
        close(m_fd);
    }
    // The messages (after the priority, time and host) until none came for
    // 300 ms.
    std::multiset<std::string> Lines()
    {
        std::multiset<std::string> out;
        pollfd p{m_fd, POLLIN, 0};
        std::vector<char> buf(70000);
        while (poll(&p, 1, 300) == 1) {
            const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
            const std::string d(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
            const size_t cef = d.find("CEF:0|");
            out.insert(cef == std::string::npos ? d : d.substr(cef));
        }
        return out;
    }
    bool GetConfigurationTick(uint32_t& tick) const override
    {
        tick = 7;
        return true;
    }
    void GetSyslogSettings(bool& enabled, wxString& host, int& port, int& facility, int& format,
                           const wxString&) const override
    {
        enabled = true;
        host = "127.0.0.1";
        port = m_port;
        facility = 16;
        format = m_format;
    }
    void GetHostIdentity(wxString& identity, int& hostId) const override
    {
        identity = "10.1.2.3";
        hostId = 42;
    }
    void GetTenantInfo(int& id, wxString& name) const override
    {
        id = 0;
        name.clear();
    }
    bool IsTestMode() const override { return true; }
    wxString GetVendorDisplayName() const override { return "Vendor"; }
    wxString GetProductDisplayName() const override { return "Agent"; }

private:
    int m_format;
    int m_fd = -1;
    int m_port = 0;
};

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

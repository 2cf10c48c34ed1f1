// The package thread: the entries of the base content and their order, the
// size limit (also for a stream of unknown length), the configuration
// encrypted for the support certificate, the protected database key, the
// package file's name and mode, and the failures that leave no package.
#include "DiagnosticFixture.h"

#include "qvacore/Envelope.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using diagtest::App;
using diagtest::Entry;
using diagtest::ReadFile;
using diagtest::ReadZip;
using diagtest::RunPackage;
using diagtest::WriteFile;
using ZRAgent::CCreateDiagnosticThread;

namespace {

std::vector<std::string> Names(const std::vector<Entry>& entries)
{
    std::vector<std::string> names;
    for (const Entry& e : entries)
        names.push_back(e.name);
    return names;
}

const Entry* Find(const std::vector<Entry>& entries, const std::string& name)
{
    for (const Entry& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// True when the DER or PEM bytes are PKCS#7 enveloped data whose one
// recipient is the built-in support certificate.
bool EnvelopedForSupport(const std::string& bytes, bool pem)
{
    BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    PKCS7* p7 = pem ? PEM_read_bio_PKCS7(in, nullptr, nullptr, nullptr) : d2i_PKCS7_bio(in, nullptr);
    BIO_free(in);
    bool ok = false;
    X509* support = QvaCore::LoadSupportCertificate();
    if (p7 != nullptr && PKCS7_type_is_enveloped(p7) && support != nullptr) {
        STACK_OF(PKCS7_RECIP_INFO)* recipients = p7->d.enveloped->recipientinfo;
        if (sk_PKCS7_RECIP_INFO_num(recipients) == 1) {
            PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_RECIP_INFO_value(recipients, 0)->issuer_and_serial;
            ok = X509_NAME_cmp(id->issuer, X509_get_issuer_name(support)) == 0 &&
                 ASN1_INTEGER_cmp(id->serial, X509_get_serialNumber(support)) == 0;
        }
    }
    X509_free(support);
    PKCS7_free(p7);
    return ok;
}

} // namespace

TEST(package, base_content_in_order_with_the_size_limit)
{
    App app;
    CAgentApp& a = app.a();
    const std::string ini = a.GetIniPath().utf8_string(), config = a.GetConfigFilePath().utf8_string();
    WriteFile(ini, "Trace=Diag\n");
    WriteFile(a.GetAgentDbPath().utf8_string(), ""); // empty: kept as an empty entry
    WriteFile(config, "signed configuration");
    chmod(config.c_str(), 0640);
    WriteFile(app.Work() + "/config.bin", "image");
    const std::string exe = "qvdiag_agent";
    struct Case
    {
        uint64_t limit;
        bool tooLarge;
    } cases[] = {{1 << 20, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        app.AddConfigThread();
        auto t = RunPackage(0, c.limit);
        EXPECT_EQ(0, t->GetStatusCode()) << t->GetStatusText();
        const std::string zip = app.Diag() + "/" + t->GetToken().utf8_string() + ".zip";
        struct stat st;
        ASSERT_EQ(0, stat(zip.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777) << "owner-only package";
        EXPECT_NE(0, access((app.Diag() + "/" + t->GetToken().utf8_string() + ".tmp").c_str(), F_OK));
        std::vector<Entry> entries = ReadZip(zip);
        const std::vector<std::string> expected = {"Agent/" + exe + ".ini",    "Agent/" + exe + ".db",
                                                   "Agent/" + exe + ".config", "Agent/config.p7",
                                                   "Agent/config.bin",         "Agent/guids.txt"};
        EXPECT_EQ(expected, Names(entries)) << "no database key is loaded in this object";
        const Entry* iniEntry = Find(entries, "Agent/" + exe + ".ini");
        const Entry* configEntry = Find(entries, "Agent/" + exe + ".config");
        const Entry* db = Find(entries, "Agent/" + exe + ".db");
        ASSERT_TRUE(iniEntry && configEntry && db);
        EXPECT_EQ(0640, configEntry->mode & 0777) << "mode bits of the local file";
        EXPECT_TRUE(iniEntry->text);
        EXPECT_EQ("", db->content);
        EXPECT_EQ("", db->comment);
        if (c.tooLarge) {
            EXPECT_EQ("Content too large", iniEntry->comment);
            EXPECT_EQ("File 'Agent/" + exe +
                          ".ini' is too large (11 bytes).\nIt has been omitted from the "
                          "report.\nLocal path: " +
                          ini + "\n",
                      iniEntry->content);
            EXPECT_EQ("Content too large", configEntry->comment);
            EXPECT_TRUE(configEntry->text);
        } else {
            EXPECT_EQ("Trace=Diag\n", iniEntry->content);
            // The signed configuration leaves only enveloped for support.
            EXPECT_EQ(std::string::npos, configEntry->content.find("signed configuration"));
            EXPECT_TRUE(EnvelopedForSupport(configEntry->content, false));
            EXPECT_FALSE(configEntry->text);
            const Entry* p7 = Find(entries, "Agent/config.p7");
            ASSERT_TRUE(p7);
            EXPECT_TRUE(EnvelopedForSupport(p7->content, false));
            const Entry* guids = Find(entries, "Agent/guids.txt");
            ASSERT_TRUE(guids);
            EXPECT_EQ(0u, guids->content.find("Manager GUID: ")) << guids->content;
            EXPECT_NE(std::string::npos, guids->content.find("\r\nAgent GUID: "));
        }
        delete CAgentAppTestAccess::Config(a);
        CAgentAppTestAccess::Config(a) = nullptr;
    }
}

TEST(package, database_key_only_protected)
{
    App app;
    CAgentApp& a = app.a();
    const std::string plain = "k3y-Of-The-Databases";
    CAgentAppTestAccess::DatabaseKey(a).reset(new wxMemoryBuffer);
    CAgentAppTestAccess::DatabaseKey(a)->AppendData(plain.data(), plain.size());
    app.AddConfigThread();
    auto t = RunPackage(0, 1 << 20);
    std::vector<Entry> entries = ReadZip(app.Diag() + "/" + t->GetToken().utf8_string() + ".zip");
    const Entry* info = Find(entries, "Agent/db_info.txt");
    ASSERT_TRUE(info);
    EXPECT_EQ(std::string::npos, info->content.find(plain)) << "no key in clear";
    EXPECT_TRUE(EnvelopedForSupport(info->content, true));
}

TEST(package, without_configuration_thread_cut_after_signed_configuration)
{
    App app;
    CAgentApp& a = app.a();
    WriteFile(a.GetIniPath().utf8_string(), "Trace=Diag\n");
    WriteFile(a.GetConfigFilePath().utf8_string(), "signed");
    WriteFile(app.Work() + "/config.bin", "image");
    auto t = RunPackage(CCreateDiagnosticThread::LOGS, 1 << 20);
    std::vector<Entry> entries = ReadZip(app.Diag() + "/" + t->GetToken().utf8_string() + ".zip");
    EXPECT_EQ((std::vector<std::string>{"Agent/qvdiag_agent.ini", "Agent/qvdiag_agent.config"}), Names(entries))
        << "delivered with what it holds";
}

// A pipe cannot tell its length: its content is held to the limit too.
TEST(package, unknown_length_held_to_the_limit)
{
    struct Case
    {
        uint64_t limit;
        std::string content;
    } cases[] = {{64, "0123456789"}, {4, "File 'Agent/qvdiag_agent.ini' is too large (more than 4 bytes)."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        App app;
        const std::string fifo = app.a().GetIniPath().utf8_string();
        unlink(fifo.c_str());
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        std::thread writer([&fifo] {
            int fd = open(fifo.c_str(), O_WRONLY);
            ssize_t n = write(fd, "0123456789", 10);
            (void)n;
            close(fd);
        });
        auto t = RunPackage(0, c.limit);
        writer.join();
        std::vector<Entry> entries = ReadZip(app.Diag() + "/" + t->GetToken().utf8_string() + ".zip");
        const Entry* e = Find(entries, "Agent/qvdiag_agent.ini");
        ASSERT_TRUE(e);
        EXPECT_EQ(0u, e->content.find(c.content)) << e->content;
    }
}

TEST(package, tokens_move_past_names_taken)
{
    App app;
    const long long now = time(nullptr);
    WriteFile(app.Diag() + "/" + std::to_string(now) + ".zip", "unfetched");
    WriteFile(app.Diag() + "/" + std::to_string(now + 1) + ".tmp", "running");
    WriteFile(app.Diag() + "/" + std::to_string(now + 2) + ".zip", "unfetched");
    CCreateDiagnosticThread t(0, 0);
    EXPECT_EQ(std::to_string(now + 3), t.GetToken().utf8_string());
    EXPECT_EQ(app.Diag() + "/" + std::to_string(now + 3) + ".tmp", t.GetTarget().utf8_string());
}

TEST(package, failures_leave_other_files_alone)
{
    App app;
    // A target that appeared after the thread was made is not its own: it
    // is neither written nor handed out as the package.
    auto t = std::make_unique<CCreateDiagnosticThread>(0, 0);
    const std::string target = t->GetTarget().utf8_string();
    WriteFile(target, "someone else's");
    ASSERT_TRUE(t->start(50, true, 0));
    t->join();
    EXPECT_EQ(500, t->GetStatusCode());
    EXPECT_EQ("File '" + target + "' exists", t->GetStatusText().utf8_string());
    EXPECT_FALSE(t->IsPackageInProgress());
    EXPECT_EQ("someone else's", ReadFile(target));
    EXPECT_NE(0, access((app.Diag() + "/" + t->GetToken().utf8_string() + ".zip").c_str(), F_OK));

    // No diagnostic directory: the file cannot be made (event 3005).
    unlink(target.c_str());
    rmdir(app.Diag().c_str());
    auto u = RunPackage(0, 0);
    EXPECT_EQ(500, u->GetStatusCode());
    EXPECT_EQ("Unable to create file '" + u->GetTarget().utf8_string() + "'", u->GetStatusText().utf8_string());
    wxLog::FlushActive();
    bool logged = false;
    for (const std::string& m : app.h->messages)
        logged |= m.rfind("3005|fopen(" + u->GetTarget().utf8_string() + ")|Error 2 - ", 0) == 0;
    EXPECT_TRUE(logged);
}

// The state-capture script beside the program writes into the scratch
// directory it is given; its files and the agent's other logs go under the
// system's name. A failing script leaves its output instead.
TEST(package, system_information_from_the_script)
{
    struct utsname host;
    ASSERT_EQ(0, uname(&host));
    const std::string sys = std::string("Agent/") + host.sysname + "/";
    struct Case
    {
        const char* script;
        std::vector<std::string> entries;
    } cases[] = {
        {"#!/bin/sh\necho captured\necho state > \"$1/state.txt\"\n",
         {sys + "qva-state-capture-output.txt", sys + "state.txt", sys + "qv_monitor.log", sys + "events.1"}},
        {"#!/bin/sh\necho no luck >&2\nexit 3\n", {"Agent/scriptErrorOutput.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        App app;
        app.AddConfigThread();
        const std::string script = app.t.path() + "/qva-state-capture.sh";
        WriteFile(script, c.script);
        chmod(script.c_str(), 0700);
        WriteFile(app.Work() + "/qv_monitor.log", "monitor");
        mkdir((app.Work() + "/log").c_str(), 0700);
        WriteFile(app.Work() + "/log/events.1", "event");
        auto t = RunPackage(CCreateDiagnosticThread::SYSI, 1 << 20);
        std::vector<Entry> entries = ReadZip(app.Diag() + "/" + t->GetToken().utf8_string() + ".zip");
        std::vector<std::string> got;
        for (const Entry& e : entries)
            if (e.name.rfind(sys, 0) == 0 || e.name == "Agent/scriptErrorOutput.txt")
                got.push_back(e.name);
        EXPECT_EQ(c.entries, got);
        const Entry* out = Find(entries, c.entries[0]);
        ASSERT_TRUE(out);
        EXPECT_NE(std::string::npos, out->content.find(c.entries.size() > 1 ? "captured" : "no luck"));
        const bool failed = c.entries.size() == 1;
        EXPECT_EQ(failed, access((app.Diag() + "/" + t->GetToken().utf8_string()).c_str(), F_OK) == 0)
            << "the scratch directory stays only after a failed run";
    }
}

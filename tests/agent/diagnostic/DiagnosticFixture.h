// An application object (test mode, not running) in a temporary directory,
// with its diagnostic directory, for the package thread's tests.
#pragma once

#include "AppHarness.h"
#include "ConfigUpdateThread.h"
#include "CreateDiagnosticThread.h"

#include "files.h"
#include "tempdir.h"

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// Reaches the application's configuration thread and credentials.
class CAgentAppTestAccess
{
public:
    static ZRAgent::CConfigUpdateThread*& Config(CAgentApp& a) { return a.m_configThread; }
    static wxString& AgentFingerprint(CAgentApp& a) { return a.m_agentFingerprint; }
    static std::unique_ptr<wxMemoryBuffer>& DatabaseKey(CAgentApp& a) { return a.m_databaseKey; }
};

namespace diagtest {

struct App
{
    qva::test::TempDir t{"qvdiag"};
    std::unique_ptr<agenttest::Harness> h;
    explicit App(std::vector<std::string> args = {"-t"})
    {
        setenv("QVA_FINGERPRINT_FILE", (t.path() + "/fingerprint.key").c_str(), 1);
        h.reset(new agenttest::Harness(t.path() + "/qvdiag_agent", args));
        mkdir(Diag().c_str(), 0700);
    }
    ~App()
    {
        delete CAgentAppTestAccess::Config(a());
        CAgentAppTestAccess::Config(a()) = nullptr;
    }
    CAgentApp& a() { return *h->app; }
    // A configuration thread (not started) holding the empty configuration.
    void AddConfigThread() { CAgentAppTestAccess::Config(a()) = new ZRAgent::CConfigUpdateThread; }
    std::string Diag() { return h->app->GetDiagDir().utf8_string(); }
    std::string Work() { return h->app->GetWorkDir().utf8_string(); }
};

using qva::test::ReadFile;
using qva::test::WriteFile;

struct Entry
{
    std::string name;
    std::string content;
    std::string comment;
    bool text = false;
    int mode = 0;
};

// The entries of a zip file, in order.
inline std::vector<Entry> ReadZip(const std::string& path)
{
    std::vector<Entry> entries;
    wxFFileInputStream file(wxString::FromUTF8(path));
    wxZipInputStream zip(file);
    std::unique_ptr<wxZipEntry> e;
    while (e.reset(zip.GetNextEntry()), e) {
        Entry out;
        out.name = e->GetName(wxPATH_UNIX).utf8_string();
        out.comment = e->GetComment().utf8_string();
        out.text = e->IsText();
        out.mode = e->GetMode();
        char piece[4096];
        while (zip.Read(piece, sizeof piece).LastRead() > 0)
            out.content.append(piece, zip.LastRead());
        entries.push_back(out);
    }
    return entries;
}

// Runs one package thread to its end; the thread for its status and token.
inline std::unique_ptr<ZRAgent::CCreateDiagnosticThread> RunPackage(uint32_t items, uint64_t limit)
{
    std::unique_ptr<ZRAgent::CCreateDiagnosticThread> t(new ZRAgent::CCreateDiagnosticThread(items, limit));
    if (t->start(50, true, 0))
        t->join();
    return t;
}

} // namespace diagtest

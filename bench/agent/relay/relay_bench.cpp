// Relay B mirroring relay A: a fixture repository of signed components
// (incompressible bytes, 100 MiB unless the first argument gives MiB) is
// mirrored into A's package root, A serves it with the relay's own web
// server (P/qvvp starting P/nginx, the build's link to Debian's nginx, on
// a loopback port), and each round times
//   - relay B: UDLRELAY_Duplicate from A's URL into an empty package root
//     (index, signature, every file fetched over TLS and its digest checked);
//   - curl: one curl process fetching the same files from A (-k, one
//     connection kept alive).
// Rounds (second argument, default 3) alternate the two; the best time of
// each and their ratio are printed. Wall time.
//
//   bench_agent_relay [MiB] [rounds]
#include "RelayCertificate.h"
#include "RelayPackageTree.h"
#include "RelayWebServer.h"
#include "UdlRelayLibrary.h"

#include "files.h"
#include "process.h"
#include "tempdir.h"
#include "testnginx.h"
#include "udlrepo.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using qva::test::RepoComponent;
using qva::test::TempDir;
using qva::test::UdlRepo;

constexpr int kComponents = 10;
constexpr int kFilesPerComponent = 4;

std::string RandomBytes(std::mt19937_64& random, size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t word = random();
        std::copy(reinterpret_cast<const char*>(&word), reinterpret_cast<const char*>(&word) + 8, &out[i]);
    }
    return out;
}

// Components of classes 3 and 22, `mib` MiB in all.
std::vector<RepoComponent> Fixture(size_t mib)
{
    std::mt19937_64 random(36);
    const size_t fileSize = mib * 1024 * 1024 / (kComponents * kFilesPerComponent);
    std::vector<RepoComponent> components;
    for (int c = 0; c < kComponents; ++c) {
        RepoComponent component;
        component.productClass = c % 2 == 0 ? 3 : 22;
        component.type = c + 1;
        component.version = "1.0." + std::to_string(c);
        for (int f = 0; f < kFilesPerComponent; ++f)
            component.files["part" + std::to_string(f) + ".bin"] = RandomBytes(random, fileSize);
        components.push_back(component);
    }
    return components;
}

// The publisher's files, relative to the repository root.
std::vector<std::string> RepositoryFiles(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

uint64_t TreeBytes(const std::string& root, const std::vector<std::string>& files)
{
    uint64_t bytes = 0;
    for (const std::string& f : files)
        bytes += std::filesystem::file_size(root + "/" + f);
    return bytes;
}

class Relay
{
public:
    explicit Relay(const std::string& libraryDirectory)
    {
        if (!m_library.Load(libraryDirectory + "/libudlrelay.so") || m_library.UDLRELAY_Startup(0) <= 0)
            m_library.Unload();
    }
    ~Relay()
    {
        if (m_library.IsLoaded())
            m_library.UDLRELAY_Shutdown();
    }
    bool Loaded() const { return m_library.IsLoaded(); }

    int32_t Mirror(const std::string& into, const std::string& from)
    {
        UDLRELAY_Context context = nullptr;
        if (m_library.UDLRELAY_CreateContext(&context, wxString(into).wc_str()) <= 0)
            return 0;
        const wxString url(from);
        UDLRELAY_Source source{};
        source.url = const_cast<wchar_t*>(static_cast<const wchar_t*>(url.wc_str()));
        UDLRELAY_Product product{}; // the whole repository
        void* result = nullptr;
        const int32_t status = m_library.UDLRELAY_Duplicate(context, &product, 1, &source, 1, &result);
        if (result != nullptr)
            m_library.UDLRELAY_DestroyData(result);
        m_library.UDLRELAY_DestroyContext(context);
        return status;
    }

private:
    ZRAgent::UDLRelayLibrary m_library;
};

// A held loopback port whose next port (the upload service's) is held too.
uint16_t RelayPort()
{
    return static_cast<uint16_t>(qva::test::HeldLoopbackPortPair());
}

// Relay A's web server: the relay's configuration in open mode on a
// loopback port, started through the program directory's qvvp and nginx.
class WebServer
{
public:
    WebServer(const std::string& relay, const std::string& packageRoot)
    {
        for (const std::string& d : {relay, relay + "/logs", packageRoot + "upload"})
            mkdir(d.c_str(), 0711);
        m_in.errorLog = relay + "/logs/error.log";
        m_in.pidFile = relay + "/nginx.pid";
        m_in.certFile = relay + "/qv_relay.pem";
        m_in.keyFile = relay + "/qv_relay.key";
        m_in.packageRoot = packageRoot;
        m_in.uploadDir = packageRoot + "upload/";
        m_in.ipv4Address = "127.0.0.1";
        m_in.relayPort = RelayPort();
        const std::string program = QVA_PROGRAM_DIRECTORY;
        const ZRAgent::WebServerPaths paths{program + "/qvvp", program + "/nginx", relay, relay + "/nginx.conf",
                                            relay + "/nginx.tmp"};
        m_server.reset(new ZRAgent::CRelayWebServer(paths, m_in));
        up = ZRAgent::MakeRelayCertificate(m_in.certFile, m_in.keyFile) && m_server->Start(false);
        m_servicePidFile = relay + "/qvvp-fastcgi.pid";
    }
    ~WebServer()
    {
        if (up)
            m_server->Stop(true);
        // Stopping nginx leaves the upload service running.
        const long service = atol(qva::test::ReadFile(m_servicePidFile).c_str());
        if (service > 1)
            kill(static_cast<pid_t>(service), SIGTERM);
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_in.relayPort) + "/"; }

    bool up = false;

private:
    ZRAgent::WebServerConfigInputs m_in;
    std::unique_ptr<ZRAgent::CRelayWebServer> m_server;
    std::string m_servicePidFile;
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// One curl process fetching every file of the list from `url` into `into`.
bool CurlFetch(const std::string& url, const std::vector<std::string>& files, const std::string& into,
               const std::string& configPath)
{
    std::ofstream config(configPath);
    for (const std::string& f : files)
        config << "url = \"" << url << f << "\"\noutput = \"" << into << "/" << f << "\"\n";
    config.close();
    std::string out;
    return qva::test::RunCommand("curl -sSk --fail --create-dirs --config '" + configPath + "' 2>&1", out) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100;
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    if (access(qva::test::kNginxProgram, X_OK) != 0) {
        fprintf(stderr, "needs Debian's nginx (scripts/install-deps.sh)\n");
        return 1;
    }
    TempDir dir("qva-relay-bench-");
    chmod(dir.path().c_str(), 0711); // nginx's worker runs unprivileged
    UdlRepo repo(dir.file("repo"));
    repo.Publish(Fixture(mib));
    const std::vector<std::string> files = RepositoryFiles(repo.Root());
    const uint64_t bytes = TreeBytes(repo.Root(), files);

    const std::string lib = dir.file("L");
    mkdir(lib.c_str(), 0700);
    qva::test::WriteFile(lib + "/libudlrelay.so", qva::test::ReadFile(QVA_UDLRELAY_LIBRARY));
    repo.WriteTrustKey(lib);
    Relay relay(lib);
    if (!relay.Loaded()) {
        fprintf(stderr, "the relay library did not load\n");
        return 1;
    }
    const std::string relayA = dir.file("A");
    const std::string rootA = relayA + "/udl/";
    mkdir(relayA.c_str(), 0711);
    if (relay.Mirror(rootA, repo.Root()) <= 0) {
        fprintf(stderr, "relay A could not mirror the fixture\n");
        return 1;
    }
    ZRAgent::PublishTree(rootA);
    WebServer web(relayA, rootA);
    if (!web.up) {
        fprintf(stderr, "relay A's web server did not start\n");
        return 1;
    }

    double bestMirror = 1e9, bestCurl = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const std::string b = dir.file("B" + std::to_string(round));
        auto start = std::chrono::steady_clock::now();
        const int32_t status = relay.Mirror(b + "/", web.Url());
        const double mirror = Seconds(std::chrono::steady_clock::now() - start);
        if (status != UDLRELAY_OK || TreeBytes(b, files) != bytes) {
            fprintf(stderr, "relay B's mirror failed: status %d\n", status);
            return 1;
        }
        const std::string c = dir.file("C" + std::to_string(round));
        start = std::chrono::steady_clock::now();
        const bool fetched = CurlFetch(web.Url(), files, c, dir.file("curl.conf"));
        const double curl = Seconds(std::chrono::steady_clock::now() - start);
        if (!fetched || TreeBytes(c, files) != bytes) {
            fprintf(stderr, "curl's fetch failed\n");
            return 1;
        }
        printf("round %d: relay B %.3f s (%.1f MiB/s), curl %.3f s (%.1f MiB/s)\n", round + 1, mirror,
               bytes / 1048576.0 / mirror, curl, bytes / 1048576.0 / curl);
        bestMirror = std::min(bestMirror, mirror);
        bestCurl = std::min(bestCurl, curl);
        qva::test::RemoveTree(b);
        qva::test::RemoveTree(c);
    }
    printf("%zu files, %.1f MiB: relay B best %.3f s, curl best %.3f s, relay/curl time ratio %.2f\n", files.size(),
           bytes / 1048576.0, bestMirror, bestCurl, bestMirror / bestCurl);
    return 0;
}

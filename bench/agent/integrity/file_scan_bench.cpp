// The file scanner over a real tree (wall time, warm cache), beside the
// limit of hashing the same bytes once in one thread:
//
//   BM_Sha256Limit           read and SHA-256 every file of the tree (the floor)
//   BM_FileBaseline/<sha>    a baseline of the tree (permissions, inodeNumber,
//                            owner, group, size, lastModified, created, and
//                            sha256 when the argument is 1)
//   BM_ScanForChangesUnchanged  a scan for changes of the unchanged tree
//   BM_NewFilesInBaseline    new files of unique content beside a baseline
//                            ten times as large (the content-match lookups),
//                            up to 10,000 beside 100,000
//
// The tree is a copy of /usr/include and /usr/lib/x86_64-linux-gnu up to
// 16,763 files or 292 MB, or the folder QVA_BENCH_TREE names.
#include "IntegrityBenchSupport.h"
#include "IntegrityScanThread.h"
#include "SqlRecord.h"

#include "qvacore/Time.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <wx/utils.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using integritybench::BenchEnv;

const size_t kMaxFiles = 16763;
const int64_t kMaxBytes = 292LL * 1000 * 1000;

struct Tree {
    std::string root;
    std::vector<std::string> files;
    int64_t bytes = 0;
};

// Regular files below `dir`, depth first, until the limits.
void Collect(const std::string& dir, std::vector<std::string>& out, int64_t& bytes, bool limited)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> subdirs;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            subdirs.push_back(path);
        else if (S_ISREG(st.st_mode) && (!limited || (out.size() < kMaxFiles && bytes + st.st_size <= kMaxBytes))) {
            out.push_back(path);
            bytes += st.st_size;
        }
    }
    closedir(d);
    for (const std::string& s : subdirs)
        Collect(s, out, bytes, limited);
}

BenchEnv* Env();

const Tree& GetTree()
{
    static Tree tree;
    if (!tree.root.empty())
        return tree;
    if (const char* given = getenv("QVA_BENCH_TREE")) {
        tree.root = given;
    } else {
        tree.root = Env()->dir + "/tree";
        mkdir(tree.root.c_str(), 0755);
        std::vector<std::string> sources;
        int64_t bytes = 0;
        Collect("/usr/include", sources, bytes, true);
        Collect("/usr/lib/x86_64-linux-gnu", sources, bytes, true);
        for (const std::string& src : sources) {
            const std::string dst = tree.root + src;
            const std::string parent = dst.substr(0, dst.rfind('/'));
            for (size_t at = tree.root.size() + 1; (at = parent.find('/', at)) != std::string::npos; ++at)
                mkdir(parent.substr(0, at).c_str(), 0755);
            mkdir(parent.c_str(), 0755);
            std::ifstream in(src, std::ios::binary);
            std::ofstream out(dst, std::ios::binary);
            out << in.rdbuf();
        }
    }
    int64_t bytes = 0;
    Collect(tree.root, tree.files, bytes, false);
    tree.bytes = bytes;
    return tree;
}

BenchEnv* Env()
{
    return integritybench::Setup();
}

// One file set over `root`; the digests when asked.
void OneFileSet(ZRAgent::CSqliteDatabase& db, const std::string& root, bool sha256)
{
    db.ExecuteUpdate("DELETE FROM IntegrityRules; DELETE FROM FileSets; DELETE FROM Entitys; DELETE FROM Scans;");
    db.ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId, name, severity) VALUES (1, 'bench', 2);");
    wxSQLite3Statement st = db.PrepareStatement(
        "INSERT INTO FileSets (integrityRuleId, directory, directorySearchBase, followLinks, monitorPermissions, "
        "monitorInodeNumber, monitorOwner, monitorGroup, monitorSize, monitorLastModified, monitorCreated, "
        "monitorSha256) VALUES (1, ?1, ?1, 0, 1, 1, 1, 1, 1, 1, 1, ?2);");
    st.Bind(1, wxString::FromUTF8(root.c_str()));
    st.Bind(2, sha256 ? 1 : 0);
    st.ExecuteUpdate();
}

// Runs one File subscan of a new scan of `kind` to its end.
void RunScan(ZRAgent::CSqliteDatabase& db, int kind)
{
    db.ExecuteUpdate("INSERT INTO Entitys (entityType) VALUES ('-ScanStart-');");
    const int64_t start = db.GetLastRowId().GetValue();
    db.ExecuteUpdate("DELETE FROM Entitys WHERE entityType = '-ScanStart-';");
    ZRRpc::CSqlScan scan;
    scan.SetAttributeInt("startTime", QvaCore::TimeNowMillis());
    scan.SetAttributeInt("startingHighestExistingEntityId", start);
    scan.SetAttributeInt("incrementalScan", kind);
    ZRAgent::SqlInsert(db, scan);
    ZRRpc::CSqlSubscan* sub = new ZRRpc::CSqlSubscan;
    sub->SetAttributeInt("scanId", scan.GetScanId());
    sub->SetAttribute("entityType", "File");
    sub->SetScanStep(0);
    ZRAgent::SqlInsert(db, *sub);
    std::unique_ptr<ZRAgent::CIntegrityScanThread> t(ZRAgent::CIntegrityScanThread::CreateIntegrityScanThread(nullptr, sub));
    t->start(50);
    while (t->isRunning())
        wxMilliSleep(1);
}

void Rates(benchmark::State& state, size_t files, int64_t bytes)
{
    const double runs = static_cast<double>(state.iterations());
    state.counters["files/s"] = benchmark::Counter(runs * files, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(runs * bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_Sha256Limit(benchmark::State& state)
{
    Env();
    const Tree& tree = GetTree();
    std::vector<unsigned char> buffer(524288);
    for (auto _ : state) {
        for (const std::string& f : tree.files) {
            const int fd = open(f.c_str(), O_RDONLY);
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            ssize_t n;
            off_t at = 0;
            while ((n = pread(fd, buffer.data(), buffer.size(), at)) > 0) {
                EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
                at += n;
            }
            unsigned char md[32];
            unsigned len = 0;
            EVP_DigestFinal_ex(ctx, md, &len);
            EVP_MD_CTX_free(ctx);
            close(fd);
        }
    }
    Rates(state, tree.files.size(), tree.bytes);
}
BENCHMARK(BM_Sha256Limit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FileBaseline(benchmark::State& state)
{
    ZRAgent::CSqliteDatabase db;
    Env();
    const Tree& tree = GetTree();
    db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL);
    OneFileSet(db, tree.root, state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        db.ExecuteUpdate("DELETE FROM Entitys; DELETE FROM Scans;");
        state.ResumeTiming();
        RunScan(db, 0);
    }
    Rates(state, tree.files.size(), state.range(0) ? tree.bytes : 0);
    state.counters["entities"] = db.ExecuteScalar("SELECT COUNT(*) FROM Entitys;");
}
BENCHMARK(BM_FileBaseline)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ScanForChangesUnchanged(benchmark::State& state)
{
    ZRAgent::CSqliteDatabase db;
    Env();
    const Tree& tree = GetTree();
    db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL);
    OneFileSet(db, tree.root, true);
    RunScan(db, 0);
    for (auto _ : state)
        RunScan(db, 1);
    Rates(state, tree.files.size(), tree.bytes);
    state.counters["events"] = db.ExecuteScalar("SELECT COUNT(*) FROM IntegrityEvents WHERE change BETWEEN 1 AND 4;");
}
BENCHMARK(BM_ScanForChangesUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NewFilesInBaseline(benchmark::State& state)
{
    ZRAgent::CSqliteDatabase db;
    BenchEnv* env = Env();
    const std::string root = env->dir + "/many" + std::to_string(state.range(0));
    const int baseline = static_cast<int>(state.range(0)), added = static_cast<int>(state.range(1));
    auto make = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string dir = root + "/" + std::to_string(i / 1000);
            mkdir(dir.c_str(), 0755);
            std::ofstream(dir + "/f" + std::to_string(i)) << "content of file number " << i << "\n";
        }
    };
    mkdir(root.c_str(), 0755);
    make(0, baseline);
    db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL);
    OneFileSet(db, root, true);
    const uint32_t start = QvaCore::SystemTickCount();
    RunScan(db, 0);
    state.counters["baseline ms"] = QvaCore::TickElapsed(start, QvaCore::SystemTickCount());
    make(baseline, baseline + added);
    for (auto _ : state)
        RunScan(db, 1);
    state.counters["created"] = db.ExecuteScalar("SELECT COUNT(*) FROM IntegrityEvents WHERE change = 1;");
    if (getenv("QVA_BENCH_PLAN")) {
        wxSQLite3ResultSet plan = db.ExecuteQuery(
            "EXPLAIN QUERY PLAN SELECT [Entitys].[entityId] FROM [Attributes] CROSS JOIN [Entitys] ON "
            "[Entitys].[entityId]=[Attributes].[entityId] WHERE [Attributes].[entityId]<1 AND [entityType]='File' "
            "AND [name]='sha256' AND [name] IN ('md5','sha1','sha256') AND [value]='x' AND ([supercededBy]=0 OR "
            "[supercededBy] ISNULL);");
        while (plan.NextRow())
            fprintf(stderr, "plan: %s\n", static_cast<const char*>(plan.GetAsString(3).utf8_str()));
    }
}
BENCHMARK(BM_NewFilesInBaseline)->Args({1000, 100})->Args({10000, 1000})->Args({30000, 3000})->Args({100000, 10000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();

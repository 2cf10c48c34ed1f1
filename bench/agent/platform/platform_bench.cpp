// The user provider over a fixture of N accounts and N groups (every
// account in two groups): it reads each file once and builds one member
// map, so the time grows with N, not N x N. And FileGetSecurityInfo plus
// GetFileTimestamps per file, as an integrity scan calls them.
#include <benchmark/benchmark.h>

#include "AgentApp.h"
#include "HostDataSource.h"

#include "tempdir.h"

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

void BM_ReadHostUsers(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    qva::test::TempDir dir;
    mkdir((dir.path() + "/etc").c_str(), 0755);
    std::ofstream passwd(dir.path() + "/etc/passwd"), group(dir.path() + "/etc/group");
    for (int k = 0; k < n; k++) {
        passwd << "user" << k << ":x:" << 10000 + k << ":" << 10000 + k << "::/home:/bin/sh\n";
        group << "group" << k << ":x:" << 10000 + k << ":user" << k << ",user" << (k + 1) % n << "\n";
    }
    passwd.close();
    group.close();
    ZRAgent::CHostDataSource source =
        ZRAgent::HostDataSourceOfRoot(wxString::FromUTF8(dir.path().c_str()), [] { return int64_t(0); });
    for (auto _ : state) {
        QvaCore::CHostMetaDataQueryResult result;
        benchmark::DoNotOptimize(ZRAgent::ReadHostUsers(source, result));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadHostUsers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileSecurityAndTimes(benchmark::State& state)
{
    qva::test::TempDir dir;
    std::vector<wxString> files;
    for (int k = 0; k < 1000; k++) {
        std::string path = dir.path() + "/f" + std::to_string(k);
        std::ofstream(path) << k;
        files.push_back(wxString::FromUTF8(path.c_str()));
    }
    size_t k = 0;
    wxString uid, user, gid, group, permissions, acl;
    for (auto _ : state) {
        const wxString& path = files[k++ % files.size()];
        int64_t accessed, modified, changed, size;
        benchmark::DoNotOptimize(CAgentApp::GetFileTimestamps(path, &accessed, &modified, &changed, &size, nullptr));
        permissions.clear();
        benchmark::DoNotOptimize(CAgentApp::FileGetSecurityInfo(path, uid, user, gid, group, permissions, acl));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileSecurityAndTimes)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

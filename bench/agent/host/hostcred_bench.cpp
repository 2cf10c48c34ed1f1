// Look-ups of cached user names (mutex plus a map of id texts), from one
// and from four threads. Wall time (UseRealTime): with four threads the
// figure is their combined rate, waits for the mutex included.
#include <benchmark/benchmark.h>

#include "HostCredCache.h"

namespace {

ZRAgent::CHostCredCache& Cache()
{
    static ZRAgent::CHostCredCache cache(256, [](const wxString&, const wxString& id, wxString& name) {
        name = "user" + id;
        return true;
    });
    return cache;
}

void BM_LookupHit(benchmark::State& state)
{
    std::vector<wxString> ids;
    for (int i = 0; i < 200; i++)
        ids.push_back(wxString::Format("%d", 1000 + i));
    wxString name;
    for (const wxString& id : ids)
        Cache().LookupId("", id, name);
    size_t k = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cache().LookupId("", ids[k++ % ids.size()], name));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupHit)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

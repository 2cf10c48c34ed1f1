// One sender to a UDP socket on 127.0.0.1 (nobody reads it; the kernel
// drops what does not fit), plain and CEF-sized lines, and UpdateConfig
// with an unchanged configuration tick as every event calls it.
//
// BM_Send reports wall time (UseRealTime: every call is a system call that
// sends a datagram); the other two, which stay in memory on one thread,
// report CPU time.
#include "Syslogger.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

class Source : public ZRAgent::CSyslogConfigSource
{
public:
    bool GetConfigurationTick(uint32_t& tick) const override
    {
        tick = 7;
        return true;
    }
    void GetSyslogSettings(bool& enabled, wxString&, int&, int&, int&, const wxString&) const override
    {
        enabled = true;
    }
    void GetHostIdentity(wxString& text, int& id) const override
    {
        text = "10.0.0.5:4118";
        id = 42;
    }
    void GetTenantInfo(int&, wxString&) const override {}
    bool IsTestMode() const override { return false; }
    wxString GetVendorDisplayName() const override { return "Veltrane"; }
    wxString GetProductDisplayName() const override { return "Qorvane Agent"; }
};
Source g_source;

int BoundPort(int& fd)
{
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void BM_Send(benchmark::State& state)
{
    int fd = -1;
    int port = BoundPort(fd);
    ZRAgent::CSyslogger s("pnp");
    s.SetSyslogEnabled(true);
    s.SetSyslogHost("127.0.0.1");
    s.SetSyslogPort(port);
    s.SetSyslogFormat(static_cast<int>(state.range(1)));
    if (!s.Open())
        state.SkipWithError("no socket");
    std::string message(static_cast<size_t>(state.range(0)), 'm');
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Send(message.c_str(), 1767600000));
    state.SetItemsProcessed(state.iterations());
    close(fd);
}
BENCHMARK(BM_Send)->Args({120, 0})->Args({900, 1})->Args({8000, 2})->UseRealTime();

void BM_UpdateConfigUnchanged(benchmark::State& state)
{
    ZRAgent::SetSyslogConfigSource(&g_source);
    ZRAgent::CSyslogger s("pnp");
    s.UpdateConfig();
    for (auto _ : state)
        s.UpdateConfig();
    ZRAgent::SetSyslogConfigSource(nullptr);
}
BENCHMARK(BM_UpdateConfigUnchanged);

void BM_HostIdentityCEF(benchmark::State& state)
{
    ZRAgent::SetSyslogConfigSource(&g_source);
    char buf[512];
    for (auto _ : state) {
        buf[0] = '\0';
        ZRAgent::CSyslogger::AppendHostIdentityCEF(2, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
    ZRAgent::SetSyslogConfigSource(nullptr);
}
BENCHMARK(BM_HostIdentityCEF);

} // namespace

// The application's source of this program: the benchmark's own.
const ZRAgent::CSyslogConfigSource& ZRAgent::GetAppSyslogConfigSource()
{
    return g_source;
}

BENCHMARK_MAIN();

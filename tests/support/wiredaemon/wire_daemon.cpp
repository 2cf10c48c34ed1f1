#include "wire_daemon.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "qvi_backend.h"

namespace qva::test {

bool WireDaemon::Start(const std::string &netns, const std::string &net_if, const std::string &host_if)
{
    return Launch({"--wire", net_if + "," + host_if, "--wire-threads", "1"}, "filtering the wire", netns);
}

bool WireDaemon::StartDevices()
{
    return Launch({}, "qva_filter: serving", "");
}

bool WireDaemon::Launch(const std::vector<std::string> &extra, const std::string &ready, const std::string &netns)
{
    const std::string dev = dir_.file("dev");
    mkdir(dev.c_str(), 0700);
    std::vector<std::string> argv = {QVA_TEST_FILTER_BIN, "--foreground", "--dev-dir", dev};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The log is appended to: a start after a stop looks only at its own lines.
    const size_t from = Log().size();
    if (!p_.Start(argv, dir_.file("filter.log"), netns))
        return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Log().find(ready, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end || p_.Wait(0) >= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return qvi_open_backend(qvi_backend_socket(), Control().c_str(), &qh_) == 0;
}

int WireDaemon::Stop(int sig)
{
    int rc = p_.Stop(sig);
    if (qh_) {
        qvi_close(qh_);
        qh_ = nullptr;
    }
    return rc;
}

std::vector<qva_log_entry_s> WireDaemon::RecordsUntil(const std::function<bool(const qva_log_entry_s &)> &last, int ms)
{
    std::vector<qva_log_entry_s> got;
    if (!qh_ || qvi_flush_logs(qh_) != 0) // records held for aggregation too
        return got;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread reader([&] {
        for (;;) {
            qvi_log_entry e;
            const uint8_t *data = nullptr;
            uint32_t len = 0;
            if (qvi_get_log(qh_, &e, &data, &len) != 0)
                break;
            qva_log_entry_s r;
            memcpy(&r, e.bytes, sizeof r);
            std::lock_guard<std::mutex> g(m);
            got.push_back(r);
            if (last(r))
                break;
        }
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    bool ended;
    {
        std::unique_lock<std::mutex> g(m);
        ended = cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return done; });
    }
    if (!ended)
        p_.Stop(); // the read returns once the socket closes
    reader.join();
    std::lock_guard<std::mutex> g(m);
    return got;
}

} // namespace qva::test

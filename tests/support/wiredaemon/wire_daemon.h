// qva_filter --wire between two interfaces of a network namespace, its
// device sockets in a folder of its own, and a handle of the agent's driver
// library on its control device.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "qva_devif.h"
#include "qvi.h"
#include "tempdir.h"
#include "files.h"

namespace qva::test {

class WireDaemon
{
public:
    WireDaemon() = default;
    ~WireDaemon() { Stop(); }

    // Starts it with one worker per direction; true once it filters the
    // wire and the handle is open.
    bool Start(const std::string &netns, const std::string &net_if, const std::string &host_if);
    // Starts it without a wire, in this namespace: only its devices, for a
    // client that loads images and reads records.
    bool StartDevices();
    // SIGTERM (or `sig`): its exit status (-1 when it was not running). It
    // may be started again after.
    int Stop(int sig = SIGTERM);

    qvi_handle *Handle() const { return qh_; }
    std::string Control() const { return dir_.file("dev") + "/qva"; }
    std::string Log() const { return ReadFile(dir_.file("filter.log")); }

    // Event records read until `last` says a record is the last one wanted,
    // or `ms` have passed (then the daemon is stopped, which ends the read).
    std::vector<qva_log_entry_s> RecordsUntil(const std::function<bool(const qva_log_entry_s &)> &last, int ms = 5000);

private:
    // Starts it with the extra arguments; true once its log holds `ready`
    // and the handle is open.
    bool Launch(const std::vector<std::string> &extra, const std::string &ready, const std::string &netns);

    TempDir dir_{"wired-"};
    Process p_;
    qvi_handle *qh_ = nullptr;
};

} // namespace qva::test

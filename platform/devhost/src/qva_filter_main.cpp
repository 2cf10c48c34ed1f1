// qva_filter: the driver host. Loads the packet filter module through the
// user-space kernel layer, serves its two minors on Unix sockets, and on
// SIGINT or SIGTERM closes every client and unloads the module in order.
//
//   qva_filter [--dev-dir DIR] [--foreground] [--conn-buckets N]
//              [--wire NETIF,HOSTIF] [--wire-threads N]
//
// With --wire it also sits as a bump in the wire between two interfaces
// (ulk/net_wire.h): NETIF towards the network, HOSTIF towards the host,
// with N workers per direction (default: the cores it may run on). SIGUSR1
// writes the wire's counters as a status line, as does stopping.
//
// --conn-buckets sets the connection table's bucket count (a power of two
// from 4096, default 65536) before the module loads; the table keeps it
// until the module is unloaded.
//
// Without --foreground it detaches and sends the kernel messages to syslog;
// with it, it stays attached and writes them to standard error.
#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "qva_devhost.h"
#include "qva_devwire.h"
#include "qva_sol.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "ulk/net_wire.h"

extern "C" {
#include "conntrack/conntrack.h"
}

namespace {

void usage(FILE *to)
{
    fprintf(to,
            "usage: qva_filter [--dev-dir DIR] [--foreground] [--conn-buckets N]\n"
            "                  [--wire NETIF,HOSTIF] [--wire-threads N]\n"
            "  --dev-dir DIR        folder of the device sockets qva and qva_ssl (default " QVA_WIRE_DEFAULT_DIR
            ")\n"
            "  --foreground         stay attached; kernel messages on standard error\n"
            "  --conn-buckets N     buckets of the connection table, a power of two from 4096 (default 65536)\n"
            "  --wire NETIF,HOSTIF  filter the frames between two interfaces\n"
            "  --wire-threads N     workers per direction of the wire (1..%d, default %u)\n"
            "  -h, --help           this text\n",
            ULK_WIRE_MAX_THREADS, ulk_wire_default_threads());
}

// The connection table's bucket count from its option text: 0 when it is set.
int set_conn_buckets(const std::string &text)
{
    char *end = nullptr;
    errno = 0;
    unsigned long n = strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n > UINT32_MAX ||
        conntrack_set_buckets(static_cast<uint32_t>(n)) != 0) {
        fprintf(stderr, "qva_filter: --conn-buckets needs a power of two from %u to %u\n",
                CT_NBUCKETS_MIN, CT_NBUCKETS_MAX);
        return 2;
    }
    return 0;
}

// The wire's counters as one line (received = passed + dropped + room).
void wire_status()
{
    ulk_wire_stats st{};
    ulk_wire_get_stats(&st);
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    cmn_err(CE_NOTE,
            "qva_filter: wire received %llu passed %llu (in %llu out %llu other %llu) "
            "dropped by verdict %llu (in %llu out %llu) dropped for room %llu injected %llu\n",
            u(st.received), u(st.in_passed + st.out_passed + st.other), u(st.in_passed),
            u(st.out_passed), u(st.other), u(st.in_dropped + st.out_dropped), u(st.in_dropped),
            u(st.out_dropped), u(st.room), u(st.injected));
}

// Workers per direction: 1..ULK_WIRE_MAX_THREADS, or 0 when not a number
// in that range.
unsigned parse_threads(const std::string &s)
{
    char *end = nullptr;
    errno = 0;
    unsigned long n = strtoul(s.c_str(), &end, 10);
    if (s.empty() || !isdigit(static_cast<unsigned char>(s[0])) || *end || errno ||
        n > ULK_WIRE_MAX_THREADS)
        return 0;
    return static_cast<unsigned>(n);
}

int detach()
{
    pid_t pid = fork();
    if (pid < 0)
        return errno;
    if (pid > 0)
        _exit(0);
    if (setsid() < 0)
        return errno;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO)
            close(null);
    }
    return chdir("/") == 0 ? 0 : errno;
}

// Unloads the module; clients have been closed, so EBUSY can only be a
// close still on its way: retry for a few seconds.
int unload()
{
    for (int i = 0; i < 50; i++) {
        int rc = ulk_module_unload(&qva_module);
        if (rc != EBUSY)
            return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return EBUSY;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dev_dir = QVA_WIRE_DEFAULT_DIR;
    bool foreground = false;
    std::string wire;
    unsigned wire_threads = ulk_wire_default_threads();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--dev-dir" && i + 1 < argc) {
            dev_dir = argv[++i];
        } else if (a.rfind("--dev-dir=", 0) == 0) {
            dev_dir = a.substr(10);
        } else if (a == "--foreground") {
            foreground = true;
        } else if (a == "--wire" && i + 1 < argc) {
            wire = argv[++i];
        } else if (a == "--conn-buckets" && i + 1 < argc) {
            if (set_conn_buckets(argv[++i]) != 0)
                return 2;
        } else if (a == "--wire-threads" && i + 1 < argc) {
            if ((wire_threads = parse_threads(argv[++i])) == 0) {
                fprintf(stderr, "qva_filter: --wire-threads needs a number from 1 to %d\n",
                        ULK_WIRE_MAX_THREADS);
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "qva_filter: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    if (dev_dir.empty()) {
        fprintf(stderr, "qva_filter: --dev-dir needs a folder\n");
        return 2;
    }

    if (dev_dir[0] != '/') {
        // Detaching changes to "/": keep a relative folder where it was meant.
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            fprintf(stderr, "qva_filter: cannot resolve %s: %s\n", dev_dir.c_str(), strerror(errno));
            return 1;
        }
        dev_dir = std::string(cwd) + "/" + dev_dir;
    }

    if (!foreground) {
        int err = detach();
        if (err != 0) {
            fprintf(stderr, "qva_filter: cannot detach: %s\n", strerror(err));
            return 1;
        }
        openlog("qva_filter", LOG_PID, LOG_DAEMON);
        ulk_log_set_target(ULK_LOG_SYSLOG);
    } else {
        ulk_log_set_target(ULK_LOG_STDERR);
    }

    // Every thread started from here on leaves SIGINT, SIGTERM and SIGUSR1
    // to sigwait.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGINT);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The wire opens before the module loads: its interface is then one of
    // the stack's when the module walks them, and the interface list holds
    // it from the start, also for an image loaded before any frame came.
    if (!wire.empty()) {
        size_t comma = wire.find(',');
        int rc = comma == std::string::npos ? EINVAL
                                            : ulk_wire_start_threads(wire.substr(0, comma).c_str(),
                                                                     wire.substr(comma + 1).c_str(),
                                                                     wire_threads);
        if (rc != 0) {
            cmn_err(CE_WARN, "qva_filter: cannot open the wire %s: %s\n", wire.c_str(), strerror(rc));
            return 1;
        }
    }
    int rc = ulk_module_load(&qva_module);
    if (rc != 0) {
        cmn_err(CE_WARN, "qva_filter: the module did not load, rc=%d\n", rc);
        ulk_wire_stop();
        return 1;
    }
    rc = qva_devhost_start(dev_dir.c_str());
    if (rc != 0) {
        cmn_err(CE_WARN, "qva_filter: cannot serve the devices in %s: %s\n", dev_dir.c_str(),
                strerror(rc));
        ulk_wire_stop();
        unload();
        return 1;
    }
    cmn_err(CE_NOTE, "qva_filter: serving %s/qva and %s/qva_ssl\n", dev_dir.c_str(),
            dev_dir.c_str());
    if (!wire.empty())
        cmn_err(CE_NOTE, "qva_filter: filtering the wire %s with %u workers per direction\n",
                wire.c_str(), wire_threads);

    int sig = 0;
    while (sigwait(&waited, &sig) == 0 && sig == SIGUSR1)
        if (!wire.empty())
            wire_status();
    cmn_err(CE_NOTE, "qva_filter: signal %d, stopping\n", sig);
    ulk_wire_stop();
    if (!wire.empty())
        wire_status();
    qva_devhost_stop();
    rc = unload();
    if (rc != 0) {
        cmn_err(CE_WARN, "qva_filter: unload refused, rc=%d\n", rc);
        return 1;
    }
    return 0;
}

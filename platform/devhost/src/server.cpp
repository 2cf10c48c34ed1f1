// The driver host's device server (see qva_devhost.h and qva_devwire.h).
//
// One acceptor thread per minor socket, one thread per connection (at most
// QVA_DEVHOST_MAX_CONNECTIONS). While a connection thread sits in a blocking
// driver call, a watcher thread polls the socket for the peer going away and
// then signals the connection thread, which ends the call's wait as a signal
// would (EINTR) and closes the device.
//
// Connection life: accepted (peer checked, under the cap) --serve--> serving
//   --peer gone, bad request or stop--> device closed, socket closed, done
//   --next accept or stop--> thread joined, dropped.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devcall.h"
#include "qva_devclient.h"
#include "qva_devhost.h"
#include "qva_devwire.h"
#include "ulk/cmn_err.h"
#include "ulk/sync.h"
#include "wire_io.h"

namespace {

struct Conn {
    int fd = -1; // set to -1 once the connection ended, by its thread under Server::lock
    unsigned minor = 0;
    cred_t cred{};
    std::thread thread;
    ulk_thread_t *worker = nullptr; // [Server::lock] while the thread runs
    std::atomic<bool> done{false};
};

struct Server {
    std::mutex lock;                          // guards conns and each Conn::worker
    std::vector<std::unique_ptr<Conn>> conns; // [lock]
    int listen_fd[2] = {-1, -1};
    std::string path[2];
    std::thread acceptor[2];
    int stop_pipe[2] = {-1, -1};
    bool running = false;
};
Server &g = *new Server;

// Waits for the peer to go away (or for stop) and signals the worker then.
void watch(Conn *c, int wake_fd)
{
    pollfd p[2] = {{c->fd, POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        int n = poll(p, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (p[1].revents & POLLIN))
            return;
        if (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            std::lock_guard<std::mutex> guard(g.lock);
            if (c->worker)
                ulk_thread_signal(c->worker);
            return;
        }
    }
}

int reply(int fd, int rc, uint32_t out_len, const std::vector<uint8_t> &data)
{
    qva_wire_reply r{QVA_WIRE_MAGIC, rc, out_len, static_cast<uint32_t>(data.size())};
    int err = qvadev::write_all(fd, &r, sizeof r);
    if (err == 0 && !data.empty())
        err = qvadev::write_all(fd, data.data(), data.size());
    return err;
}

// The first step of a request buffer; each later step doubles what has
// arrived.
constexpr size_t kFirstChunk = 64 * 1024;

// Reads len bytes into buf, growing it only as the bytes arrive: a request
// that announces more than it sends holds no more than twice what it sent
// (plus the first step), not the length it announced. false: the peer
// stopped short.
bool read_grown(int fd, uint32_t len, std::vector<uint8_t> *buf)
{
    buf->clear();
    while (buf->size() < len) {
        size_t have = buf->size();
        size_t step = std::min<size_t>(len - have, std::max(have, kFirstChunk));
        buf->resize(have + step);
        if (qvadev::read_all(fd, buf->data() + have, step) != 0)
            return false;
    }
    return true;
}

// Serves one request; false ends the connection.
bool serve_one(Conn *c, ulk_dev_handle **h)
{
    qva_wire_request req;
    if (qvadev::read_all(c->fd, &req, sizeof req) != 0)
        return false;
    if (req.magic != QVA_WIRE_MAGIC || req.in_len > QVA_WIRE_MAX_LEN ||
        req.out_cap > QVA_WIRE_MAX_LEN)
        return false;
    std::vector<uint8_t> in, out;
    if (req.op == QVA_WIRE_IOCTL && (req.flags & QVA_WIRE_HAS_IN) &&
        !read_grown(c->fd, req.in_len, &in))
        return false;
    if (req.op == QVA_WIRE_IOCTL && (req.flags & QVA_WIRE_HAS_OUT) &&
        !read_grown(c->fd, req.out_cap, &out))
        return false;
    static const std::vector<uint8_t> none;
    switch (req.op) {
    case QVA_WIRE_OPEN: {
        int rc = *h ? EBUSY : qvadev::call_open(c->minor, static_cast<int>(req.code & 3), c->cred, h);
        return reply(c->fd, rc, 0, none) == 0;
    }
    case QVA_WIRE_CLOSE: {
        int rc = EBADF;
        if (*h) {
            rc = qvadev::call_close(*h);
            *h = nullptr;
        }
        return reply(c->fd, rc, 0, none) == 0;
    }
    case QVA_WIRE_IOCTL: {
        if (!*h)
            return reply(c->fd, EBADF, req.out_cap, none) == 0;
        qvadev::IoctlCall call;
        call.code = req.code;
        call.model = req.model == QVA_WIRE_MODEL_ILP32 ? QVA_WIRE_MODEL_ILP32 : 0;
        call.has_in = (req.flags & QVA_WIRE_HAS_IN) != 0;
        call.has_out = (req.flags & QVA_WIRE_HAS_OUT) != 0;
        call.in = in.data();
        call.in_len = req.in_len;
        call.out_cap = req.out_cap;
        call.out_init = out.data();
        qvadev::IoctlAnswer a = qvadev::call_ioctl(*h, call);
        return reply(c->fd, a.rc, a.out_len, a.out) == 0;
    }
    case QVA_WIRE_READ: {
        if (!*h)
            return reply(c->fd, EBADF, 0, none) == 0;
        std::vector<uint8_t> data;
        int rc = qvadev::call_read(*h, std::min(req.out_cap, QVA_WIRE_MAX_READ), &data);
        return reply(c->fd, rc, static_cast<uint32_t>(data.size()), data) == 0;
    }
    default:
        return false;
    }
}

// Closes the connection's socket as it ends; stop no longer reaches it.
void end_connection(Conn *c)
{
    std::lock_guard<std::mutex> guard(g.lock);
    close(c->fd);
    c->fd = -1;
    c->done = true;
}

void serve(Conn *c)
{
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        end_connection(c);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g.lock);
        c->worker = ulk_thread_self();
    }
    std::thread watcher(watch, c, wake[0]);
    ulk_dev_handle *h = nullptr;
    while (serve_one(c, &h)) {
    }
    if (h) {
        ulk_thread_clear_signal();
        qvadev::call_close(h);
    }
    {
        std::lock_guard<std::mutex> guard(g.lock);
        c->worker = nullptr;
    }
    char byte = 1;
    ssize_t ignored = write(wake[1], &byte, 1);
    (void)ignored;
    watcher.join();
    close(wake[0]);
    close(wake[1]);
    end_connection(c);
}

// Joins and drops finished connections (their sockets are closed already).
void reap_locked()
{
    for (auto it = g.conns.begin(); it != g.conns.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = g.conns.erase(it);
        } else {
            ++it;
        }
    }
}

int active_locked()
{
    int n = 0;
    for (auto &c : g.conns)
        n += c->done.load() ? 0 : 1;
    return n;
}

// Starts serving an accepted connection, or closes it when the host serves
// as many as it may.
void admit(int fd, unsigned minor, const ucred &peer)
{
    std::lock_guard<std::mutex> guard(g.lock);
    reap_locked();
    if (active_locked() >= QVA_DEVHOST_MAX_CONNECTIONS) {
        cmn_err(CE_WARN, "qva_filter: refused a connection to %s: %d connections served\n",
                qvdev_minor_name(minor), QVA_DEVHOST_MAX_CONNECTIONS);
        close(fd);
        return;
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->minor = minor;
    c->cred.cr_uid = peer.uid;
    c->cred.cr_gid = peer.gid;
    c->cred.cr_pid = peer.pid;
    Conn *raw = c.get();
    g.conns.push_back(std::move(c));
    raw->thread = std::thread(serve, raw);
}

void accept_loop(unsigned minor)
{
    pollfd p[2] = {{g.listen_fd[minor], POLLIN, 0}, {g.stop_pipe[0], POLLIN, 0}};
    for (;;) {
        int n = poll(p, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (p[1].revents & POLLIN))
            return;
        int fd = accept4(g.listen_fd[minor], nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
            (peer.uid != 0 && peer.uid != geteuid())) {
            cmn_err(CE_WARN, "qva_filter: refused a connection to %s from uid %d\n",
                    qvdev_minor_name(minor), static_cast<int>(peer.uid));
            close(fd);
            continue;
        }
        admit(fd, minor, peer);
    }
}

int bind_socket(const std::string &path, int *out)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return EEXIST;
        unlink(path.c_str());
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return ENAMETOOLONG;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    int err = errno;
    umask(old);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 32) != 0) {
        err = rc != 0 ? err : errno;
        close(fd);
        return err;
    }
    *out = fd;
    return 0;
}

int make_dir(const std::string &dir)
{
    std::string part;
    for (size_t i = 0; i <= dir.size(); i++) {
        if (i == dir.size() || (dir[i] == '/' && i > 0)) {
            part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return errno;
        }
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

void close_listeners()
{
    for (int m = 0; m < 2; m++) {
        if (g.listen_fd[m] >= 0) {
            close(g.listen_fd[m]);
            unlink(g.path[m].c_str());
            g.listen_fd[m] = -1;
        }
    }
    for (int &fd : g.stop_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

}  // namespace

extern "C" int qva_devhost_start(const char *dev_dir)
{
    if (!dev_dir || !*dev_dir)
        return EINVAL;
    if (g.running)
        return EBUSY;
    int err = make_dir(dev_dir);
    if (err != 0)
        return err;
    if (pipe2(g.stop_pipe, O_CLOEXEC) != 0)
        return errno;
    for (unsigned m = 0; m < 2; m++) {
        g.path[m] = std::string(dev_dir) + "/" + qvdev_minor_name(m);
        err = bind_socket(g.path[m], &g.listen_fd[m]);
        if (err != 0) {
            close_listeners();
            return err;
        }
    }
    g.running = true;
    for (unsigned m = 0; m < 2; m++)
        g.acceptor[m] = std::thread(accept_loop, m);
    return 0;
}

extern "C" void qva_devhost_stop(void)
{
    if (!g.running)
        return;
    char byte = 1;
    ssize_t ignored = write(g.stop_pipe[1], &byte, 1);
    (void)ignored;
    for (auto &t : g.acceptor)
        t.join();
    close_listeners();
    {
        std::lock_guard<std::mutex> guard(g.lock);
        for (auto &c : g.conns) {
            if (c->fd >= 0)
                shutdown(c->fd, SHUT_RDWR);
            if (c->worker)
                ulk_thread_signal(c->worker);
        }
    }
    // Join outside the lock: a worker takes it on its way out.
    for (;;) {
        std::unique_ptr<Conn> c;
        {
            std::lock_guard<std::mutex> guard(g.lock);
            if (g.conns.empty())
                break;
            c = std::move(g.conns.back());
            g.conns.pop_back();
        }
        c->thread.join();
    }
    g.running = false;
}

extern "C" int qva_devhost_connections(void)
{
    std::lock_guard<std::mutex> guard(g.lock);
    return active_locked();
}

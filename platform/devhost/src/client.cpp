// The device client library over the host's sockets or in process.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "devcall.h"
#include "qva_devclient.h"
#include "qva_devwire.h"
#include "wire_io.h"

struct qvdev {
    int fd = -1;                     // socket transport
    ulk_dev_handle *local = nullptr; // in-process transport
};

namespace {

// A transport failure as the positive errno value the calls return.
int transport_error(int err)
{
    return err > 0 ? err : EIO;
}

// Hands the device's answer to the caller: the call reached the device.
int answered(int answer, int *result)
{
    if (result)
        *result = answer;
    return 0;
}

// Sends one request (with the input and the output buffer of an ioctl) and
// reads its reply; data receives the reply's data.
int round_trip(qvdev *d, const qva_wire_request &req, const void *in, const void *out,
               qva_wire_reply *rep, std::vector<uint8_t> *data)
{
    int err = qvadev::write_all(d->fd, &req, sizeof req);
    if (err == 0 && (req.flags & QVA_WIRE_HAS_IN) && req.in_len)
        err = qvadev::write_all(d->fd, in, req.in_len);
    if (err == 0 && (req.flags & QVA_WIRE_HAS_OUT) && req.out_cap)
        err = qvadev::write_all(d->fd, out, req.out_cap);
    if (err == 0)
        err = qvadev::read_all(d->fd, rep, sizeof *rep);
    if (err != 0)
        return transport_error(err);
    if (rep->magic != QVA_WIRE_MAGIC || rep->data_len > QVA_WIRE_MAX_LEN)
        return transport_error(EPROTO);
    data->resize(rep->data_len);
    if (rep->data_len && (err = qvadev::read_all(d->fd, data->data(), rep->data_len)) != 0)
        return transport_error(err);
    return 0;
}

qva_wire_request make_request(uint32_t op)
{
    qva_wire_request r{};
    r.magic = QVA_WIRE_MAGIC;
    r.op = op;
    return r;
}

}  // namespace

extern "C" const char *qvdev_minor_name(unsigned int minor)
{
    return minor == 0 ? QVA_WIRE_NAME_MINOR0 : minor == 1 ? QVA_WIRE_NAME_MINOR1 : nullptr;
}

extern "C" int qvdev_open(const char *dev_dir, unsigned int minor, qvdev **out, int *result)
{
    const char *name = qvdev_minor_name(minor);
    if (!dev_dir || !out || !name)
        return transport_error(EINVAL);
    std::string path = std::string(dev_dir) + "/" + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return transport_error(ENAMETOOLONG);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return transport_error(errno);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int err = errno;
        close(fd);
        return transport_error(err);
    }
    // The peer must be the driver host: root or our own user. A socket that
    // another user planted at the path would otherwise receive rule images
    // and SSL secrets.
    ucred peer{};
    socklen_t peer_len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 ||
        (peer.uid != 0 && peer.uid != geteuid())) {
        close(fd);
        return transport_error(EPERM);
    }
    auto *d = new qvdev;
    d->fd = fd;
    qva_wire_request req = make_request(QVA_WIRE_OPEN);
    req.code = 0x03; // FREAD | FWRITE
    qva_wire_reply rep{};
    std::vector<uint8_t> data;
    int err = round_trip(d, req, nullptr, nullptr, &rep, &data);
    if (err != 0 || rep.rc != 0) {
        close(fd);
        delete d;
        return err != 0 ? err : answered(rep.rc, result);
    }
    *out = d;
    return answered(0, result);
}

extern "C" int qvdev_open_inproc(unsigned int minor, qvdev **out, int *result)
{
    if (!out)
        return transport_error(EINVAL);
    ulk_dev_handle *h = nullptr;
    int rc = qvadev::call_open(minor, 0x03, ulk_cred_self(), &h);
    if (rc == 0) {
        auto *d = new qvdev;
        d->local = h;
        *out = d;
    }
    return answered(rc, result);
}

extern "C" int qvdev_ioctl(qvdev *d, uint32_t code, uint32_t model, const void *in,
                           uint32_t in_len, void *out, uint32_t out_cap, uint32_t *out_len,
                           int *result)
{
    if (!d)
        return transport_error(EBADF);
    if (d->local) {
        qvadev::IoctlCall c;
        c.code = code;
        c.model = model;
        c.has_in = in != nullptr;
        c.has_out = out != nullptr;
        c.in = static_cast<const uint8_t *>(in);
        c.in_len = in_len;
        c.out_cap = out_cap;
        c.out_init = static_cast<const uint8_t *>(out);
        qvadev::IoctlAnswer a = qvadev::call_ioctl(d->local, c);
        if (out && a.rc == 0 && !a.out.empty())
            memcpy(out, a.out.data(), out_cap);
        if (out_len)
            *out_len = a.out_len;
        return answered(a.rc, result);
    }
    if ((in && in_len > QVA_WIRE_MAX_LEN) || (out && out_cap > QVA_WIRE_MAX_LEN))
        return transport_error(EMSGSIZE);
    qva_wire_request req = make_request(QVA_WIRE_IOCTL);
    req.code = code;
    req.model = model;
    req.flags = (in ? QVA_WIRE_HAS_IN : 0u) | (out ? QVA_WIRE_HAS_OUT : 0u);
    req.in_len = in_len;
    req.out_cap = out_cap;
    qva_wire_reply rep{};
    std::vector<uint8_t> data;
    int err = round_trip(d, req, in, out, &rep, &data);
    if (err != 0)
        return err;
    // The output buffer comes back after a success only; a failed call
    // leaves the caller's memory alone.
    if (out && rep.rc == 0) {
        if (data.size() != out_cap)
            return transport_error(EPROTO);
        memcpy(out, data.data(), out_cap);
    } else if (!data.empty()) {
        return transport_error(EPROTO);
    }
    if (out_len)
        *out_len = rep.out_len;
    return answered(rep.rc, result);
}

extern "C" int qvdev_read(qvdev *d, void *buf, uint32_t len, uint32_t *got, int *result)
{
    if (!d)
        return transport_error(EBADF);
    std::vector<uint8_t> data;
    int rc;
    if (d->local) {
        rc = qvadev::call_read(d->local, len, &data);
    } else {
        qva_wire_request req = make_request(QVA_WIRE_READ);
        req.out_cap = len;
        qva_wire_reply rep{};
        int err = round_trip(d, req, nullptr, nullptr, &rep, &data);
        if (err != 0)
            return err;
        if (data.size() > len)
            return transport_error(EPROTO);
        rc = rep.rc;
    }
    if (rc == 0 && !data.empty())
        memcpy(buf, data.data(), data.size());
    if (got)
        *got = rc == 0 ? static_cast<uint32_t>(data.size()) : 0;
    return answered(rc, result);
}

extern "C" int qvdev_shutdown(qvdev *d)
{
    if (!d)
        return transport_error(EBADF);
    if (d->local)
        return ENOTSUP;
    return shutdown(d->fd, SHUT_RDWR) == 0 ? 0 : transport_error(errno);
}

extern "C" int qvdev_close(qvdev *d, int *result)
{
    if (!d)
        return transport_error(EBADF);
    int err = 0;
    qva_wire_reply rep{};
    if (d->local) {
        rep.rc = qvadev::call_close(d->local);
    } else {
        qva_wire_request req = make_request(QVA_WIRE_CLOSE);
        std::vector<uint8_t> data;
        err = round_trip(d, req, nullptr, nullptr, &rep, &data);
        close(d->fd);
    }
    delete d;
    return err != 0 ? err : answered(rep.rc, result);
}

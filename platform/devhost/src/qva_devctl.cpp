// qva_devctl: issues one command to the driver host's devices through the
// client library and prints the driver's answer.
//
//   qva_devctl [--dev-dir DIR] [--minor 0|1] [--ilp32] version
//   qva_devctl [--dev-dir DIR] [--minor 0|1] [--ilp32] ioctl CMD [IN_LEN [OUT_LEN]]
//   qva_devctl [--dev-dir DIR] [--minor 0|1] read LEN
//
// Exit status 0 when the driver answered (whatever its result), 1 when the
// devices could not be reached, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qva_devclient.h"

namespace {

void usage()
{
    fprintf(stderr,
            "usage: qva_devctl [--dev-dir DIR] [--minor 0|1] [--ilp32] version\n"
            "       qva_devctl [--dev-dir DIR] [--minor 0|1] [--ilp32] ioctl CMD [IN_LEN [OUT_LEN]]\n"
            "       qva_devctl [--dev-dir DIR] [--minor 0|1] read LEN\n");
}

bool number(const char *s, unsigned long max, unsigned long *out)
{
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(s, &end, 0);
    if (!*s || *end || errno || v > max)
        return false;
    *out = v;
    return true;
}

int report(int rc)
{
    if (qvdev_is_transport_error(rc)) {
        fprintf(stderr, "qva_devctl: %s\n", strerror(-rc));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = "/run/qva";
    unsigned long minor = 0;
    uint32_t model = QVDEV_MODEL_NATIVE;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string a = argv[i];
        if (a == "--dev-dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--minor" && i + 1 < argc) {
            if (!number(argv[++i], 1, &minor)) {
                usage();
                return 2;
            }
        } else if (a == "--ilp32") {
            model = QVDEV_MODEL_ILP32;
        } else {
            usage();
            return 2;
        }
    }
    if (i >= argc) {
        usage();
        return 2;
    }
    std::string verb = argv[i++];
    unsigned long cmd = 0, in_len = 0, out_len = 0, len = 0;
    if (verb == "version") {
        cmd = 45;
        out_len = 16;
    } else if (verb == "ioctl") {
        if (i >= argc || !number(argv[i++], 255, &cmd) ||
            (i < argc && !number(argv[i++], 1 << 24, &in_len)) ||
            (i < argc && !number(argv[i++], 1 << 24, &out_len))) {
            usage();
            return 2;
        }
    } else if (verb == "read") {
        if (i >= argc || !number(argv[i++], 1 << 24, &len)) {
            usage();
            return 2;
        }
    } else {
        usage();
        return 2;
    }

    qvdev *dev = nullptr;
    int rc = qvdev_open(dir.c_str(), static_cast<unsigned>(minor), &dev);
    if (rc != 0) {
        if (qvdev_is_transport_error(rc))
            return report(rc);
        printf("open rc=%d\n", rc);
        return 0;
    }
    if (verb == "read") {
        std::vector<uint8_t> buf(len);
        uint32_t got = 0;
        rc = qvdev_read(dev, buf.data(), static_cast<uint32_t>(len), &got);
        printf("rc=%d got=%u\n", rc, got);
    } else {
        std::vector<uint8_t> in(in_len), out(out_len);
        uint32_t produced = 0;
        rc = qvdev_ioctl(dev, static_cast<uint32_t>(cmd) << 24, model,
                         in_len ? in.data() : nullptr, static_cast<uint32_t>(in_len),
                         out_len ? out.data() : nullptr, static_cast<uint32_t>(out_len), &produced);
        if (verb == "version" && rc == 0 && produced == 16 && out[15] == 0)
            printf("rc=0 version=%s revision=%s\n", reinterpret_cast<char *>(out.data()),
                   reinterpret_cast<char *>(out.data()) + strlen(reinterpret_cast<char *>(out.data())) + 1);
        else
            printf("rc=%d out_len=%u\n", rc, produced);
    }
    int status = report(rc);
    int crc = qvdev_close(dev);
    return status ? status : report(crc);
}

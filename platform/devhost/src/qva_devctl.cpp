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

// The exit status of a call: 1, with the reason, when it did not reach the
// device (whatever the device would have answered is not known).
int report(int transport)
{
    if (transport != 0) {
        fprintf(stderr, "qva_devctl: %s\n", strerror(transport));
        return 1;
    }
    return 0;
}

// The driver's answer to an ioctl; the version command's text in words.
void print_ioctl_answer(const std::string &verb, int rc, uint32_t produced,
                        const std::vector<uint8_t> &out)
{
    const char *text = reinterpret_cast<const char *>(out.data());
    if (verb == "version" && rc == 0 && produced == 16 && out[15] == 0)
        printf("rc=0 version=%s revision=%s\n", text, text + strlen(text) + 1);
    else
        printf("rc=%d out_len=%u\n", rc, produced);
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
    int rc = 0;
    int transport = qvdev_open(dir.c_str(), static_cast<unsigned>(minor), &dev, &rc);
    if (transport != 0)
        return report(transport);
    if (rc != 0) {
        printf("open rc=%d\n", rc);
        return 0;
    }
    if (verb == "read") {
        std::vector<uint8_t> buf(len);
        uint32_t got = 0;
        transport = qvdev_read(dev, buf.data(), static_cast<uint32_t>(len), &got, &rc);
        if (transport == 0)
            printf("rc=%d got=%u\n", rc, got);
    } else {
        std::vector<uint8_t> in(in_len), out(out_len);
        uint32_t produced = 0;
        transport = qvdev_ioctl(dev, static_cast<uint32_t>(cmd) << 24, model,
                                in_len ? in.data() : nullptr, static_cast<uint32_t>(in_len),
                                out_len ? out.data() : nullptr, static_cast<uint32_t>(out_len),
                                &produced, &rc);
        if (transport == 0)
            print_ioctl_answer(verb, rc, produced, out);
    }
    int status = report(transport);
    int close_transport = qvdev_close(dev, nullptr);
    return status ? status : report(close_transport);
}

// qva_devctl: issues one command to the driver host's devices through the
// client library and prints the driver's answer.
//
//   qva_devctl [--dev-dir DIR] [--minor 0|1] [--ilp32] version
//   qva_devctl [--dev-dir DIR] [--minor 0|1] [--ilp32] [--in HEX | --in-file FILE]
//              ioctl CMD [IN_LEN [OUT_LEN]]
//   qva_devctl [--dev-dir DIR] [--minor 0|1] read LEN
//
// An ioctl's input is the bytes of --in (hex digits, blanks between them
// allowed) or of --in-file, padded with zero bytes to IN_LEN when that is
// given (by default their own length; no bytes: IN_LEN zero bytes). The
// bytes the driver produced, and those a read got, follow the result line
// in hex, 32 to a line; nothing is decoded but the version's text.
//
// Exit status 0 when the driver answered (whatever its result), 1 when the
// devices could not be reached, 2 for a bad command line or input.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qva_devclient.h"

namespace {

void usage(FILE *to = stderr)
{
    fprintf(to,
            "usage: qva_devctl [--dev-dir DIR] [--minor 0|1] [--ilp32] version\n"
            "       qva_devctl [--dev-dir DIR] [--minor 0|1] [--ilp32] [--in HEX | --in-file FILE]\n"
            "                  ioctl CMD [IN_LEN [OUT_LEN]]\n"
            "       qva_devctl [--dev-dir DIR] [--minor 0|1] read LEN\n"
            "  --dev-dir DIR    the folder of the device sockets (default /run/qva)\n"
            "  --minor 0|1      the device: 0 qva, 1 qva_ssl (default 0)\n"
            "  --ilp32          the request as a 32-bit caller's\n"
            "  --in HEX         the ioctl's input bytes in hex\n"
            "  --in-file FILE   the ioctl's input bytes from a file\n"
            "  -h, --help       this text\n"
            "IN_LEN pads the input with zero bytes; the output bytes are printed in hex.\n");
}

// The bytes of a hex text (blanks between byte pairs allowed); false for any
// other character or an odd digit count.
bool parse_hex(const std::string &text, std::vector<uint8_t> *out)
{
    std::string digits;
    for (char c : text) {
        if (isspace(static_cast<unsigned char>(c)))
            continue;
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back(static_cast<uint8_t>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void print_hex(const uint8_t *bytes, uint32_t len)
{
    for (uint32_t i = 0; i < len; i++)
        printf("%02x%s", bytes[i], (i % 32 == 31 || i + 1 == len) ? "\n" : "");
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
    else {
        printf("rc=%d out_len=%u\n", rc, produced);
        print_hex(out.data(), produced < out.size() ? produced : static_cast<uint32_t>(out.size()));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir = "/run/qva";
    unsigned long minor = 0;
    uint32_t model = QVDEV_MODEL_NATIVE;
    std::vector<uint8_t> given;
    bool have_input = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if ((a == "--in" || a == "--in-file") && i + 1 < argc && !have_input) {
            have_input = true;
            std::string value = argv[++i];
            errno = 0;
            if (a == "--in" ? !parse_hex(value, &given) : !read_file(value, &given)) {
                fprintf(stderr, "qva_devctl: %s: %s\n", value.c_str(),
                        a == "--in" ? "not hex bytes" : strerror(errno ? errno : EIO));
                return 2;
            }
        } else if (a == "--dev-dir" && i + 1 < argc) {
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
    if (have_input && verb != "ioctl") {
        usage();
        return 2;
    }
    unsigned long cmd = 0, in_len = 0, out_len = 0, len = 0;
    if (verb == "version") {
        cmd = 45;
        out_len = 16;
    } else if (verb == "ioctl") {
        in_len = given.size();
        if (i >= argc || !number(argv[i++], 255, &cmd) ||
            (i < argc && !number(argv[i++], 1 << 24, &in_len)) ||
            (i < argc && !number(argv[i++], 1 << 24, &out_len)) || i < argc) {
            usage();
            return 2;
        }
        if (in_len < given.size()) {
            fprintf(stderr, "qva_devctl: %zu input bytes do not fit IN_LEN %lu\n", given.size(), in_len);
            return 2;
        }
    } else if (verb == "read") {
        if (i >= argc || !number(argv[i++], 1 << 24, &len) || i < argc) {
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
        if (transport == 0) {
            printf("rc=%d got=%u\n", rc, got);
            print_hex(buf.data(), got < len ? got : static_cast<uint32_t>(len));
        }
    } else {
        std::vector<uint8_t> in(given), out(out_len);
        in.resize(in_len);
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

// qva_replay: replays capture files (pcap or pcapng of Ethernet frames)
// through the packet filter driver loaded in this process, one interface
// and direction per file, and writes one verdict line per frame and,
// optionally, the driver's event records. The files are read as a stream,
// one frame at a time.
//
//   qva_replay [-c IMAGE] [--var ID=VALUE]... [-e EVENTS] [-o VERDICTS]
//              [--dev-dir DIR [--wait-image MS] [--key-wait MS]]
//              (-i NAME[,MAC[,DIR]] -r FILE...)...
//
// A frame's direction is the interface's, or taken from its source MAC, or
// (DIR port=N, for loopback captures whose MACs are zero) from the server
// port: a TCP or UDP frame to port N comes in, every other goes out.
//
// With --dev-dir the devices qva and qva_ssl are served in DIR while the
// replay runs, so that a client (the agent) can load its image (waited for
// with --wait-image) and answer the driver's SSL key requests: with
// --key-wait, after a frame that left a key request unanswered the replay
// waits up to MS for the answer, which releases the held connection, before
// it goes on (a capture cannot retransmit what the hold dropped), and at
// the end it writes how many key requests the driver made.
//
// Verdict line: "<frame> <interface> <in|out> <pass|drop|skip> <reason>";
// frames other than IPv4 never reach the hook (the hook is on the IPv4
// family) and are "skip". The event file holds the record stream of
// /dev/qva (176-byte records, each followed by its data), read after the
// last frame and a flush.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "qva_devhost.h"
#include "qva_sol.h"
#include "replay_wait.h"
#include "ulk/clock.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "ulk/neti.h"
#include "ulk/sdt.h"

extern "C" {
#include "core_log.h"
}

namespace {

struct Input {
    std::string ifname;
    uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    int dir = -1;  // ULK_NET_IN / ULK_NET_OUT, -1: by source MAC
    uint16_t server_port = 0;  // not 0: by the destination port
    std::string path;
};

const char *g_reason = "";
// Only the replay's own thread takes reasons: a held packet that a key
// answer releases passes the hook on the device thread.
thread_local bool t_replay_thread = false;

// Whether a probe name is "qv_done". Each probe site passes its own
// constant name, so the answer is kept per name pointer: three probes fire
// per frame, and comparing their names each time was a visible share of a
// replay.
bool is_done_probe(const char *name)
{
    thread_local const char *seen[8];
    thread_local bool done[8];
    thread_local unsigned used;
    for (unsigned i = 0; i < used; i++)
        if (seen[i] == name)
            return done[i];
    bool d = strcmp(name, "qv_done") == 0;
    if (used < 8) {
        seen[used] = name;
        done[used++] = d;
    }
    return d;
}

// The reason of the frame's own hook call: the first "qv_done" of the frame.
// Frames the driver injects while it handles one (the reset of a refused
// connection) pass the hook after it and would overwrite it.
void probe(const char *name, uintptr_t, uintptr_t a1, uintptr_t, uintptr_t)
{
    if (t_replay_thread && g_reason[0] == '\0' && is_done_probe(name))
        g_reason = reinterpret_cast<const char *>(a1);
}

void usage(FILE *to)
{
    fprintf(to,
            "usage: qva_replay [-c IMAGE] [--var ID=VALUE]... [-e EVENTS] [-o VERDICTS]\n"
            "                  [--dev-dir DIR [--wait-image MS] [--key-wait MS]]\n"
            "                  (-i NAME[,MAC[,DIR]] -r FILE...)...\n"
            "  -i NAME,MAC,DIR  interface of the files that follow; DIR in, out, auto\n"
            "                   (a frame from the interface's MAC goes out) or port=N\n"
            "                   (a TCP or UDP frame to port N comes in, others go out)\n"
            "  --dev-dir DIR    serve the devices qva and qva_ssl in DIR during the run\n"
            "  --wait-image MS  first wait up to MS for an image loaded through them\n"
            "  --key-wait MS    wait up to MS for the answer to each SSL key request\n"
            "  -r FILE          a pcap or pcapng file of Ethernet frames\n"
            "  -c IMAGE         compiled filter image to load first\n"
            "  --var ID=VALUE   filter variable to set after the image\n"
            "  -e FILE          write the event records read from the driver\n"
            "  -o FILE          verdict lines (default: standard output)\n");
}

bool parse_mac(const std::string &s, uint8_t out[6])
{
    unsigned v[6];
    if (sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 255)
            return false;
        out[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

bool parse_iface(const std::string &arg, Input &cur)
{
    size_t c1 = arg.find(',');
    cur.ifname = arg.substr(0, c1);
    if (cur.ifname.empty() || cur.ifname.size() > 15)
        return false;
    cur.dir = -1;
    cur.server_port = 0;
    if (c1 == std::string::npos)
        return true;
    size_t c2 = arg.find(',', c1 + 1);
    if (!parse_mac(arg.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1),
                   cur.mac))
        return false;
    if (c2 == std::string::npos)
        return true;
    std::string d = arg.substr(c2 + 1);
    unsigned port = 0;
    char tail = 0;
    if (d.compare(0, 5, "port=") == 0) {
        if (sscanf(d.c_str() + 5, "%u%c", &port, &tail) != 1 || port == 0 || port > 65535)
            return false;
        cur.server_port = static_cast<uint16_t>(port);
    } else if (d == "in")
        cur.dir = ULK_NET_IN;
    else if (d == "out")
        cur.dir = ULK_NET_OUT;
    else if (d != "auto")
        return false;
    return true;
}

int ioctl_call(ulk_dev_handle *h, uint32_t code, const void *in, uint32_t in_len, void *out,
               uint32_t out_len)
{
    if (in)
        ulk_umem_register(in, in_len);
    if (out)
        ulk_umem_register(out, out_len);
    qva_ioctl_req_s blk{reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out), in_len,
                        out_len};
    ulk_umem_register(&blk, sizeof blk);
    int rc = ulk_dev_ioctl(h, static_cast<int>(code), reinterpret_cast<intptr_t>(&blk),
                           FREAD | FWRITE | DATAMODEL_LP64, nullptr);
    ulk_umem_clear();
    return rc;
}

bool read_whole(const std::string &path, std::vector<uint8_t> &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Reads every event record the driver holds into the file (without one, the
// records are dropped); buf is the one buffer of the whole run.
void drain_events(FILE *events, std::vector<uint8_t> &buf)
{
    core_dom_sdh_object *dom = core_dom_alloc();
    for (;;) {
        uint32_t used = 0;
        if (zr_log_get(dom, buf.data(), static_cast<uint32_t>(buf.size()), &used, 0) != 0 || used == 0)
            return;
        if (events)
            fwrite(buf.data(), 1, used, events);
    }
}

struct Options {
    std::vector<Input> inputs;
    std::string image, events, verdicts, dev_dir;
    int wait_image_ms = 0, key_wait_ms = 0;
    std::vector<std::pair<uint32_t, uint32_t>> vars;
};

int parse_args(int argc, char **argv, Options &o)
{
    Input cur;
    cur.ifname = "replay0";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&](std::string &v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            exit(0);
        } else if (a == "-i" && next(v)) {
            if (!parse_iface(v, cur)) {
                fprintf(stderr, "qva_replay: bad interface %s\n", v.c_str());
                return 2;
            }
        } else if (a == "-r" && next(v)) {
            cur.path = v;
            o.inputs.push_back(cur);
        } else if (a == "-c" && next(v)) {
            o.image = v;
        } else if (a == "-e" && next(v)) {
            o.events = v;
        } else if (a == "-o" && next(v)) {
            o.verdicts = v;
        } else if (a == "--dev-dir" && next(v)) {
            o.dev_dir = v;
        } else if ((a == "--wait-image" || a == "--key-wait") && next(v)) {
            int ms = atoi(v.c_str());
            if (ms <= 0) {
                fprintf(stderr, "qva_replay: %s needs milliseconds\n", a.c_str());
                return 2;
            }
            (a == "--wait-image" ? o.wait_image_ms : o.key_wait_ms) = ms;
        } else if (a == "--var" && next(v)) {
            unsigned id, val;
            if (sscanf(v.c_str(), "%u=%u", &id, &val) != 2 || id >= 1024) {
                fprintf(stderr, "qva_replay: bad variable %s\n", v.c_str());
                return 2;
            }
            o.vars.emplace_back(id, val);
        } else {
            fprintf(stderr, "qva_replay: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (o.inputs.empty()) {
        usage(stderr);
        return 2;
    }
    if (o.dev_dir.empty() && (o.wait_image_ms > 0 || o.key_wait_ms > 0)) {
        fprintf(stderr, "qva_replay: --wait-image and --key-wait need --dev-dir\n");
        return 2;
    }
    return 0;
}

// Loads the image and sets the variables; 0 or an error message printed.
int configure(ulk_dev_handle *h, const Options &o)
{
    if (!o.image.empty()) {
        std::vector<uint8_t> img;
        if (!read_whole(o.image, img)) {
            fprintf(stderr, "qva_replay: cannot read %s\n", o.image.c_str());
            return 1;
        }
        int rc = ioctl_call(h, 0x0100E800, img.data(), static_cast<uint32_t>(img.size()), nullptr, 0);
        if (rc != 0) {
            fprintf(stderr, "qva_replay: the driver refused the image: %d\n", rc);
            return 1;
        }
    }
    for (auto &[id, val] : o.vars) {
        uint32_t rec[2] = {id, val}, out[2];
        int rc = ioctl_call(h, 0x02000800, rec, sizeof rec, out, sizeof out);
        if (rc != 0) {
            fprintf(stderr, "qva_replay: variable %u refused: %d\n", id, rc);
            return 1;
        }
    }
    return 0;
}

// One frame through the hook: the verdict word.
const char *replay_frame(phy_if_t ifp, int dir, const qva_capture::Frame &f)
{
    g_reason = "";
    if (f.len < 14 + 20 || f.bytes[12] != 0x08 || f.bytes[13] != 0x00) {
        g_reason = "not IPv4";
        return "skip";
    }
    mblk_t *mp = allocb(f.len, BPRI_MED);
    if (!mp) {
        g_reason = "no memory";
        return "skip";
    }
    memcpy(mp->b_rptr, f.bytes, f.len);
    mp->b_wptr = mp->b_rptr + f.len;
    mp->b_rptr += 14;
    int rc = ulk_net_deliver(ifp, dir, &mp, mp->b_rptr);
    freemsg(mp);
    return rc == 0 ? "pass" : "drop";
}

// The destination port of an IPv4 TCP or UDP frame; 0 for any other.
uint16_t dest_port(const qva_capture::Frame &f)
{
    if (f.len < 14 + 20 || f.bytes[12] != 0x08 || f.bytes[13] != 0x00)
        return 0;
    const uint8_t *ip = f.bytes + 14;
    size_t ihl = static_cast<size_t>(ip[0] & 0x0f) * 4;
    if ((ip[9] != 6 && ip[9] != 17) || ihl < 20 || f.len < 14 + ihl + 4)
        return 0;
    return static_cast<uint16_t>(ip[ihl + 2] << 8 | ip[ihl + 3]);
}

// Direction of a frame: the interface's own, in for a frame to the server
// port, or out for a frame from the interface's MAC.
int frame_dir(const Input &in, const qva_capture::Frame &f)
{
    if (in.server_port != 0)
        return dest_port(f) == in.server_port ? ULK_NET_IN : ULK_NET_OUT;
    if (in.dir >= 0)
        return in.dir;
    return f.len >= 12 && memcmp(f.bytes + 6, in.mac, 6) == 0 ? ULK_NET_OUT : ULK_NET_IN;
}

// Writes one verdict line; line is the one buffer of the whole run. Put
// together by hand: printf's format parsing was a third of a run without an
// image.
void write_verdict(FILE *out, std::string &line, unsigned n, const Input &in, int dir, const char *verdict)
{
    char num[16];
    line.assign(num, std::to_chars(num, num + sizeof num, n).ptr);
    line += ' ';
    line += in.ifname;
    line += dir == ULK_NET_IN ? " in " : " out ";
    line += verdict;
    line += ' ';
    line += g_reason;
    line += '\n';
    fwrite(line.data(), 1, line.size(), out);
}

// Opens every file before anything runs, so that a bad one stops the run
// before the first verdict; 0 or 1 with the message printed.
int open_captures(const Options &o, std::vector<qva_capture::Reader> &readers)
{
    for (size_t k = 0; k < o.inputs.size(); k++) {
        std::string err;
        if (!readers[k].open(o.inputs[k].path, err)) {
            fprintf(stderr, "qva_replay: %s: %s\n", o.inputs[k].path.c_str(), err.c_str());
            return 1;
        }
    }
    return 0;
}

// The time stamp of the first frame of all files, where the virtual clock
// starts; false with the message printed for a damaged file.
bool first_time(const Options &o, std::vector<qva_capture::Reader> &readers, uint64_t &t0)
{
    t0 = 1000000ull * 1000000;
    for (size_t k = 0; k < readers.size(); k++) {
        std::string err;
        uint64_t at = 0;
        int got = readers[k].first_time(at, err);
        if (got < 0) {
            fprintf(stderr, "qva_replay: %s: %s\n", o.inputs[k].path.c_str(), err.c_str());
            return false;
        }
        if (got == 1) {
            t0 = at;
            return true;
        }
    }
    return true;
}

// Serves the devices when asked and waits for the client's image; 0 or 1
// with the message printed.
int serve_devices(const Options &o, uint32_t loads)
{
    if (o.dev_dir.empty())
        return 0;
    int err = qva_devhost_start(o.dev_dir.c_str());
    if (err != 0) {
        fprintf(stderr, "qva_replay: cannot serve the devices in %s: %s\n", o.dev_dir.c_str(), strerror(err));
        return 1;
    }
    if (o.wait_image_ms > 0 && !qva_replay::wait_for_load(loads, o.wait_image_ms)) {
        fprintf(stderr, "qva_replay: no image was loaded through %s\n", o.dev_dir.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (int rc = parse_args(argc, argv, o))
        return rc;
    std::vector<qva_capture::Reader> readers(o.inputs.size());
    if (int rc = open_captures(o, readers))
        return rc;
    uint64_t t0 = 0;
    if (!first_time(o, readers, t0))
        return 1;
    FILE *out = o.verdicts.empty() ? stdout : fopen(o.verdicts.c_str(), "w");
    FILE *events = o.events.empty() ? nullptr : fopen(o.events.c_str(), "wb");
    if (!out || (!o.events.empty() && !events)) {
        fprintf(stderr, "qva_replay: cannot write the output: %s\n", strerror(errno));
        return 1;
    }

    ulk_clock_use_virtual(600ull * 1000000, t0);
    ulk_log_set_target(ULK_LOG_STDERR);
    std::vector<phy_if_t> ifps;
    for (auto &in : o.inputs) {
        phy_if_t found = 0;
        for (size_t k = 0; k < ifps.size(); k++)
            if (o.inputs[k].ifname == in.ifname)
                found = ifps[k];
        ifps.push_back(found ? found : ulk_net_add_if(in.ifname.c_str(), 1500, in.mac, 6));
    }
    if (ulk_module_load(&qva_module) != 0) {
        fprintf(stderr, "qva_replay: the driver did not load\n");
        return 1;
    }
    ulk_dev_handle *h = nullptr;
    cred_t self = ulk_cred_self();
    int rc = ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &h);
    if (rc == 0)
        rc = configure(h, o);
    if (rc == 0)
        rc = serve_devices(o, qva_replay::load_generation());
    t_replay_thread = true;
    ulk_sdt_set_hook(probe);
    std::vector<uint8_t> event_buf(65536);
    std::string line;
    unsigned n = 0;
    uint64_t now = t0;
    for (size_t k = 0; rc == 0 && k < readers.size(); k++) {
        const Input &in = o.inputs[k];
        qva_capture::Frame f;
        std::string err;
        int got;
        while ((got = readers[k].next(f, err)) == 1) {
            if (f.usec > now) {
                ulk_clock_advance(f.usec - now);
                now = f.usec;
            }
            int dir = frame_dir(in, f);
            const char *v = replay_frame(ifps[k], dir, f);
            write_verdict(out, line, ++n, in, dir, v);
            if (o.key_wait_ms > 0 && !qva_replay::wait_for_key_answers(o.key_wait_ms))
                fprintf(stderr, "qva_replay: frame %u: no answer to the key request\n", n);
            drain_events(events, event_buf);
        }
        if (got < 0) {
            fprintf(stderr, "qva_replay: %s: %s\n", in.path.c_str(), err.c_str());
            rc = 1;
        }
    }
    ulk_sdt_set_hook(nullptr);
    if (o.key_wait_ms > 0)
        fprintf(stderr, "qva_replay: %llu key requests, %llu unanswered\n",
                static_cast<unsigned long long>(qva_replay::key_requests()),
                static_cast<unsigned long long>(qva_replay::unanswered_key_requests()));
    (void)qva_flush_logs(core_dom_alloc());
    drain_events(events, event_buf);
    if (!o.dev_dir.empty())
        qva_devhost_stop();
    if (h)
        ulk_dev_close(h);
    ulk_module_unload(&qva_module);
    ulk_net_reset();
    if (events)
        fclose(events);
    if (out != stdout)
        fclose(out);
    return rc == 0 ? 0 : 1;
}

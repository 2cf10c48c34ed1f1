// The device transport: the host's sockets and the in-process client
// against the loaded module.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "qva_devclient.h"
#include "qva_devhost.h"
#include "qva_devwire.h"
#include "qva_sol.h"
#include "qva_stats.h"
#include "tempdir.h"
#include "ulk/cmn_err.h"

namespace {

// The device's answer to one call; the call itself must reach the device.
int device_ioctl(qvdev *d, uint32_t code, uint32_t model, const void *in, uint32_t in_len,
                 void *out, uint32_t out_cap, uint32_t *out_len)
{
    int answer = 0;
    EXPECT_EQ(qvdev_ioctl(d, code, model, in, in_len, out, out_cap, out_len, &answer), 0)
        << "the ioctl did not reach the device";
    return answer;
}

int device_read(qvdev *d, void *buf, uint32_t len, uint32_t *got)
{
    int answer = 0;
    EXPECT_EQ(qvdev_read(d, buf, len, got, &answer), 0) << "the read did not reach the device";
    return answer;
}

int device_close(qvdev *d)
{
    int answer = 0;
    EXPECT_EQ(qvdev_close(d, &answer), 0) << "the close did not reach the device";
    return answer;
}

// A stand-in driver whose ioctl reads 24 bytes of its request block: the
// size of a 64-bit caller's block, 8 bytes past a 32-bit caller's.
namespace probe {
int open_(dev_t *, int, int, cred_t *) { return 0; }
int close_(dev_t, int, int, cred_t *) { return 0; }
int ioctl_(dev_t, int, intptr_t arg, int mode, cred_t *, int *)
{
    uint8_t blk[24];
    return ddi_copyin(reinterpret_cast<const void *>(arg), blk, sizeof blk, mode) == 0 ? 0 : EFAULT;
}
int attach(dev_info_t *dip, int)
{
    return ddi_create_minor_node(dip, "qva", S_IFCHR, 0, nullptr, 0);
}
int detach(dev_info_t *dip, int)
{
    ddi_remove_minor_node(dip, nullptr);
    return DDI_SUCCESS;
}
cb_ops cb{};
dev_ops ops{};
modldrv drv{&mod_driverops, "probe", &ops};
modlinkage linkage{MODREV_1, {&drv, nullptr, nullptr, nullptr}};
int init()
{
    cb.cb_open = open_;
    cb.cb_close = close_;
    cb.cb_ioctl = ioctl_;
    ops.devo_rev = DEVO_REV;
    ops.devo_attach = attach;
    ops.devo_detach = detach;
    ops.devo_cb_ops = &cb;
    return mod_install(&linkage);
}
int fini() { return mod_remove(&linkage); }
int info(modinfo *mi) { return mod_info(&linkage, mi); }
const ulk_module module = {"probe", init, fini, info};
}  // namespace probe

// The caller's block is the caller's size: reading past a 32-bit caller's
// 16 bytes faults, as it would in the kernel.
TEST(DevCall, AThirtyTwoBitCallersBlockIsSixteenBytes)
{
    ASSERT_EQ(ulk_module_load(&probe::module), 0);
    qvdev *d = nullptr;
    int answer = -1;
    ASSERT_EQ(qvdev_open_inproc(0, &d, &answer), 0);
    ASSERT_EQ(answer, 0);
    uint8_t out[4] = {};
    uint32_t out_len = 0;
    EXPECT_EQ(device_ioctl(d, 0x2D000070, QVDEV_MODEL_NATIVE, nullptr, 0, out, 4, &out_len), 0);
    EXPECT_EQ(device_ioctl(d, 0x2D000070, QVDEV_MODEL_ILP32, nullptr, 0, out, 4, &out_len), EFAULT);
    EXPECT_EQ(device_close(d), 0);
    EXPECT_EQ(ulk_module_unload(&probe::module), 0);
}

class DevHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        dir_ = root_.file("dev");
        ASSERT_EQ(ulk_module_load(&qva_module), 0);
        ASSERT_EQ(qva_devhost_start(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        qva_devhost_stop();
        EXPECT_EQ(ulk_module_unload(&qva_module), 0);
        ulk_log_capture_clear();
        ulk_log_set_target(ULK_LOG_STDERR);
    }
    // Opens a minor over the sockets or in process.
    qvdev *open(bool socket, unsigned minor)
    {
        qvdev *d = nullptr;
        int answer = -1;
        int transport = socket ? qvdev_open(dir_.c_str(), minor, &d, &answer)
                               : qvdev_open_inproc(minor, &d, &answer);
        EXPECT_EQ(transport, 0);
        EXPECT_EQ(answer, 0);
        return d;
    }
    // A raw connection to the socket of a minor.
    int connect_raw(const char *name)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = dir_ + "/" + name;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    }
    // A raw connection that has opened minor 0.
    int open_raw()
    {
        int fd = connect_raw("qva");
        qva_wire_request open_req{QVA_WIRE_MAGIC, QVA_WIRE_OPEN, 3, 0, 0, 0, 0, 0};
        EXPECT_EQ(write(fd, &open_req, sizeof open_req), static_cast<ssize_t>(sizeof open_req));
        qva_wire_reply rep{};
        EXPECT_EQ(read(fd, &rep, sizeof rep), static_cast<ssize_t>(sizeof rep));
        EXPECT_EQ(rep.rc, 0);
        return fd;
    }
    static bool wait_for_no_opens()
    {
        return qva::test::Eventually([] { return qva_get_dev_count() == 0; });
    }
    qva::test::TempDir root_{"qva-devhost-"};
    std::string dir_;
};

TEST_F(DevHost, BothMinorsAnswerOverBothTransports)
{
    for (bool socket : {true, false}) {
        for (unsigned minor : {0u, 1u}) {
            SCOPED_TRACE(std::string(socket ? "socket " : "in-process ") + qvdev_minor_name(minor));
            qvdev *d = open(socket, minor);
            ASSERT_NE(d, nullptr);
            char version[16] = {};
            uint32_t out_len = 0;
            EXPECT_EQ(device_ioctl(d, 0x2D000070, QVDEV_MODEL_NATIVE, nullptr, 0, version,
                                  sizeof version, &out_len),
                      0);
            EXPECT_EQ(out_len, 16u);
            EXPECT_EQ(memcmp(version, "9.0.0.3500\0" "5050", 16), 0);

            uint8_t in[8] = {}, out[8] = {};
            EXPECT_EQ(device_ioctl(d, 0x3C000400, QVDEV_MODEL_NATIVE, in, 8, out, 8, &out_len),
                      -10003);
            EXPECT_EQ(out_len, 8u) << "out_len untouched on failure";
            EXPECT_EQ(device_ioctl(d, 0x06008080, QVDEV_MODEL_NATIVE, nullptr, 0, out, 8, &out_len),
                      -10003);
            EXPECT_EQ(device_close(d), 0);
        }
    }
    EXPECT_TRUE(wait_for_no_opens());
}

// As with a real ioctl, a failed call leaves the caller's output buffer as
// it was, and a successful one changes only the bytes the driver writes.
TEST_F(DevHost, OutputBufferKeepsWhatTheDriverDoesNotWrite)
{
    for (bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "in-process");
        qvdev *d = open(socket, 0);
        ASSERT_NE(d, nullptr);
        // One table record, in and out at once, with a valid checksum: without
        // a configuration the table get fails with -10017.
        std::vector<uint8_t> rec(300);
        for (size_t i = 4; i < rec.size(); i++)
            rec[i] = static_cast<uint8_t>(i * 7 + 1);
        uint32_t sum = 0;
        for (size_t off = 4; off <= 296; off += 4) {
            uint32_t w;
            memcpy(&w, &rec[off], 4);
            sum += w;
        }
        memcpy(&rec[0], &sum, 4);
        const std::vector<uint8_t> sent = rec;
        uint32_t out_len = 0;
        EXPECT_EQ(device_ioctl(d, 0x2E00002C, QVDEV_MODEL_NATIVE, rec.data(), 300, rec.data(), 300,
                              &out_len),
                  -10017);
        EXPECT_EQ(out_len, 300u);
        EXPECT_TRUE(rec == sent) << "a failed ioctl wrote into the caller's buffer";

        // The larger buffer reaches the host in several steps.
        for (size_t size : {size_t{64}, size_t{200 * 1024 + 1}}) {
            std::vector<uint8_t> big(size);
            for (size_t i = 0; i < size; i++)
                big[i] = static_cast<uint8_t>(i * 13 + 5);
            const std::vector<uint8_t> before = big;
            ASSERT_EQ(device_ioctl(d, 0x2D000070, QVDEV_MODEL_NATIVE, nullptr, 0, big.data(),
                                   static_cast<uint32_t>(size), &out_len),
                      0);
            EXPECT_EQ(out_len, 16u);
            EXPECT_EQ(memcmp(big.data(), "9.0.0.3500\0" "5050", 16), 0);
            EXPECT_TRUE(std::equal(big.begin() + 16, big.end(), before.begin() + 16))
                << "bytes past the answer changed, buffer of " << size;
        }
        EXPECT_EQ(device_close(d), 0);
    }
}

TEST_F(DevHost, ThirtyTwoBitCallerGetsItsBlockHandled)
{
    for (bool socket : {true, false}) {
        qvdev *d = open(socket, 0);
        ASSERT_NE(d, nullptr);
        qva_stats_hdr req{};
        req.ncounters = 166;
        req.nclasses = 11;
        req.nblocks = 1;
        req.blocks = 0xABCD;
        std::vector<uint8_t> out(1720);
        uint32_t out_len = 0;
        for (uint32_t model : {QVDEV_MODEL_NATIVE, QVDEV_MODEL_ILP32}) {
            out_len = 0;
            EXPECT_EQ(device_ioctl(d, 0x06008080, model, &req, sizeof req, out.data(), 1720, &out_len),
                      0);
            EXPECT_EQ(out_len, 1720u);
            qva_stats_hdr back;
            memcpy(&back, out.data(), sizeof back);
            EXPECT_EQ(back.blocks, 0xABCDu);
            EXPECT_EQ(back.version[3], 3500u);
        }
        EXPECT_EQ(device_close(d), 0);
    }
}

TEST_F(DevHost, SocketsAreOnlyForTheOwner)
{
    for (const char *name : {"qva", "qva_ssl"}) {
        struct stat st;
        ASSERT_EQ(stat((dir_ + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to try another user";
    // Another user cannot reach the device even where the socket's mode
    // would let it: the peer check refuses the connection.
    chmod((dir_ + "/qva").c_str(), 0666);
    chmod(root_.path().c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setuid(65534) != 0)
            _exit(3);
        qvdev *d = nullptr;
        _exit(qvdev_open(dir_.c_str(), 0, &d, nullptr) != 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char *log = ulk_log_capture_text();
    EXPECT_NE(strstr(log, "refused a connection to qva from uid 65534"), nullptr) << log;
    free(log);
}

// The client checks its peer too: a socket that another user put at the
// device path is not the driver host, and nothing is sent to it.
TEST(DevHostClient, RefusesASocketServedByAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play another user";
    qva::test::TempDir planted("qva-planted-");
    const std::string &dir = planted.path();
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s/qva", dir.c_str());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            chmod(addr.sun_path, 0666) != 0 || listen(fd, 1) != 0)
            _exit(4);
        (void)!write(ready[1], "r", 1);
        int c = accept(fd, nullptr, nullptr);
        char byte;
        // Whatever arrives before the client hangs up would be a leak.
        ssize_t n = c >= 0 ? read(c, &byte, 1) : -1;
        _exit(n == 0 ? 0 : 5);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    qvdev *d = nullptr;
    EXPECT_EQ(qvdev_open(dir.c_str(), 0, &d, nullptr), EPERM);
    EXPECT_EQ(d, nullptr);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the planted server saw request bytes";
}

// A raw connection: OPEN, then a READ that blocks, then the client vanishes.
TEST_F(DevHost, AReaderThatGoesAwayHasItsDeviceClosed)
{
    int fd = open_raw();
    EXPECT_EQ(qva_get_dev_count(), 1u);
    qva_wire_request read_req{QVA_WIRE_MAGIC, QVA_WIRE_READ, 0, 0, 0, 0, 4096, 0};
    ASSERT_EQ(write(fd, &read_req, sizeof read_req), static_cast<ssize_t>(sizeof read_req));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(qva_devhost_connections(), 1);
    close(fd);
    EXPECT_TRUE(wait_for_no_opens()) << "the blocked read kept the device open";
}

TEST_F(DevHost, StopClosesOpenClientsSoTheModuleUnloads)
{
    qvdev *a = open(true, 0);
    qvdev *b = open(true, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(qva_get_dev_count(), 2u);
    qva_devhost_stop();
    EXPECT_EQ(qva_get_dev_count(), 0u);
    char v[16];
    uint32_t n = 0;
    int answer = 12345;
    EXPECT_NE(qvdev_ioctl(a, 0x2D000070, QVDEV_MODEL_NATIVE, nullptr, 0, v, 16, &n, &answer), 0)
        << "a transport failure";
    EXPECT_EQ(answer, 12345) << "no answer from a device that was not reached";
    qvdev_close(a, nullptr);
    qvdev_close(b, nullptr);
    // TearDown unloads: it must not be refused.
}

TEST_F(DevHost, BadRequestsEndTheConnection)
{
    int fd = connect_raw("qva_ssl");
    // An ioctl before OPEN answers EBADF.
    qva_wire_request early{QVA_WIRE_MAGIC, QVA_WIRE_IOCTL, 0x2D000070, 0, QVA_WIRE_HAS_OUT, 0, 16, 0};
    ASSERT_EQ(write(fd, &early, sizeof early), static_cast<ssize_t>(sizeof early));
    char early_out[16] = {};
    ASSERT_EQ(write(fd, early_out, sizeof early_out), static_cast<ssize_t>(sizeof early_out));
    qva_wire_reply rep{};
    ASSERT_EQ(read(fd, &rep, sizeof rep), static_cast<ssize_t>(sizeof rep));
    EXPECT_EQ(rep.rc, EBADF);
    // A request that is not ours ends the connection.
    qva_wire_request junk{0xDEADBEEF, 1, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(write(fd, &junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);
    close(fd);
}

// Malformed requests end the connection without harm to the host.
TEST_F(DevHost, MalformedRequestsAreDropped)
{
    struct {
        const char *what;
        qva_wire_request req;
        size_t extra; // bytes of input actually sent
    } cases[] = {
        {"input above the limit", {QVA_WIRE_MAGIC, QVA_WIRE_IOCTL, 0, 0, QVA_WIRE_HAS_IN, QVA_WIRE_MAX_LEN + 1, 0, 0}, 0},
        {"output above the limit", {QVA_WIRE_MAGIC, QVA_WIRE_IOCTL, 0, 0, QVA_WIRE_HAS_OUT, 0, QVA_WIRE_MAX_LEN + 1, 0}, 0},
        {"unknown operation", {QVA_WIRE_MAGIC, 99, 0, 0, 0, 0, 0, 0}, 0},
        {"input cut short", {QVA_WIRE_MAGIC, QVA_WIRE_IOCTL, 0, 0, QVA_WIRE_HAS_IN, 100, 0, 0}, 10},
    };
    for (const auto &c : cases) {
        int fd = open_raw();
        ASSERT_EQ(write(fd, &c.req, sizeof c.req), static_cast<ssize_t>(sizeof c.req));
        std::vector<uint8_t> junk(c.extra, 0x41);
        if (!junk.empty()) {
            ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        }
        if (c.extra)
            shutdown(fd, SHUT_WR);
        char ch;
        EXPECT_EQ(read(fd, &ch, 1), 0) << c.what;
        close(fd);
    }
    EXPECT_TRUE(wait_for_no_opens());
    // The host still serves.
    qvdev *d = open(true, 0);
    ASSERT_NE(d, nullptr);
    char v[16];
    uint32_t n = 0;
    EXPECT_EQ(device_ioctl(d, 0x2D000070, QVDEV_MODEL_NATIVE, nullptr, 0, v, 16, &n), 0);
    EXPECT_EQ(device_close(d), 0);
}

// Resident bytes of this process.
size_t resident_bytes()
{
    unsigned long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    if (fscanf(f, "%lu %lu", &pages, &resident) != 2)
        resident = 0;
    fclose(f);
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t open_descriptors()
{
    size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        n++;
    }
    return n;
}

// Requests that announce the largest length and send a few bytes, and reads
// of the largest length that wait for records, hold little of the host's
// memory: a buffer grows as its bytes arrive.
TEST_F(DevHost, AnnouncedLengthsAreNotHeldBeforeTheyArrive)
{
    constexpr int kEach = 4;
    const qva_wire_request load{QVA_WIRE_MAGIC, QVA_WIRE_IOCTL, 0x0100E800, 0,
                                QVA_WIRE_HAS_IN, QVA_WIRE_MAX_LEN, 0, 0};
    const qva_wire_request wait{QVA_WIRE_MAGIC, QVA_WIRE_READ, 0, 0, 0, 0, QVA_WIRE_MAX_LEN, 0};
    const std::vector<uint8_t> few(100, 0x41);
    const size_t before = resident_bytes();
    std::vector<int> fds;
    for (int i = 0; i < kEach; i++) {
        int fd = open_raw();
        ASSERT_EQ(write(fd, &load, sizeof load), static_cast<ssize_t>(sizeof load));
        ASSERT_EQ(write(fd, few.data(), few.size()), static_cast<ssize_t>(few.size()));
        fds.push_back(fd);
        fd = open_raw();
        ASSERT_EQ(write(fd, &wait, sizeof wait), static_cast<ssize_t>(sizeof wait));
        fds.push_back(fd);
    }
    // Time for every connection to reach its wait for more bytes or records.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t after = resident_bytes();
    EXPECT_EQ(qva_devhost_connections(), 2 * kEach);
    EXPECT_LT(after > before ? after - before : 0, size_t{32} << 20)
        << "the host holds what " << 2 * kEach << " requests of 64 MiB announced";
    for (int fd : fds)
        close(fd);
    EXPECT_TRUE(wait_for_no_opens());
}

TEST_F(DevHost, ConnectionsBeyondTheCapAreRefusedUntilOneEnds)
{
    std::vector<qvdev *> devs;
    for (int i = 0; i < QVA_DEVHOST_MAX_CONNECTIONS; i++) {
        devs.push_back(open(true, i % 2));
        ASSERT_NE(devs.back(), nullptr) << i;
    }
    EXPECT_EQ(qva_devhost_connections(), QVA_DEVHOST_MAX_CONNECTIONS);
    qvdev *extra = nullptr;
    EXPECT_NE(qvdev_open(dir_.c_str(), 0, &extra, nullptr), 0) << "one past the cap was served";
    EXPECT_EQ(extra, nullptr);
    char *log = ulk_log_capture_text();
    EXPECT_NE(strstr(log, "refused a connection to qva: 64 connections served"), nullptr) << log;
    free(log);

    EXPECT_EQ(device_close(devs.back()), 0);
    devs.pop_back();
    EXPECT_TRUE(qva::test::Eventually([] {
        return qva_devhost_connections() == QVA_DEVHOST_MAX_CONNECTIONS - 1;
    }));
    extra = open(true, 0);
    ASSERT_NE(extra, nullptr) << "no longer served after one ended";
    devs.push_back(extra);
    for (qvdev *d : devs)
        EXPECT_EQ(device_close(d), 0);
}

TEST_F(DevHost, AFinishedConnectionClosesItsDescriptorAtOnce)
{
    const size_t before = open_descriptors();
    for (int i = 0; i < 8; i++) {
        qvdev *d = open(true, 0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(device_close(d), 0);
    }
    EXPECT_TRUE(qva::test::Eventually([] { return qva_devhost_connections() == 0; }));
    EXPECT_EQ(open_descriptors(), before) << "ended connections kept their sockets open";
}

// Records queued behind minor 0, for the read tests.
int g_records_left = 0;
int fake_wait()
{
    return 0;
}
int fake_get(void *buf, uint32_t len, uint32_t *used, int mode)
{
    uint8_t rec[176];
    uint32_t n = 0;
    if (g_records_left == 0)
        return -10013;
    while (g_records_left > 0 && n + sizeof rec <= len) {
        memset(rec, 0x40 + g_records_left, sizeof rec);
        int rc = zr_copy_mode(static_cast<uint8_t *>(buf) + n, rec, sizeof rec, mode);
        if (rc != 0)
            return rc;
        n += sizeof rec;
        g_records_left--;
    }
    if (n == 0)
        return -10002;
    *used = n;
    return 0;
}
const qva_read_source kFakeRecords = {fake_wait, fake_get};

TEST_F(DevHost, ReadCarriesWholeRecordsAndDriverCodes)
{
    qva_dev_set_read_source(0, &kFakeRecords);
    g_records_left = 3;
    for (bool socket : {true, false}) {
        qvdev *d = open(socket, 0);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> buf(400);
        uint32_t got = 99;
        if (socket) {
            EXPECT_EQ(device_read(d, buf.data(), 100, &got), 10002); // errno 10002, nothing lost
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(device_read(d, buf.data(), 400, &got), 0);
            EXPECT_EQ(got, 352u);
            EXPECT_EQ(buf[0], 0x43);
            EXPECT_EQ(buf[176], 0x42);
        } else {
            EXPECT_EQ(device_read(d, buf.data(), 400, &got), 0);
            EXPECT_EQ(got, 176u);
            EXPECT_EQ(buf[0], 0x41);
        }
        EXPECT_EQ(device_close(d), 0);
    }
    qva_dev_set_read_source(0, nullptr);
}

}  // namespace

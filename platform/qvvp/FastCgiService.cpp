#include "FastCgiService.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace qvvp {

namespace {

enum RecordType : uint8_t {
    kBeginRequest = 1,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
};

const size_t kMaxParamsBytes = 65536;

struct Record
{
    uint8_t type = 0;
    uint16_t id = 0;
    std::vector<unsigned char> content;
};

bool ReadAll(int fd, void* buffer, size_t length)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* buffer, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadRecord(int fd, Record& out)
{
    unsigned char header[8];
    if (!ReadAll(fd, header, sizeof header) || header[0] != 1)
        return false;
    out.type = header[1];
    out.id = static_cast<uint16_t>(header[2] << 8 | header[3]);
    const size_t length = static_cast<size_t>(header[4] << 8 | header[5]);
    out.content.resize(length + header[6]);
    if (!ReadAll(fd, out.content.data(), out.content.size()))
        return false;
    out.content.resize(length);
    return true;
}

bool WriteRecord(int fd, uint8_t type, uint16_t id, const void* data, size_t length)
{
    const unsigned char header[8] = {1, type, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id),
                                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), 0, 0};
    return WriteAll(fd, header, sizeof header) && (length == 0 || WriteAll(fd, data, length));
}

// FastCGI name-value pairs: each length is one byte, or four with the top
// bit set.
bool ParseParams(const std::vector<unsigned char>& data, std::map<std::string, std::string>& out)
{
    size_t at = 0;
    auto length = [&](size_t& value) {
        if (at >= data.size())
            return false;
        if ((data[at] & 0x80) == 0) {
            value = data[at++];
            return true;
        }
        if (at + 4 > data.size())
            return false;
        value = (static_cast<size_t>(data[at] & 0x7F) << 24) | (static_cast<size_t>(data[at + 1]) << 16) |
                (static_cast<size_t>(data[at + 2]) << 8) | data[at + 3];
        at += 4;
        return true;
    };
    while (at < data.size()) {
        size_t nameLength = 0, valueLength = 0;
        if (!length(nameLength) || !length(valueLength) || nameLength > data.size() - at ||
            valueLength > data.size() - at - nameLength)
            return false;
        const std::string name(reinterpret_cast<const char*>(&data[at]), nameLength);
        at += nameLength;
        out[name] = std::string(reinterpret_cast<const char*>(&data[at]), valueLength);
        at += valueLength;
    }
    return true;
}

// Removes the body file when it is a regular file directly in the upload
// directory; any other path is left alone.
void RemoveBody(const std::string& path, const std::string& uploadDir)
{
    char resolvedDir[PATH_MAX];
    if (path.empty() || realpath(uploadDir.c_str(), resolvedDir) == nullptr)
        return;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    char resolvedParent[PATH_MAX];
    if (realpath(path.substr(0, slash).c_str(), resolvedParent) == nullptr ||
        strcmp(resolvedParent, resolvedDir) != 0)
        return;
    const std::string file = std::string(resolvedDir) + path.substr(slash);
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        unlink(file.c_str());
}

void Answer(int fd, uint16_t id)
{
    static const char kForbidden[] = "Status: 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nForbidden\n";
    const unsigned char end[8] = {0, 0, 0, 0, 0, 0, 0, 0}; // application status 0, request complete
    WriteRecord(fd, kStdout, id, kForbidden, sizeof kForbidden - 1) && WriteRecord(fd, kStdout, id, nullptr, 0) &&
        WriteRecord(fd, kEndRequest, id, end, sizeof end);
}

void ServeConnection(int fd, const std::string& uploadDir)
{
    std::vector<unsigned char> params;
    bool paramsDone = false, stdinDone = false;
    uint16_t id = 0;
    Record r;
    while (!(paramsDone && stdinDone) && ReadRecord(fd, r)) {
        if (r.type == kBeginRequest) {
            id = r.id;
        } else if (r.type == kParams) {
            if (r.content.empty())
                paramsDone = true;
            else if (params.size() + r.content.size() > kMaxParamsBytes)
                return;
            else
                params.insert(params.end(), r.content.begin(), r.content.end());
        } else if (r.type == kStdin && r.content.empty()) {
            stdinDone = true;
        }
    }
    std::map<std::string, std::string> values;
    if (paramsDone && ParseParams(params, values))
        RemoveBody(values["CONTENT_FILE"], uploadDir);
    if (paramsDone)
        Answer(fd, id);
}

} // namespace

void RemoveLeftoverBodies(const std::string& uploadDir)
{
    DIR* d = opendir(uploadDir.c_str());
    if (d == nullptr)
        return;
    while (dirent* e = readdir(d)) {
        const std::string path = uploadDir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            unlink(path.c_str());
    }
    closedir(d);
}

void ServeFastCgi(int listener, const std::string& packageRoot)
{
    if (chdir(packageRoot.c_str()) != 0)
        return;
    const std::string uploadDir = packageRoot + "/upload";
    RemoveLeftoverBodies(uploadDir);
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const timeval limit{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ServeConnection(fd, uploadDir);
        close(fd);
    }
}

} // namespace qvvp

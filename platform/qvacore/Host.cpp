#include "qvacore/Host.h"

#include "qvacore/Bytes.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <arpa/inet.h>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace QvaCore {

namespace {

std::atomic<void (*)(bool)> s_collectHandler{nullptr};

} // namespace

bool GetPlatformInterfaces(CInterfaces& interfaces)
{
    interfaces.clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    std::map<std::string, size_t> index;
    for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr)
            continue;
        auto found = index.find(a->ifa_name);
        if (found == index.end()) {
            found = index.emplace(a->ifa_name, interfaces.size()).first;
            interfaces.emplace_back();
            interfaces.back().name = FromBytes(a->ifa_name, strlen(a->ifa_name));
        }
        CInterface& i = interfaces[found->second];
        i.flags = a->ifa_flags;
        if (a->ifa_addr == nullptr)
            continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (a->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            i.addresses.push_back(text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
            i.addresses.push_back(text);
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            const struct sockaddr_ll* ll = reinterpret_cast<struct sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_halen == 6) {
                memcpy(i.mac, ll->sll_addr, 6);
                i.hasMac = true;
            }
        }
    }
    freeifaddrs(list);
    // A logical interface ("eth0:1") has no link address entry of its own;
    // it shares the one of its physical interface, as the link-address
    // query on its name would answer.
    for (CInterface& alias : interfaces) {
        size_t colon = alias.name.find(':', 1);
        if (alias.hasMac || colon == wxString::npos)
            continue;
        auto base = index.find(ToBytes(alias.name.substr(0, colon)));
        if (base != index.end() && interfaces[base->second].hasMac)
            alias.SetMACBinary(interfaces[base->second].mac, sizeof alias.mac);
    }
    for (CInterface& i : interfaces) {
        i.available = (i.flags & IFF_UP) != 0 && (i.flags & IFF_RUNNING) != 0;
        i.display = i.name;
        i.bridge = GetBridgeMembership("/sys/class/net", i.name);
    }
    return true;
}

bool IsLinkLocalAddress(const wxString& address)
{
    std::string text = ToBytes(address);
    struct in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) & 0xFFFF0000u) == 0xA9FE0000u;
    struct in6_addr v6;
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return v6.s6_addr[0] == 0xFE && (v6.s6_addr[1] & 0xC0) == 0x80;
    return false;
}

wxString GetBridgeMembership(const wxString& sysNet, const wxString& name)
{
    if (name.empty() || name.find('/') != wxString::npos || name == "." || name == "..")
        return wxString();
    std::string link = ToBytes(sysNet) + "/" + ToBytes(name) + "/master";
    char target[4096];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return wxString();
    std::string path(target, static_cast<size_t>(n));
    size_t slash = path.find_last_of('/');
    return FromBytes(slash == std::string::npos ? path : path.substr(slash + 1));
}

bool LookupUID(const wxString& path, const wxString& idText, wxString& name)
{
    unsigned long id = 0;
    if (idText.empty() || !idText.ToULong(&id))
        return false;
    std::ifstream in(path.empty() ? std::string("/etc/passwd") : ToBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        // name:password:uid:...
        size_t c1 = line.find(':');
        size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        size_t c3 = c2 == std::string::npos ? c2 : line.find(':', c2 + 1);
        if (c3 == std::string::npos || c1 == 0)
            continue;
        std::string uid = line.substr(c2 + 1, c3 - c2 - 1);
        if (uid.empty() || uid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (std::stoul(uid) == id) {
            name = FromBytes(line.substr(0, c1));
            return true;
        }
    }
    return false;
}

namespace {

// One reentrant lookup with a buffer that doubles while the entry does not
// fit (ERANGE), from the size the caller starts with.
template <typename Entry, typename Id, typename Lookup>
int LookupGrowing(Id id, size_t start, Lookup lookup, char* Entry::*nameField, std::string& name)
{
    std::vector<char> buffer(start);
    for (;;) {
        Entry entry;
        Entry* found = nullptr;
        int rc = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (64u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0) {
            errno = rc;
            return -1;
        }
        if (found == nullptr)
            return 0;
        name = found->*nameField;
        return 1;
    }
}

} // namespace

int HostUserName(uint32_t uid, std::string& name)
{
    return LookupGrowing<struct passwd>(static_cast<uid_t>(uid), 4096, getpwuid_r, &passwd::pw_name, name);
}

int HostGroupName(uint32_t gid, std::string& name)
{
    return LookupGrowing<struct group>(static_cast<gid_t>(gid), 4095, getgrgid_r, &group::gr_name, name);
}

wxString GetPlatformString()
{
    struct utsname u;
    if (uname(&u) != 0)
        return "unknown";
    return FromBytes(std::string(u.sysname) + " " + u.release + " " + u.machine);
}

bool IsIPv4Host(const wxString& text)
{
    struct in_addr a;
    return !text.empty() && inet_pton(AF_INET, ToBytes(text).c_str(), &a) == 1;
}

void CollectEnvInfo(bool enableHttpLog)
{
    if (void (*handler)(bool) = s_collectHandler.load())
        handler(enableHttpLog);
}

void SetCollectEnvInfoHandler(void (*handler)(bool))
{
    s_collectHandler.store(handler);
}

} // namespace QvaCore

#include "qvacore/ListenPorts.h"

#include "qvacore/Bytes.h"
#include "qvacore/ConnectionTable.h"
#include "qvacore/Host.h"
#include "qvacore/ProcessFiles.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace QvaCore {

namespace {

struct SPortRecord
{
    std::string key;
    uint32_t uid = 0;
    unsigned listeners = 0;
    std::vector<uint64_t> inodes;
};

std::string AddressText(int family, const uint8_t* address)
{
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(family, address, text, sizeof text);
    return family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
}

template <typename Entry>
void AddSockets(const char* protocol, int family, const std::vector<Entry>& table, std::vector<SPortRecord>& ports,
                std::map<std::string, size_t>& byKey)
{
    for (const Entry& e : table) {
        std::string key =
            std::string(protocol) + ":" + AddressText(family, e.localAddress) + ":" + std::to_string(e.localPort);
        auto found = byKey.find(key);
        if (found == byKey.end()) {
            found = byKey.emplace(key, ports.size()).first;
            ports.push_back(SPortRecord());
            ports.back().key = key;
            ports.back().uid = e.uid;
        }
        SPortRecord& r = ports[found->second];
        r.listeners++;
        if (e.inode != 0)
            r.inodes.push_back(e.inode);
    }
}

// Socket inode -> the lowest process id holding it, over every process of
// `proc` (the walk goes in ascending process order; the first holder stays).
std::map<uint64_t, unsigned long> SocketOwners(const std::string& proc)
{
    std::map<uint64_t, unsigned long> owners;
    DIR* d = opendir(proc.c_str());
    if (d == nullptr)
        return owners;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || strspn(e->d_name, "0123456789") != strlen(e->d_name))
            continue;
        unsigned long pid = strtoul(e->d_name, nullptr, 10);
        std::string fdDir = proc + "/" + e->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr)
            continue;
        while (struct dirent* f = readdir(fds)) {
            char link[64];
            ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), link, sizeof link - 1);
            unsigned long long inode = 0;
            if (n <= 0)
                continue;
            link[n] = '\0';
            if (sscanf(link, "socket:[%llu]", &inode) == 1) {
                auto& owner = owners.emplace(inode, pid).first->second;
                if (pid < owner)
                    owner = pid;
            }
        }
        closedir(fds);
    }
    closedir(d);
    return owners;
}

void Add(CHostMetaData& record, const char* name, const wxString& value)
{
    record.AddAttribute(name, {value});
}

// The record of one address; the owner's attributes when a process holding
// one of its sockets is found (none: a holder in another user namespace,
// or one that has gone).
CHostMetaData PortRecord(const std::string& proc, const std::map<uint64_t, unsigned long>& owners, int64_t bootSeconds,
                         const SPortRecord& port)
{
    unsigned long pid = 0;
    for (uint64_t inode : port.inodes) {
        auto owner = owners.find(inode);
        if (owner != owners.end()) {
            pid = owner->second;
            break;
        }
    }
    std::string dir = proc + "/" + std::to_string(pid), name;
    CProcessStat stat;
    bool known = pid != 0 && ReadProcessStat(dir, stat);
    CHostMetaData record("listeningPort", FromBytes(port.key));
    if (known)
        Add(record, "created", wxString::Format("%lld", (long long)ProcessStartNanos(bootSeconds, stat.startTicks)));
    Add(record, "listeners", wxString::Format("%u", port.listeners));
    if (known) {
        Add(record, "path", FromBytes(ReadProcessExecutable(dir)));
        Add(record, "process", FromBytes(stat.name));
        Add(record, "processId", wxString::Format("%lu", pid));
    }
    Add(record, "userId", wxString::Format("%lu", (unsigned long)port.uid));
    if (HostUserName(port.uid, name) > 0)
        Add(record, "user", FromBytes(name));
    if (known) {
        Add(record, "groupId", wxString::Format("%lu", stat.egid));
        if (HostGroupName(static_cast<uint32_t>(stat.egid), name) > 0)
            Add(record, "group", FromBytes(name));
    }
    return record;
}

} // namespace

bool GetHmdListenPorts(const wxString& procRoot, CHostMetaDataQueryResult& result)
{
    std::string proc = ToBytes(procRoot);
    CConnectionTableEx tcp4, udp4;
    CConnectionTableExV6 tcp6, udp6;
    bool tcp = GetTcpTable(procRoot + "/net", false, tcp4, tcp6);
    bool udp = GetUdpTable(procRoot + "/net", false, udp4, udp6);
    if (!tcp && !udp)
        return false;
    std::vector<SPortRecord> ports;
    std::map<std::string, size_t> byKey;
    AddSockets("tcp", AF_INET, tcp4, ports, byKey);
    AddSockets("tcp6", AF_INET6, tcp6, ports, byKey);
    AddSockets("udp", AF_INET, udp4, ports, byKey);
    AddSockets("udp6", AF_INET6, udp6, ports, byKey);
    std::map<uint64_t, unsigned long> owners = SocketOwners(proc);
    int64_t boot = ReadBootTime(proc);
    for (const SPortRecord& port : ports)
        result.AddChild(PortRecord(proc, owners, boot, port));
    return true;
}

bool GetHmdListenPorts(CHostMetaDataQueryResult& result, int /*optionCount*/, const wxString* /*options*/)
{
    return GetHmdListenPorts("/proc", result);
}

} // namespace QvaCore

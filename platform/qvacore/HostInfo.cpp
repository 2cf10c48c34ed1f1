#include "qvacore/HostInfo.h"

#include "qvacore/Bytes.h"
#include "qvacore/Host.h"

#include <cstring>
#include <fstream>
#include <string>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace QvaCore {

namespace {

// PRETTY_NAME of an os-release file, quotes removed; empty without one.
wxString OperatingSystemName(const char* path)
{
    std::ifstream in(path);
    std::string line;
    const std::string key = "PRETTY_NAME=";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return FromBytes(value.data(), value.size());
    }
    return wxString();
}

wxString MacText(const CInterface& i)
{
    if (!i.hasMac)
        return "-";
    return wxString::Format("%02x:%02x:%02x:%02x:%02x:%02x", i.mac[0], i.mac[1], i.mac[2], i.mac[3], i.mac[4],
                            i.mac[5]);
}

void AddLine(wxString& text, const char* name, const wxString& value)
{
    text << name << ": " << value << "\n";
}

} // namespace

bool DescribeHost(wxString& text)
{
    char name[256] = "";
    struct sysinfo info = {};
    CInterfaces interfaces;
    if (gethostname(name, sizeof name - 1) != 0 || sysinfo(&info) != 0 || !GetPlatformInterfaces(interfaces))
        return false;
    text.clear();
    AddLine(text, "Hostname", FromBytes(name, strnlen(name, sizeof name)));
    AddLine(text, "Platform", GetPlatformString());
    wxString os = OperatingSystemName("/etc/os-release");
    if (!os.empty())
        AddLine(text, "OperatingSystem", os);
    AddLine(text, "Processors", wxString::Format("%ld", sysconf(_SC_NPROCESSORS_ONLN)));
    AddLine(text, "MemoryKiB",
            wxString::Format("%llu", static_cast<unsigned long long>(info.totalram) * info.mem_unit / 1024));
    AddLine(text, "UptimeSeconds", wxString::Format("%ld", info.uptime));
    for (const CInterface& i : interfaces) {
        wxString line = i.name + " " + MacText(i);
        for (const wxString& address : i.addresses)
            line << " " << address;
        AddLine(text, "Interface", line);
    }
    return true;
}

bool GetHostInfo(const wxString& /*query*/, wxInputStream& /*body*/, int& status, wxString& statusText,
                 wxOutputStream& reply, wxInputStream*& /*replyStream*/)
{
    wxString text;
    if (!DescribeHost(text)) {
        status = 500;
        statusText = "Unable to read the host description";
        return true;
    }
    const wxScopedCharBuffer utf8 = text.utf8_str();
    reply.Write(utf8.data(), utf8.length());
    return true;
}

} // namespace QvaCore

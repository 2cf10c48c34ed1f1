// Shared pieces of the rule writers' tests: a driver index lookup, the
// host's interfaces as the pipeline merges them, a stream's text, and the
// setting line.
#pragma once

#include "DriverInterface.h"
#include "StreamText.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include <string>

namespace {

// Driver indexes by the last MAC byte: ..:01 is 1, ..:02 is 2, ..:03 has none.
int LookupByLastByte(const std::string& mac, void*)
{
    if (mac.size() != 6)
        return 0;
    uint8_t last = static_cast<uint8_t>(mac[5]);
    return last == 1 || last == 2 ? last : 0;
}

const char kInterfaces[] =
    "<Interfaces>"
    "<Interface id=\"1\" name=\"eth0\" mac=\"00:11:22:33:44:01\" interfaceTypeId=\"7\">"
    "<InterfaceAddress id=\"11\" ip=\"192.168.1.10\"/><InterfaceAddress id=\"12\" ip=\"192.168.1.11\"/></Interface>"
    "<Interface id=\"2\" name=\"eth1\" mac=\"00:11:22:33:44:02\" interfaceTypeId=\"8\" standbyDeviceKey=\"5\"/>"
    "<Interface id=\"3\" name=\"eth2\" mac=\"00:11:22:33:44:03\" interfaceTypeId=\"8\" standbyDeviceKey=\"6\"/>"
    "</Interfaces>";

// The host's interfaces as the pipeline merges them with the configuration.
ZRAgent::CHostInterfaces HostInterfaces(const ZRRpc::CSecurityConfiguration& config)
{
    ZRAgent::CHostInterfaces out;
    const QvaCore::XMLObjectList* list = config.GetSection("Interfaces");
    for (size_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        const QvaCore::XMLObject* c = list->GetItem(i);
        ZRAgent::CHostInterface h;
        h.name = c->GetAttribute("name");
        uint8_t mac[6];
        EXPECT_TRUE(ZRRpc::CSecurityConfiguration::ParseMac(c->GetAttribute("mac"), mac));
        h.mac.assign(reinterpret_cast<const char*>(mac), 6);
        h.id = c->GetAttributeInt("id");
        h.typeId = c->GetAttributeInt("interfaceTypeId", -1);
        for (const auto& a : c->GetChildren())
            h.addresses.push_back({a->GetAttributeInt("id"), a->GetAttribute("ip")});
        out.push_back(h);
    }
    return out;
}

// A configuration read from its body, an empty ini, and the driver index
// lookup installed while it lives.
struct WriterConfig
{
    ZRRpc::CSecurityConfiguration config;
    wxFileConfig ini{wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0};

    explicit WriterConfig(const std::string& body)
    {
        ZRAgent::CDriverInterface::SetInterfaceIndexLookup(&LookupByLastByte, nullptr);
        wxString error;
        EXPECT_TRUE(config.FromXML("<SecurityConfiguration>" + body + "</SecurityConfiguration>", &error)) << error;
    }
    ~WriterConfig() { ZRAgent::CDriverInterface::SetInterfaceIndexLookup(nullptr, nullptr); }
};

std::string Setting(const std::string& name, const std::string& value)
{
    return " <SystemSetting name=\"" + name + "\" value=\"" + value + "\" />\n";
}

} // namespace

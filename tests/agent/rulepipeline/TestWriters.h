// Rule writers for tests: the packet writer writes one setting line per
// attribute of the configuration's "PacketFilterSetting" record; both log
// their calls into a shared journal and can be told to fail or throw.
#pragma once

#include "DriverInterface.h"

#include <stdexcept>
#include <string>
#include <vector>

class TestWriter : public ZRAgent::CDriverInterface
{
public:
    TestWriter(const char* name, std::vector<std::string>* journal)
        : CDriverInterface(name[1] == 'a' && name[2] == 'c' ? "Mpf" : "Mpld"), m_name(name), m_journal(journal)
    {
    }
    wxString GetDriverName() const override { return m_name; }
    wxString GetFilterObjectName() const override { return m_name == "Packet" ? "packetFilter" : "payloadFilter"; }
    int GetFilterType() const override { return m_name == "Packet" ? 3 : 1; }
    // Noted with the values given and whether `lockHeld` (when set) was true.
    void PrepareUnlocked(const wxString& managerUrl, int heartbeatSeconds) override
    {
        Note(("PrepareUnlocked(" + managerUrl.utf8_string() + "," + std::to_string(heartbeatSeconds) + ")" +
              (lockHeld != nullptr && *lockHeld ? " locked" : ""))
                 .c_str());
    }
    bool PreUpdate(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out) override
    {
        Note(lockHeld != nullptr && !*lockHeld ? "PreUpdate unlocked" : "PreUpdate");
        if (m_name == "Packet")
            if (const QvaCore::XMLObject* s = config.FindChild("PacketFilterSetting"))
                for (const auto& a : s->GetAttributes())
                    SettingToXML(out, a.first, a.second);
        out << preText;
        return true;
    }
    bool Update(const ZRRpc::CSecurityConfiguration&, const ZRAgent::CHostInterfaces& interfaces,
                wxSecureTextOutputStream& out) override
    {
        Note("Update");
        seenInterfaces = interfaces;
        if (throwInUpdate)
            throw std::runtime_error("writer broke");
        out << updateText;
        return updateResult;
    }
    bool PostUpdateCleanup() override
    {
        Note("PostUpdateCleanup");
        return cleanupResult;
    }
    bool InstallFilter(const ZRRpc::CSecurityConfiguration&, const QvaCore::XMLObject&,
                       const ZRAgent::CHostInterface*, const ZRAgent::CHostInterfaceAddress*) override
    {
        return true;
    }

    std::string preText, updateText;
    bool updateResult = true, cleanupResult = true, throwInUpdate = false;
    const bool* lockHeld = nullptr; // the host's mark of the configuration lock
    ZRAgent::CHostInterfaces seenInterfaces;

private:
    void Note(const char* what)
    {
        if (m_journal)
            m_journal->push_back(std::string(m_name.utf8_string()) + "." + what);
    }
    wxString m_name;
    std::vector<std::string>* m_journal;
};

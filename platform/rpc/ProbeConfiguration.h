// ZRRpc::CProbeConfiguration: one reaction of the traffic analysis to a
// kind of network probe, and the list of them in <TrafficAnalysis>:
//
//   <ProbeConfigurations>
//     <ProbeConfiguration id="1" type="1" blacklistSeconds="600" earlyHeartbeat="true"/>
//   </ProbeConfigurations>
//
// type              the probe type (_ProbeType, 0..4); absent reads as -1
// blacklistSeconds  how long the prober's address stays on the driver's
//                   blacklist; 0 or less: it is not blacklisted
// earlyHeartbeat    a detection makes the next heartbeat due at once
#pragma once

#include "rpc/XMLObject.h"

#include <cstdint>

namespace ZRRpc {

class CProbeConfiguration : public QvaCore::XMLObject
{
public:
    enum _ProbeType {
        Fingerprint = 0, // operating-system fingerprint probe packet
        HostPortScan = 1,
        NullScan = 2,
        SynFinScan = 3,
        XmasScan = 4,
    };
    static const int s_TypeCount = 5;

    CProbeConfiguration() : XMLObject("ProbeConfiguration") {}
    QVA_XMLOBJECT_NEW(CProbeConfiguration)

    int GetProbeType() const { return static_cast<int>(GetAttributeInt("type", -1)); }
    void SetProbeType(int v) { SetAttributeInt("type", v); }
    int32_t GetBlacklistSeconds() const { return static_cast<int32_t>(GetAttributeInt("blacklistSeconds")); }
    void SetBlacklistSeconds(int32_t v) { SetAttributeInt("blacklistSeconds", v); }
    bool GetEarlyHeartbeat() const { return GetAttributeBool("earlyHeartbeat"); }
    void SetEarlyHeartbeat(bool v) { SetAttributeBool("earlyHeartbeat", v); }

    // The display name of a probe type ("Unknown" outside 0..4).
    static wxString toString(int type);
};

class CProbeConfigurations : public QvaCore::XMLObjectList
{
public:
    CProbeConfigurations() : XMLObjectList("ProbeConfigurations", "ProbeConfiguration") {}
    QVA_XMLOBJECT_NEW(CProbeConfigurations)
    std::vector<CProbeConfiguration*> GetProbeConfigurations() const { return Items<CProbeConfiguration>(); }

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override
    {
        return std::unique_ptr<XMLObject>(new CProbeConfiguration);
    }
};

} // namespace ZRRpc

#include "ProbeConfiguration.h"

namespace ZRRpc {

wxString CProbeConfiguration::toString(int type)
{
    switch (type) {
    case Fingerprint: return "Computer OS Fingerprint Probe";
    case HostPortScan: return "Network or Port Scan";
    case NullScan: return "Null Scan";
    case SynFinScan: return "SYN FIN Scan";
    case XmasScan: return "Xmas Scan";
    default: return "Unknown";
    }
}

} // namespace ZRRpc

// The host's network interfaces as the manager and the configuration
// thread see them: the platform list with logical interfaces merged into
// their physical ones, interfaces without a link address dropped, address-
// less interfaces marked for older managers, and in test mode the first two
// MAC bytes replaced by the listen port.
#pragma once

#include "qvacore/Host.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>

namespace ZRAgent {

struct InterfaceListPolicy
{
    bool markAddressLess = true; // no manager version, or one before 4.0.191
    bool testMode = false;
    uint16_t listenPort = 0;     // test mode only
};

// The rules, over a list already filled (pure: no host access).
void ApplyInterfaceListRules(QvaCore::CInterfaces& interfaces, const InterfaceListPolicy& policy);

// True for a logical interface name: a ':' after its first character.
bool IsAliasInterfaceName(const wxString& name);

// Whether a manager of this version needs address-less interfaces marked
// (no version stored: true).
bool ManagerNeedsAddressLessMark(bool haveVersion, int32_t major, int32_t minor, int32_t build);

// Where GetInterfaces takes the platform list from (null: the platform
// library's GetPlatformInterfaces). For tests.
typedef std::function<bool(QvaCore::CInterfaces&)> PlatformInterfaceSource;
void SetPlatformInterfaceSource(PlatformInterfaceSource source);

// The platform list itself, every interface and alias (from the source
// above). False on failure, with errno set.
bool GetPlatformInterfaceList(QvaCore::CInterfaces& interfaces);

// The application's interface list (policy from the application object:
// stored manager version, test mode, listen port). Returns the platform
// library's result; on failure `code` is the system error and `text` its
// description. `flag` is passed on by callers that want addresses; the
// platform list always carries them.
bool GetInterfaces(QvaCore::CInterfaces& interfaces, bool flag, int& code, wxString& text);

} // namespace ZRAgent

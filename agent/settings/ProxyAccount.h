// The manager proxy's credential ("user:password") in the Settings store.
// It is kept only wrapped by the key library, as the binary value of
// "qvm_proxy_account", and is never traced, logged or echoed.
#pragma once

#include <wx/string.h>

class CAgentApp;

namespace ZRAgent {

extern const char* const kProxyAccountSetting; // "qvm_proxy_account"

// Stores the credential wrapped (an empty one as an empty value); false
// when it could not be wrapped, and then nothing is stored.
bool StoreProxyAccount(const CAgentApp& app, const wxString& account);

// The stored credential; empty when there is none or it cannot be
// unwrapped on this host. A value stored in clear by an older agent is
// returned and stored wrapped in its place.
wxString ReadProxyAccount(const CAgentApp& app);

} // namespace ZRAgent

#include "ProxyAccount.h"

#include "AgentApp.h"

#include "qvacore/Text.h"

#include <zr_fingerprint.h>

#include <string>

namespace ZRAgent {

const char* const kProxyAccountSetting = "qvm_proxy_account";

bool StoreProxyAccount(const CAgentApp& app, const wxString& account)
{
    if (account.empty()) {
        app.StoreSetting(kProxyAccountSetting, wxString());
        return true;
    }
    std::string plain(account.utf8_str());
    size_t len = plain.size();
    unsigned char* wrapped = ZR_N_Choose_K_Encrypt(reinterpret_cast<const unsigned char*>(plain.data()), &len, 0);
    QvaCore::Scrub(plain);
    if (wrapped == nullptr)
        return false;
    wxMemoryBuffer value(len);
    value.AppendData(wrapped, len);
    ZR_N_Choose_K_Free(wrapped, len);
    app.StoreSetting(kProxyAccountSetting, value);
    return true;
}

wxString ReadProxyAccount(const CAgentApp& app)
{
    wxMemoryBuffer stored;
    if (app.GetSetting(kProxyAccountSetting, stored) && stored.GetDataLen() > 0) {
        size_t len = stored.GetDataLen();
        int renew = 0;
        unsigned char* plain = ZR_N_Choose_K_Decrypt(static_cast<const unsigned char*>(stored.GetData()), &len, &renew);
        if (plain == nullptr)
            return wxString();
        wxString account = wxString::FromUTF8(reinterpret_cast<const char*>(plain), len);
        ZR_N_Choose_K_Free(plain, len);
        if (renew != 0)
            StoreProxyAccount(app, account);
        return account;
    }
    wxString clear = app.GetSetting(kProxyAccountSetting);
    if (!clear.empty())
        StoreProxyAccount(app, clear);
    return clear;
}

} // namespace ZRAgent

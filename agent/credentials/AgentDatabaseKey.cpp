// CAgentApp: the key of the encrypted databases.
//
// The key is 32 characters of a fixed 63-character alphabet, made once and
// kept only wrapped by the key library, as the binary Settings value
// "ZqInfo" of the plain agent database.
#include "AgentApp.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <zr_fingerprint.h>

#include <wx/log.h>

#include <openssl/rand.h>

#include <cstring>

namespace {

const char kPassphraseChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
static_assert(sizeof kPassphraseChars - 1 == 63, "the alphabet has 63 characters");
const size_t kKeyLength = 32;
const size_t kMinWrappedLength = 64;

bool MakeKey(wxMemoryBuffer& key)
{
    unsigned char random[kKeyLength];
    if (RAND_bytes(random, sizeof random) != 1 && RAND_priv_bytes(random, sizeof random) != 1)
        return false;
    char text[kKeyLength];
    for (size_t i = 0; i < kKeyLength; ++i)
        text[i] = kPassphraseChars[random[i] % 63];
    key.SetDataLen(0);
    key.AppendData(text, kKeyLength);
    QvaCore::ScrubBytes(random, sizeof random);
    QvaCore::ScrubBytes(text, sizeof text);
    return true;
}

} // namespace

bool CAgentApp::InitDbEncryptionKey()
{
    if (m_databaseKey) {
        QvaCore::Scrub(*m_databaseKey);
        m_databaseKey.reset();
    }
    bool unwrapped = false;
    bool renew = false;
    wxMemoryBuffer stored;
    if (GetSetting("ZqInfo", stored) && stored.GetDataLen() >= kMinWrappedLength) {
        size_t len = stored.GetDataLen();
        int renewFlag = 0;
        unsigned char* plain =
            ZR_N_Choose_K_Decrypt(static_cast<const unsigned char*>(stored.GetData()), &len, &renewFlag);
        if (plain != nullptr) {
            m_databaseKey.reset(new wxMemoryBuffer(len));
            m_databaseKey->AppendData(plain, len);
            ZR_N_Choose_K_Free(plain, len);
            unwrapped = true;
            renew = renewFlag != 0;
            if (!renew)
                return true;
        } else {
            // Making a new key here would orphan every encrypted database:
            // refuse, and let the start-up report it.
            wxLogError("The stored database key (Settings ZqInfo) cannot be unwrapped with this host's key library "
                       "secret");
            return false;
        }
    }
    if (!unwrapped) {
        m_databaseKey.reset(new wxMemoryBuffer(kKeyLength));
        if (!MakeKey(*m_databaseKey)) {
            m_databaseKey.reset();
            return false;
        }
    }
    size_t len = m_databaseKey->GetDataLen();
    unsigned char* wrapped =
        ZR_N_Choose_K_Encrypt(static_cast<const unsigned char*>(m_databaseKey->GetData()), &len, 0);
    bool kept = false;
    if (wrapped != nullptr) {
        wxMemoryBuffer value(len);
        value.AppendData(wrapped, len);
        StoreSetting("ZqInfo", value);
        // The write is silent on failure: read it back.
        wxMemoryBuffer check;
        kept = GetSetting("ZqInfo", check) && check.GetDataLen() == len && memcmp(check.GetData(), wrapped, len) == 0;
        ZR_N_Choose_K_Free(wrapped, len);
    }
    if (!kept && !unwrapped) {
        // A new key that is not stored would be lost at the next start, and
        // every database encrypted with it.
        QvaCore::Scrub(*m_databaseKey);
        m_databaseKey.reset();
        return false;
    }
    return true;
}

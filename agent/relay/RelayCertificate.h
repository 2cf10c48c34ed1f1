// The relay web server's self-signed TLS certificate and its key.
#pragma once

#include <wx/string.h>

namespace ZRAgent {

// The key's length in bits: a stored key shorter than this is replaced.
const int kRelayKeyBits = 2048;

// Makes the pair when it is not complete: an RSA key (kRelayKeyBits, e =
// 65537) written unencrypted in PEM to `keyPath` (created with mode 0600)
// and an X.509 v3 certificate for CN "Qorvane Relay", self-signed with
// SHA-256, random positive serial, valid from now for 1,780 days, in PEM to
// `certPath`. A complete pair whose key is long enough is kept. On failure
// both files are removed, so a later call makes a new pair.
bool MakeRelayCertificate(const wxString& certPath, const wxString& keyPath);

} // namespace ZRAgent

// A TLS client and server of libssl talking through memory, with every
// flight each side writes recorded in order: the wire of one connection,
// for feeding through the driver's SSL engine. The server's RSA key and
// self-signed certificate are made once per process.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tlspeer {

using Bytes = std::vector<uint8_t>;

struct Flight
{
    bool from_server;
    Bytes data;
};

struct Options
{
    int version = TLS1_2_VERSION;    // min and max of both ends (0: library default)
    std::string ciphers = "AES128-SHA";
    bool etm = true;                 // Encrypt-then-MAC offered
    bool ems = true;                 // Extended Master Secret offered
    bool tickets = true;
    int max_version = 0;             // when set, the ends allow up to it
};

// The server's key (RSA-2048) and certificate.
EVP_PKEY *server_key();
X509 *server_cert();

// One connection: the handshake, then `to_server` from the client and
// `to_client` from the server. `resume` (may be NULL) is a session to offer;
// *session_out (may be NULL) receives the client's session afterwards.
// `server_ctx`, when given, is the server context to use (a session cache
// shared between connections). False when the handshake failed, which the
// flights up to then still show.
bool run(const Options &o, const Bytes &to_server, const Bytes &to_client,
         std::vector<Flight> *wire, SSL_SESSION *resume = nullptr,
         SSL_SESSION **session_out = nullptr, SSL_CTX *server_ctx = nullptr);

SSL_CTX *make_server_ctx(const Options &o);

// The RSA PKCS#1 v1.5 decryption of the server key; empty on failure.
Bytes rsa_decrypt(EVP_PKEY *key, const uint8_t *in, size_t len);

Bytes pattern(size_t n, uint8_t seed);

} // namespace tlspeer

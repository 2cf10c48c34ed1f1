#include "tls_peer.h"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace tlspeer {

namespace {

struct Identity
{
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    Identity()
    {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME *n = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, n);
        X509_sign(cert, key, EVP_sha256());
    }
};

Identity &identity()
{
    static Identity id;
    return id;
}

void apply(SSL_CTX *ctx, const Options &o)
{
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, o.version);
    SSL_CTX_set_max_proto_version(ctx, o.max_version != 0 ? o.max_version : o.version);
    SSL_CTX_set_cipher_list(ctx, (o.ciphers + ":@SECLEVEL=0").c_str());
    uint64_t opts = 0;
    if (!o.etm)
        opts |= SSL_OP_NO_ENCRYPT_THEN_MAC;
    if (!o.ems)
        opts |= SSL_OP_NO_EXTENDED_MASTER_SECRET;
    if (!o.tickets)
        opts |= SSL_OP_NO_TICKET;
    SSL_CTX_set_options(ctx, opts);
}

// Moves what `from` wrote into `to`'s input, recording it.
bool pump(BIO *from, BIO *to, bool from_server, std::vector<Flight> *wire)
{
    char buf[16384];
    bool moved = false;
    int n;
    while ((n = BIO_read(from, buf, sizeof buf)) > 0) {
        BIO_write(to, buf, n);
        if (!wire->empty() && wire->back().from_server == from_server)
            wire->back().data.insert(wire->back().data.end(), buf, buf + n);
        else
            wire->push_back({from_server, Bytes(buf, buf + n)});
        moved = true;
    }
    return moved;
}

bool write_all(SSL *ssl, const Bytes &b)
{
    size_t at = 0;
    while (at < b.size()) {
        size_t done = 0;
        if (SSL_write_ex(ssl, b.data() + at, b.size() - at, &done) != 1)
            return false;
        at += done;
    }
    return true;
}

void drain(SSL *ssl)
{
    char buf[16384];
    size_t n;
    while (SSL_read_ex(ssl, buf, sizeof buf, &n) == 1) {
    }
    ERR_clear_error();
}

} // namespace

EVP_PKEY *server_key()
{
    return identity().key;
}
X509 *server_cert()
{
    return identity().cert;
}

SSL_CTX *make_server_ctx(const Options &o)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    apply(ctx, o);
    SSL_CTX_use_certificate(ctx, server_cert());
    SSL_CTX_use_PrivateKey(ctx, server_key());
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    return ctx;
}

bool run(const Options &o, const Bytes &to_server, const Bytes &to_client,
         std::vector<Flight> *wire, SSL_SESSION *resume, SSL_SESSION **session_out,
         SSL_CTX *server_ctx)
{
    SSL_CTX *sctx = server_ctx != nullptr ? server_ctx : make_server_ctx(o);
    SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
    apply(cctx, o);
    SSL *srv = SSL_new(sctx), *cli = SSL_new(cctx);
    BIO *c_in = BIO_new(BIO_s_mem()), *c_out = BIO_new(BIO_s_mem());
    BIO *s_in = BIO_new(BIO_s_mem()), *s_out = BIO_new(BIO_s_mem());
    SSL_set_bio(cli, c_in, c_out);
    SSL_set_bio(srv, s_in, s_out);
    SSL_set_connect_state(cli);
    SSL_set_accept_state(srv);
    if (resume != nullptr)
        SSL_set_session(cli, resume);

    bool ok = false;
    for (int round = 0; round < 20; round++) {
        int rc = SSL_do_handshake(cli);
        int rs = SSL_do_handshake(srv);
        bool moved = pump(c_out, s_in, false, wire);
        moved |= pump(s_out, c_in, true, wire);
        if (rc == 1 && rs == 1 && !moved) {
            ok = true;
            break;
        }
        if (!moved && round > 2)
            break;
    }
    if (ok) {
        ok = write_all(cli, to_server);
        pump(c_out, s_in, false, wire);
        drain(srv);
        ok = ok && write_all(srv, to_client);
        pump(s_out, c_in, true, wire);
        drain(cli);
        pump(s_out, c_in, true, wire); // a 1.3 ticket after the first read
        pump(c_out, s_in, false, wire);
    }
    ERR_clear_error();
    if (session_out != nullptr)
        *session_out = SSL_get1_session(cli);
    // a clean end keeps the session resumable
    SSL_set_shutdown(cli, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_set_shutdown(srv, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_free(cli);
    SSL_free(srv);
    SSL_CTX_free(cctx);
    if (server_ctx == nullptr)
        SSL_CTX_free(sctx);
    return ok;
}

Bytes rsa_decrypt(EVP_PKEY *key, const uint8_t *in, size_t len)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(1024);
    size_t n = out.size();
    if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx, out.data(), &n, in, len) != 1)
        n = 0;
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    out.resize(n);
    return out;
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

} // namespace tlspeer

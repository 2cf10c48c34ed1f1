// Writes the seeds of the ssl_Recv fuzz target into the folder given: the
// wires of TLS 1.0 to 1.2 sessions of libssl with the accepted suites, with
// and without Encrypt-then-MAC and Extended Master Secret, one file each.
#include <cstdio>
#include <string>

#include "tls_peer.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    struct Seed
    {
        const char *name;
        int version;
        const char *ciphers;
        bool defaults;
    } seeds[] = {{"tls12_aes128", TLS1_2_VERSION, "AES128-SHA", true},
                 {"tls12_aes256_plain", TLS1_2_VERSION, "AES256-SHA", false},
                 {"tls11_aes128", TLS1_1_VERSION, "AES128-SHA", true},
                 {"tls10_aes256", TLS1_VERSION, "AES256-SHA", false},
                 {"tls12_ecdhe", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true}};
    for (const auto &s : seeds) {
        tlspeer::Options o;
        o.version = s.version;
        o.ciphers = s.ciphers;
        o.etm = o.ems = o.tickets = s.defaults;
        std::vector<tlspeer::Flight> wire;
        tlspeer::run(o, tlspeer::pattern(300, 1), tlspeer::pattern(500, 2), &wire);
        std::string path = std::string(argv[1]) + "/" + s.name;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return 1;
        for (const auto &fl : wire)
            for (size_t at = 0; at < fl.data.size(); at += 1460) {
                size_t n = std::min<size_t>(1460, fl.data.size() - at);
                unsigned char hdr[3] = {static_cast<unsigned char>(fl.from_server), static_cast<unsigned char>(n >> 8),
                                        static_cast<unsigned char>(n)};
                std::fwrite(hdr, 1, 3, f);
                std::fwrite(fl.data.data() + at, 1, n, f);
            }
        std::fclose(f);
    }
    return 0;
}

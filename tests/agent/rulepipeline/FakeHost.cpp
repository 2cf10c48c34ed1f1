#include "FakeHost.h"

#include "zr_fingerprint.h"
#include "zs_zlib_bio.h"

#include "qvacore/Execute.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FakeHost::FakeHost() : driverTable(ZRAgent::CRulePipeline::s_TableBytes, 0)
{
    setenv("QVA_FINGERPRINT_FILE", (dir + "/fingerprint.key").c_str(), 1);
    config.SetToDefaults();
}

void FakeHost::AddDriverRow(uint32_t index, const std::string& mac)
{
    uint16_t rows;
    memcpy(&rows, driverTable.data(), 2);
    size_t off = 4 + static_cast<size_t>(rows % 32) * ZRAgent::CRulePipeline::s_RowBytes;
    memcpy(&driverTable[off], &index, 4);
    memcpy(&driverTable[off + 4], mac.data(), mac.size() < 8 ? mac.size() : 8);
    uint32_t len = static_cast<uint32_t>(mac.size());
    memcpy(&driverTable[off + 12], &len, 4);
    ++rows;
    memcpy(driverTable.data(), &rows, 2);
}

int FakeHost::DriverGetInterfaces(void* table)
{
    memcpy(table, driverTable.data(), driverTable.size());
    return 0;
}

int FakeHost::DriverLoadConfig(const void* image, uint32_t length)
{
    ++loads;
    loadedLength = length;
    loadedImage.assign(static_cast<const char*>(image), length < 4096 ? length : 4096);
    return loadResult;
}

bool FakeHost::Decipher(const std::string& path, std::string& plain)
{
    unsigned char material[16], key[32], iv[16];
    if (ZR_Get_CNxN_Symetric_Key(material, 128) != 1)
        return false;
    const EVP_CIPHER* cipher = EVP_get_cipherbyname("aes-256-cbc");
    EVP_BytesToKey(cipher, EVP_get_digestbyname("sha256"), nullptr, material, 16, ZR_RULE_DOC_KDF_ROUNDS, key, iv);
    BIO* file = BIO_new_file(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    BIO* dec = BIO_new(BIO_f_cipher());
    BIO_set_cipher(dec, cipher, key, iv, 0);
    BIO* chain = BIO_push(zs_bio_new_zlib(), BIO_push(dec, file));
    char buf[4096];
    int n;
    plain.clear();
    while ((n = BIO_read(chain, buf, sizeof buf)) > 0)
        plain.append(buf, static_cast<size_t>(n));
    BIO_free_all(chain);
    return n == 0;
}

bool FakeHost::Execute(const wxString& program, const wxString& arguments, wxString& output)
{
    ++compilerRuns;
    lastArguments = arguments;
    std::string zqc = dir + "/config.zqc", bin = dir + "/config.bin";
    Decipher(zqc, lastDocument);
    struct stat st;
    zqcMode = stat(zqc.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    std::ifstream raw(zqc, std::ios::binary);
    zqcBytes.assign(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
    switch (compiler) {
    case REAL_QVC:
        return CRulePipelineHost::Execute(program, arguments, output);
    case FAIL_LONG_OUTPUT:
        output = wxString('E', 5000);
        return false;
    case SUCCEED_WITHOUT_IMAGE:
        return true;
    case SPARSE_IMAGE: {
        int fd = open(bin.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        bool ok = fd >= 0 && ftruncate(fd, 20971520) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }
    case RECORD_ONLY:
        std::ofstream(bin) << "image";
        return true;
    }
    return false;
}

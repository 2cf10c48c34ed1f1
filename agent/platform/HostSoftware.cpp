// The installed-software provider: the package database of the source,
// /var/sadm/pkg (one folder per package instance, its pkginfo and pkgmap)
// when the source has one, else the dpkg status file.
#include "HostDataSource.h"

#include "qvacore/Bytes.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace ZRAgent {

namespace {

void Add(QvaCore::CHostMetaData& record, const char* name, const std::string& value)
{
    record.AddAttribute(name, {QvaCore::FromBytes(value)});
}

// The pkginfo keys that give attributes; only the first line of a key counts.
void AddPkginfoAttributes(const wxString& path, QvaCore::CHostMetaData& record)
{
    static const struct
    {
        const char* key;
        const char* attribute;
    } keys[] = {{"NAME=", "name"},
                {"VERSION=", "version"},
                {"VENDOR=", "manufacturer"},
                {"BASEDIR=", "installLocation"},
                {"INSTDATE=", "installedDate"}};
    std::string values[5];
    bool found[5] = {};
    std::ifstream in(QvaCore::ToBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        // The line end is not part of the value, but counts in the length
        // test; a last line without one keeps all its characters.
        size_t length = line.size() + (in.eof() ? 0 : 1);
        for (size_t k = 0; k < 5; k++) {
            size_t n = strlen(keys[k].key);
            if (!found[k] && line.compare(0, n, keys[k].key) == 0 && length > n) {
                found[k] = true;
                values[k] = line.substr(n);
            }
        }
    }
    for (size_t k = 0; k < 5; k++)
        if (found[k])
            Add(record, keys[k].attribute, values[k]);
}

// The sum of the sizes of the package's files (types "e" and "f"), in 64
// bits: a package can hold more than 2 GiB. False without a pkgmap.
bool SumPkgmapSizes(const wxString& path, long long& sum)
{
    std::ifstream in(QvaCore::ToBytes(path));
    if (!in)
        return false;
    sum = 0;
    std::string line;
    while (std::getline(in, line)) {
        char type = 0;
        long long size = 0;
        if (sscanf(line.c_str(), "%*c %c %*s %*s %*s %*s %*s %lld", &type, &size) == 2 && size > 0 &&
            (type == 'e' || type == 'f'))
            sum += size;
    }
    return true;
}

bool ReadSadmPackages(const wxString& dir, QvaCore::CHostMetaDataQueryResult& result)
{
    std::string base = QvaCore::ToBytes(dir);
    DIR* d = opendir(base.c_str());
    if (d == nullptr) {
        wxLogSysError("pkginfo_open(%s)", dir);
        return false;
    }
    errno = 0;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = base + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            wxLogSysError("pkginfo_stat(%s)", QvaCore::FromBytes(path));
            errno = 0;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        wxString package = QvaCore::FromBytes(name);
        QvaCore::CHostMetaData record("installedSoftware", package);
        AddPkginfoAttributes(dir + "/" + package + "/pkginfo", record);
        long long size = 0;
        if (SumPkgmapSizes(dir + "/" + package + "/save/pspool/" + package + "/pkgmap", size))
            record.AddAttribute("size", {wxString::Format("%lld", size)});
        result.AddChild(std::move(record));
        errno = 0;
    }
    if (errno != 0)
        wxLogSysError("pkginfo_read");
    closedir(d);
    return true;
}

// One stanza of the dpkg status file: "Field: value" lines, continuation
// lines (starting with a blank) belonging to the field before.
struct SDpkgStanza
{
    std::string package, status, version, maintainer, architecture, multiArch, installedSize;
};

void AddDpkgRecord(const wxString& infoDir, const SDpkgStanza& s, QvaCore::CHostMetaDataQueryResult& result)
{
    // Only installed packages; "install ok installed" and "hold ok installed".
    if (s.package.empty() || s.status.size() < 10 || s.status.compare(s.status.size() - 10, 10, " installed") != 0)
        return;
    // Packages installed for several architectures at once carry their
    // architecture in their name, as dpkg itself names them.
    std::string key = s.multiArch == "same" ? s.package + ":" + s.architecture : s.package;
    QvaCore::CHostMetaData record("installedSoftware", QvaCore::FromBytes(key));
    Add(record, "name", s.package);
    if (!s.version.empty())
        Add(record, "version", s.version);
    if (!s.maintainer.empty())
        Add(record, "manufacturer", s.maintainer);
    // The file list is written when the package is installed or upgraded.
    struct stat st;
    if (stat(QvaCore::ToBytes(infoDir + "/" + QvaCore::FromBytes(key) + ".list").c_str(), &st) == 0 ||
        stat(QvaCore::ToBytes(infoDir + "/" + QvaCore::FromBytes(s.package) + ".list").c_str(), &st) == 0) {
        struct tm local;
        char date[64];
        if (localtime_r(&st.st_mtime, &local) != nullptr && strftime(date, sizeof date, "%b %d %Y %H:%M", &local))
            Add(record, "installedDate", date);
    }
    if (!s.installedSize.empty() && s.installedSize.find_first_not_of("0123456789") == std::string::npos &&
        s.installedSize.size() < 16)
        record.AddAttribute("size", {wxString::Format("%lld", std::stoll(s.installedSize) * 1024)});
    result.AddChild(std::move(record));
}

bool ReadDpkgPackages(const wxString& statusPath, const wxString& infoDir, QvaCore::CHostMetaDataQueryResult& result)
{
    std::ifstream in(QvaCore::ToBytes(statusPath));
    if (!in) {
        wxLogSysError("pkginfo_open(%s)", statusPath);
        return false;
    }
    static const struct
    {
        const char* field;
        std::string SDpkgStanza::*member;
    } fields[] = {{"Package:", &SDpkgStanza::package},
                  {"Status:", &SDpkgStanza::status},
                  {"Version:", &SDpkgStanza::version},
                  {"Maintainer:", &SDpkgStanza::maintainer},
                  {"Architecture:", &SDpkgStanza::architecture},
                  {"Multi-Arch:", &SDpkgStanza::multiArch},
                  {"Installed-Size:", &SDpkgStanza::installedSize}};
    SDpkgStanza stanza;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            AddDpkgRecord(infoDir, stanza, result);
            stanza = SDpkgStanza();
            continue;
        }
        for (const auto& f : fields) {
            size_t n = strlen(f.field);
            if (line.compare(0, n, f.field) == 0) {
                size_t start = line.find_first_not_of(' ', n);
                stanza.*f.member = start == std::string::npos ? std::string() : line.substr(start);
                break;
            }
        }
    }
    AddDpkgRecord(infoDir, stanza, result);
    return true;
}

} // namespace

bool ReadInstalledSoftware(const CHostDataSource& source, QvaCore::CHostMetaDataQueryResult& result)
{
    wxString sadm = source.Path("var/sadm/pkg"), dpkg = source.Path("var/lib/dpkg/status");
    struct stat st;
    bool ok = stat(QvaCore::ToBytes(sadm).c_str(), &st) == 0 || stat(QvaCore::ToBytes(dpkg).c_str(), &st) != 0
                  ? ReadSadmPackages(sadm, result)
                  : ReadDpkgPackages(dpkg, source.Path("var/lib/dpkg/info"), result);
    if (!ok)
        return false;
    result.SetValue(1);
    return true;
}

} // namespace ZRAgent

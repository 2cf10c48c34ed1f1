// The process provider: one record per process of the source's /proc, read
// from the Solaris process-information record (psinfo) where a process has
// one, else from the Linux stat, status and cmdline files.
#include "HostDataSource.h"
#include "HostProcessInfo.h"

#include "HostServices.h"

#include "qvacore/Bytes.h"
#include "qvacore/ProcessFiles.h"

#include <wx/log.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace ZRAgent {

namespace {

// The Linux form: stat and status for the ids, name, parent and threads,
// cmdline for the arguments.
bool ReadLinuxProcess(const std::string& dir, SProcessInfo& p)
{
    QvaCore::CProcessStat stat;
    if (!QvaCore::ReadProcessStat(dir, stat))
        return false;
    p.pid = stat.pid;
    p.ppid = stat.ppid;
    p.threads = stat.threads;
    p.euid = stat.euid;
    p.egid = stat.egid;
    p.name = stat.name;
    QvaCore::ReadProcessArguments(dir, kPsArgsSize, p.arguments);
    return true;
}

bool ReadProcess(const std::string& dir, SProcessInfo& p)
{
    std::string record;
    if (QvaCore::ReadFilePrefix(dir + "/psinfo", kPsinfoSize, record))
        return ParsePsinfo(record.data(), record.size(), p);
    return ReadLinuxProcess(dir, p);
}

bool IsNumber(const char* name)
{
    return name[0] != '\0' && strspn(name, "0123456789") == strlen(name);
}

QvaCore::CHostMetaData ProcessRecord(const CHostDataSource& source, const SProcessInfo& p, bool detailed,
                                     bool integrityFormat)
{
    wxString name = QvaCore::FromBytes(p.name);
    QvaCore::CHostMetaData record("runningProcess", FormatHmdProcessIdentifier(integrityFormat, p.pid, name));
    bool ids = detailed || integrityFormat;
    if (ids)
        record.AddAttribute("pid", {wxString::Format("%lu", p.pid)});
    wxString idText, idName;
    if (source.userName && source.userName(p.euid, idText, idName)) {
        record.AddAttribute("userId", {idText});
        record.AddAttribute("user", {idName});
    }
    record.AddAttribute("threads", {wxString::Format("%d", p.threads)});
    record.AddAttribute("process", {name});
    record.AddAttribute("parent", {wxString::Format("%ld", p.ppid)});
    if (ids && source.groupName && source.groupName(p.egid, idText, idName)) {
        record.AddAttribute("groupId", {idText});
        record.AddAttribute("group", {idName});
    }
    record.AddAttribute("commandLine", {QvaCore::FromBytes(p.arguments)});
    return record;
}

} // namespace

bool ParsePsinfo(const char* data, size_t length, SProcessInfo& p)
{
    if (length < kPsinfoSize)
        return false;
    auto word = [data](size_t offset) {
        uint32_t v;
        memcpy(&v, data + offset, sizeof v);
        return v;
    };
    auto text = [data](size_t offset, size_t size) { return std::string(data + offset, strnlen(data + offset, size)); };
    p.threads = static_cast<int32_t>(word(kPsinfoNlwp));
    p.pid = word(kPsinfoPid);
    p.ppid = static_cast<int32_t>(word(kPsinfoPpid));
    p.euid = word(kPsinfoEuid);
    p.egid = word(kPsinfoEgid);
    p.name = text(kPsinfoFname, kPsFnameSize);
    p.arguments = text(kPsinfoPsargs, kPsArgsSize);
    return true;
}

bool ReadProcesses(const CHostDataSource& source, bool detailed, bool integrityFormat,
                   QvaCore::CHostMetaDataQueryResult& result)
{
    std::string proc = QvaCore::ToBytes(source.Path("proc"));
    DIR* d = opendir(proc.c_str());
    if (d == nullptr) {
        wxLogSysError("opendir of /proc failed");
        return false;
    }
    while (struct dirent* e = readdir(d)) {
        SProcessInfo p;
        // A process that ends while it is read is left out.
        if (IsNumber(e->d_name) && ReadProcess(proc + "/" + e->d_name, p))
            result.AddChild(ProcessRecord(source, p, detailed, integrityFormat));
    }
    closedir(d);
    result.SetValue(2);
    return true;
}

} // namespace ZRAgent

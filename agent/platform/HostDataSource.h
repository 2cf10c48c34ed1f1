// ZRAgent::CHostDataSource: where the host-metadata providers read the host.
//
// The providers read files, never the C library's enumerations, so two
// enumerations at the same time (a command thread and an integrity scanner)
// each keep their own position:
//
//   <root>/etc/passwd, etc/shadow, etc/group   users and groups
//   <root>/var/sadm/pkg/<pkg>/pkginfo, ...     packages (Solaris form), else
//   <root>/var/lib/dpkg/status                 packages (Debian form)
//   <root>/proc/<pid>/psinfo                   processes (Solaris form), else
//   <root>/proc/<pid>/stat, status, cmdline    processes (Linux form)
//
// The default source reads the host itself (root "/"), resolves names
// through the application's id caches and takes the time from the clock.
// Tests give a fixture root, resolvers over the fixture's own files and a
// fixed clock.
#pragma once

#include "qvacore/HostMetaData.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>

namespace ZRAgent {

struct CHostDataSource
{
    // Name of a numeric id: true with the id's decimal text and its name
    // when the id resolves.
    typedef std::function<bool(unsigned long id, wxString& idText, wxString& name)> Resolver;

    wxString root = "/";
    Resolver userName;
    Resolver groupName;
    // Milliseconds since 1970.
    std::function<int64_t()> now;

    // root + "/" + relative, with one separator between them.
    wxString Path(const wxString& relative) const;
};

// The host itself, through the application's caches.
CHostDataSource HostDataSourceOfHost();
// A source reading everything (names included) from the files under
// `root`, with the given clock.
CHostDataSource HostDataSourceOfRoot(const wxString& root, std::function<int64_t()> now);

// The source the CAgentApp providers read; tests install a fixture source
// and put the host's back with a null argument.
CHostDataSource CurrentHostDataSource();
void SetHostDataSource(const CHostDataSource* source);

// The providers over a source (the CAgentApp members call them with the
// current one). Each appends its records in the order of its source.
bool ReadHostUsers(const CHostDataSource& source, QvaCore::CHostMetaDataQueryResult& result);
bool ReadHostGroups(const CHostDataSource& source, QvaCore::CHostMetaDataQueryResult& result);
bool ReadInstalledSoftware(const CHostDataSource& source, QvaCore::CHostMetaDataQueryResult& result);
bool ReadProcesses(const CHostDataSource& source, bool detailed, bool integrityFormat,
                   QvaCore::CHostMetaDataQueryResult& result);

} // namespace ZRAgent

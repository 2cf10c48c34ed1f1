// QvaCore::GetHmdListenPorts: the host's listening ports as host-metadata
// records, for the integrity scanner of ports.
//
// One record per listening TCP socket address and per unconnected UDP
// socket address, type "listeningPort", keyed "<protocol>:<address>:<port>"
// ("tcp:127.0.0.1:22", "udp6:[::]:53"; case-sensitive). Attributes, in this
// order (the owner's only when a process holding the socket is found):
//
//   created     start of the owning process, ns since 1970
//   listeners   number of sockets listening on that address
//   path        the owner's program
//   process     the owner's short name
//   processId   the owner's process id (the lowest, when several hold it)
//   userId      the socket's user id; user its name (when it resolves)
//   groupId     the owner's effective group id; group its name
//
// The sockets come from <proc>/net/{tcp,tcp6,udp,udp6}, their owners from
// the socket links in <proc>/<pid>/fd.
#pragma once

#include "qvacore/HostMetaData.h"

#include <wx/string.h>

namespace QvaCore {

// False when none of the socket tables can be read. The only option is
// "detailed"; the records are always detailed.
bool GetHmdListenPorts(CHostMetaDataQueryResult& result, int optionCount, const wxString* options);
// The same over another /proc (tests).
bool GetHmdListenPorts(const wxString& procRoot, CHostMetaDataQueryResult& result);

} // namespace QvaCore

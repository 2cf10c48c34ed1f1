// The relay server's offline update bundles (cmd type 26) and the
// manager-components archive with its "GetComponent" command.
#include "RelayServer.h"

#include "ConnectionThread.h"
#include "QvmComponentsArchive.h"
#include "UpdateBundles.h"
#include "UpdateServices.h"

#include "qvacore/Http.h"
#include "qvacore/Trace.h"

#include <wx/filefn.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <ctime>

#include <unistd.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "RS";

wxString WorkingPath(const char* name)
{
    wxString work = GetUpdateServices().GetWorkingDirectory();
    while (work.length() > 1 && work.Last() == '/')
        work.RemoveLast();
    return work + "/" + name;
}

} // namespace

bool CRelayServer::CreateBundle(int& status, wxString& text)
{
    const wxString name = wxString::Format("qvupdate_%lld", static_cast<long long>(time(nullptr)));
    QvaCore::LogTrace(kTrace, "CreateBundle() %s", name);
    if (m_UpdateMutex.TryLock() != wxMUTEX_NO_ERROR) {
        status = 503;
        text = "Busy with update";
        QvaCore::LogTrace(kTrace, "CreateBundle() Busy with update");
        return true;
    }
    const wxString archive = m_RelayDirectory + "/" + name + ".zip";
    if (ZipPackageRoot(m_PackageRoot, archive)) {
        QvaCore::LogTrace(kTrace, "CreateBundle() Success");
        status = 0;
        text = name;
    } else {
        QvaCore::LogTrace(kTrace, "CreateBundle() Failed");
        unlink(archive.fn_str());
        status = 500;
        text = "Failed to create";
    }
    m_UpdateMutex.Unlock();
    return true;
}

int CRelayServer::PackageQVMComponents()
{
    QvaCore::LogTrace(kTrace, "PackagesQVMComponents()");
    errno = 0;
    if (WriteQvmComponentsArchive(WorkingPath("qvm_components"), WorkingPath("qvm_components.zip"),
                                  WorkingPath("qvm_components.tmp")))
        return 0;
    return errno != 0 ? errno : EIO;
}

bool CRelayServer::GetQVMComponents(CConnectionThread* session, const wxString&, wxInputStream&, int& status,
                                    wxString& statusText, wxOutputStream&, wxInputStream*& replyStream)
{
    QvaCore::LogTrace(kTrace, "GetQVMComponents()");
    delete replyStream;
    replyStream = nullptr;
    const wxString archive = WorkingPath("qvm_components.zip");
    auto* stream = wxFileExists(archive) ? new wxFileInputStream(archive) : nullptr;
    if (stream == nullptr || !stream->IsOk()) {
        delete stream;
        status = 404;
        statusText = "Not Found";
        return true;
    }
    // The archive goes out byte for byte as stored.
    replyStream = stream;
    if (session != nullptr)
        session->GetHttp()->RemoveHTTPHeader(QvaCore::CHTTP::m_HeaderContentEncoding);
    return true;
}

} // namespace ZRAgent

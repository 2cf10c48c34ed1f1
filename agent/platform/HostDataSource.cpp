// The sources of host data (see HostDataSource.h).
#include "HostDataSource.h"

#include "HostServices.h"

#include "qvacore/Host.h"
#include "qvacore/Time.h"

#include <memory>
#include <mutex>

namespace ZRAgent {

namespace {

std::mutex s_sourceLock;
std::unique_ptr<CHostDataSource> s_source; // [s_sourceLock] null: the host

} // namespace

wxString CHostDataSource::Path(const wxString& relative) const
{
    if (root.empty() || root.EndsWith("/"))
        return root + relative;
    return root + "/" + relative;
}

CHostDataSource HostDataSourceOfHost()
{
    CHostDataSource source;
    source.userName = [](unsigned long id, wxString& text, wxString& name) {
        return LookupUserId(wxString(), id, text, name);
    };
    source.groupName = [](unsigned long id, wxString& text, wxString& name) {
        return LookupGroupId(wxString(), id, text, name);
    };
    source.now = [] { return QvaCore::TimeNowMillis(); };
    return source;
}

CHostDataSource HostDataSourceOfRoot(const wxString& root, std::function<int64_t()> now)
{
    CHostDataSource source;
    source.root = root;
    wxString passwd = source.Path("etc/passwd"), group = source.Path("etc/group");
    source.userName = [passwd](unsigned long id, wxString& text, wxString& name) {
        text = wxString::Format("%lu", id);
        return QvaCore::LookupUID(passwd, text, name);
    };
    source.groupName = [group](unsigned long id, wxString& text, wxString& name) {
        text = wxString::Format("%lu", id);
        return LookupGroupFile(group, text, name);
    };
    source.now = std::move(now);
    return source;
}

CHostDataSource CurrentHostDataSource()
{
    std::lock_guard<std::mutex> hold(s_sourceLock);
    return s_source ? *s_source : HostDataSourceOfHost();
}

void SetHostDataSource(const CHostDataSource* source)
{
    std::lock_guard<std::mutex> hold(s_sourceLock);
    s_source.reset(source != nullptr ? new CHostDataSource(*source) : nullptr);
}

} // namespace ZRAgent

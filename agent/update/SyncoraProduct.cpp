// The update client's product information (L/product.xml) and the
// application of an update result: component files copied into place,
// component notifiers around them.
#include "SyncoraThread.h"

#include "qvacore/Bytes.h"
#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "UDL";

wxString WithSeparator(const wxString& path)
{
    return (path.empty() || path.Last() == '/') ? path : path + "/";
}

// The path with every link and "." or ".." resolved, ending in "/"; empty
// when it does not exist.
wxString CanonicalDir(const wxString& path)
{
    if (path.empty())
        return wxString();
    char resolved[PATH_MAX];
    if (realpath(QvaCore::ToBytes(path).c_str(), resolved) == nullptr)
        return wxString();
    return WithSeparator(QvaCore::FromBytes(resolved, strlen(resolved)));
}

std::vector<wxString> DirectEntries(const wxString& dir)
{
    std::vector<wxString> names;
    wxDir d;
    {
        wxLogNull quiet;
        if (!d.Open(dir))
            return names;
    }
    wxString name;
    for (bool more = d.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
         more = d.GetNext(&name))
        names.push_back(name);
    return names;
}

} // namespace

ZRRpc::CProductInformation* CSyncoraThread::LoadProductInfo() const
{
    QvaCore::LogTrace(kTrace, "%.64s::LoadProductInfo()", GetThreadName());
    wxFFile file;
    {
        wxLogNull quiet;
        if (!wxFileName::FileExists(m_ProductInfoPath) || !file.Open(m_ProductInfoPath, "rb"))
            return nullptr;
    }
    std::string bytes;
    char chunk[8192];
    for (size_t n; (n = file.Read(chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, n);
    auto info = std::make_unique<ZRRpc::CProductInformation>();
    if (!info->FromXMLBytes(bytes) || info->Products().empty()) {
        QvaCore::LogTrace(kTrace, "Error decoding product information file");
        return nullptr;
    }
    return info.release();
}

bool CSyncoraThread::SaveCurrentProductInfo(const ZRRpc::CProductInformation* info) const
{
    QvaCore::LogTrace(kTrace, "%.64s::SaveCurrentProductInfo()", GetThreadName());
    if (info == nullptr)
        return false;
    const wxString tmp = m_ProductInfoPath + ".tmp";
    const std::string path = QvaCore::ToBytes(tmp);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        QvaCore::LogTrace(kTrace, "Failed to save %.128s:%.128s", tmp, QvaCore::ErrnoToString(errno));
        return false;
    }
    QvaCore::SecureFileOrDirectory(tmp);
    const std::string xml = info->ToXMLBytes();
    bool ok = fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        QvaCore::LogTrace(kTrace, "Failed to save %.128s:%.128s", tmp, QvaCore::ErrnoToString(errno));
        unlink(path.c_str());
        return false;
    }
    if (rename(path.c_str(), QvaCore::ToBytes(m_ProductInfoPath).c_str()) != 0) {
        QvaCore::LogTrace(kTrace, "Failed to rename %.128s:%.128s", tmp, QvaCore::ErrnoToString(errno));
        return false;
    }
    return true;
}

wxString CSyncoraThread::GetProductInfo()
{
    for (int round = 0; round < 2; ++round) {
        const wxString id = GetProductId(false);
        std::unique_ptr<ZRRpc::CProductInformation> info(LoadProductInfo());
        if (!info) {
            QvaCore::LogTrace(kTrace, "Fresh install");
            info.reset(new ZRRpc::CProductInformation);
            const wxString agent = GetProductId(true);
            info->SetProductsId(agent);
            ZRRpc::CProduct* product = info->AddProduct();
            product->SetId(agent);
            ZRRpc::CComponent* c = product->AddComponent();
            c->SetVersion("3.6.1012");
            ZRRpc::ComponentIdentity urep;
            urep.productClass = 2;
            urep.type = 671613184;
            urep.platform = 9217;
            urep.language = urep.region = urep.oem = -1;
            c->SetIdentity(urep);
        }
        ZRRpc::CProduct* product = info->Products().front();
        product->SetDirectories(m_ResourceBase);
        if (product->GetId() != id) {
            if (product->GetId() == GetProductId(true)) {
                QvaCore::LogTrace(kTrace, "QVA -> QVR upgrade");
                info->SetProductsId(id);
                product->SetId(id);
            } else {
                QvaCore::LogTrace(kTrace, "%s -> %s product change", product->GetId(), id);
                QvaCore::RemoveDirectory(GetRollbackDirectory());
                QvaCore::RemoveDirectory(m_ResourceBase + "/resource");
                if (unlink(QvaCore::ToBytes(m_ProductInfoPath).c_str()) != 0 && errno != ENOENT) {
                    QvaCore::LogTrace(kTrace, "Failed to change product");
                    return wxString();
                }
                continue;
            }
        }
        if (Services().IsRelayEnabled()) {
            for (int type : {2211, 2212, 2213}) {
                bool present = false;
                for (ZRRpc::CComponent* c : product->Components()) {
                    const ZRRpc::ComponentIdentity cid = c->GetIdentity();
                    present = present || (cid.type == type && (cid.productClass == 22 || cid.productClass == -10));
                }
                if (present)
                    continue;
                QvaCore::LogTrace(kTrace, "Adding c%dt%d to component list", 22, type);
                ZRRpc::CComponent* c = product->AddComponent();
                c->SetVersion("0");
                ZRRpc::ComponentIdentity placeholder;
                placeholder.productClass = 22;
                placeholder.type = type;
                placeholder.platform = placeholder.language = placeholder.region = placeholder.oem = -10;
                c->SetIdentity(placeholder);
            }
        }
        for (ZRRpc::CComponent* c : product->Components())
            c->SetInstallTemplate(m_ResourceBase + "/resource/c%(class)t%(type)/%(version)");
        RemoveExtraResources(*info);
        wxString text = wxString::FromUTF8(info->ToXMLBytes().c_str());
        for (const char* empty : {"<status />", "<path />", "<install />", "<status/>", "<path/>", "<install/>"})
            text.Replace(empty, "");
        for (const char* space : {"\t", "\r", "\n"})
            text.Replace(space, "");
        return text;
    }
    QvaCore::LogTrace(kTrace, "Failed to change product");
    return wxString();
}

void CSyncoraThread::RemoveExtraResources(const ZRRpc::CProductInformation& info) const
{
    std::vector<wxString> keep;
    for (ZRRpc::CProduct* product : info.Products())
        for (ZRRpc::CComponent* c : product->Components()) {
            wxString path = c->GetPath();
            path.Trim(true).Trim(false);
            if (!path.empty())
                keep.push_back(WithSeparator(path));
        }
    const wxString root = m_ResourceBase + "/resource/";
    if (!wxFileName::DirExists(root))
        return;
    wxArrayString files;
    {
        wxLogNull quiet;
        wxDir::GetAllFiles(root, &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
    }
    for (const wxString& file : files) {
        bool kept = false;
        for (const wxString& k : keep)
            kept = kept || file.StartsWith(k);
        if (kept)
            continue;
        QvaCore::LogTrace(kTrace, "RemoveExtraResource - %s", file);
        if (unlink(QvaCore::ToBytes(file).c_str()) != 0)
            wxLogSysError("RemoveExtraResource() - failed %s", file);
    }
}

bool CSyncoraThread::UpdateVersionFile(const wxString& productInfo, const wxString& result)
{
    ZRRpc::CProductInformation info;
    ZRRpc::CUpdateResult update;
    if (!info.FromXML(productInfo) || info.Products().empty() || !update.FromXML(result)) {
        QvaCore::LogTrace(kTrace, "Update result not understood; product information kept");
        return false;
    }
    ClearDone();
    for (ZRRpc::CUpdateResultComponent* r : update.Components()) {
        QvaCore::LogTrace(kTrace, "Update Component type=%d status=%d", r->GetIdentity().type,
                          static_cast<int>(r->GetStatus()));
        if (r->GetStatus() == 0)
            UpdateComponent(info, *r);
    }
    NotifyLoadDone();
    return SaveCurrentProductInfo(&info);
}

bool CSyncoraThread::UpdateComponent(ZRRpc::CProductInformation& info, const ZRRpc::CUpdateResultComponent& result)
{
    const ZRRpc::ComponentIdentity previous = result.GetPrevious();
    const ZRRpc::ComponentIdentity next = result.GetIdentity();
    NotifyUnloadFor(next.productClass, next.type);
    ZRRpc::CComponent* component = nullptr;
    for (ZRRpc::CProduct* product : info.Products())
        for (ZRRpc::CComponent* c : product->Components())
            if (component == nullptr && c->GetIdentity() == previous)
                component = c;
    if (component == nullptr)
        return false;
    // Only directories inside L/resource/ are ever removed or copied from.
    const wxString resources = CanonicalDir(m_ResourceBase + "/resource");
    const wxString fresh = CanonicalDir(result.GetDirectory());
    if (resources.empty() || fresh.empty() || !fresh.StartsWith(resources) || fresh == resources) {
        QvaCore::LogTrace(kTrace, "UpdateComponent() refused directory %s", result.GetDirectory());
        return false;
    }
    component->SetVersion(result.GetVersion());
    component->SetIdentity(next);
    const bool manager = next.type == 2211 || next.type == 2213;
    wxString destination = WithSeparator(m_ResourceBase);
    if (manager) {
        destination = WithSeparator(Services().GetWorkingDirectory()) + "qvm_components/";
        wxFileName::Mkdir(destination, 0700, wxPATH_MKDIR_FULL);
        chmod(QvaCore::ToBytes(destination).c_str(), 0700);
    }
    const wxString oldDir = CanonicalDir(component->GetPath());
    component->SetPath(result.GetDirectory());
    const bool oldInside = !oldDir.empty() && oldDir.StartsWith(resources) && oldDir != resources && oldDir != fresh;
    if (oldInside) {
        QvaCore::LogTrace(kTrace, "UpdateComponent() uninstall %s", oldDir);
        RemoveEntries(oldDir, destination);
    }
    QvaCore::LogTrace(kTrace, "UpdateComponent() install %s", fresh);
    InstallEntries(fresh, destination);
    if (oldInside)
        QvaCore::RemoveDirectory(oldDir);
    return true;
}

void CSyncoraThread::RemoveEntries(const wxString& old, const wxString& destination)
{
    for (const wxString& name : DirectEntries(old)) {
        QvaCore::LogTrace(kTrace, "UpdateComponent() - remove %s%s", destination, name);
        if (!QvaCore::RemoveDirectory(destination + name))
            wxLogSysError("UpdateComponent() - remove failed");
    }
}

bool CSyncoraThread::InstallEntries(const wxString& from, const wxString& destination)
{
    bool ok = true;
    for (const wxString& name : DirectEntries(from)) {
        QvaCore::LogTrace(kTrace, "UpdateComponent() - copy to %s%s", destination, name);
        // Copied beside the destination, then renamed over it: a library
        // that is loaded keeps its old file.
        const wxString target = destination + name;
        const wxString beside = destination + ".new-" + name;
        const wxString away = destination + ".old-" + name;
        QvaCore::RemoveDirectory(beside);
        QvaCore::RemoveDirectory(away);
        bool done = QvaCore::CopyEntry(beside, from + name);
        if (done && wxFileName::DirExists(beside) && wxFileName::DirExists(target))
            done = rename(QvaCore::ToBytes(target).c_str(), QvaCore::ToBytes(away).c_str()) == 0;
        done = done && rename(QvaCore::ToBytes(beside).c_str(), QvaCore::ToBytes(target).c_str()) == 0;
        QvaCore::RemoveDirectory(away);
        if (!done) {
            wxLogSysError("UpdateComponent() - install failed");
            QvaCore::RemoveDirectory(beside);
            ok = false;
        }
    }
    return ok;
}

void CSyncoraThread::ClearDone()
{
    for (Notifier& n : m_Notifiers)
        n.done = false;
}

void CSyncoraThread::NotifyUnloadFor(int productClass, int type)
{
    for (Notifier& n : m_Notifiers) {
        if (n.done || (n.productClass != -1 && n.productClass != productClass) || (n.type != -1 && n.type != type))
            continue;
        bool called = false;
        for (const Notifier& other : m_Notifiers)
            called = called || (other.done && other.unload == n.unload);
        if (n.unload != nullptr && !called) {
            QvaCore::LogTrace(kTrace, "Notify %s unload", n.name);
            n.unload();
        }
        n.done = true;
    }
}

void CSyncoraThread::NotifyLoadDone()
{
    for (Notifier& n : m_Notifiers) {
        if (!n.done || n.load == nullptr)
            continue;
        QvaCore::LogTrace(kTrace, "Notify %s load", n.name);
        NotifierCallback load = n.load;
        load();
        for (Notifier& other : m_Notifiers)
            if (other.load == load)
                other.done = false;
    }
}

void CSyncoraThread::NotifyAll(bool load)
{
    ClearDone();
    for (Notifier& n : m_Notifiers) {
        NotifierCallback cb = load ? n.load : n.unload;
        if (n.done || cb == nullptr)
            continue;
        cb();
        for (Notifier& other : m_Notifiers)
            if ((load ? other.load : other.unload) == cb)
                other.done = true;
    }
    ClearDone();
}

} // namespace ZRAgent

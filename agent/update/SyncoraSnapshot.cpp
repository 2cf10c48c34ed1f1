// The snapshot (L_copy) and rollback copy (L_roll) of the library
// directory, directory swaps through L_repl, and the repair of L after an
// attempt that a crash cut short. A directory named L_copy is always
// complete: it is made as L_copy_part and renamed when the copy is done,
// and renamed away before it is removed.
#include "SyncoraThread.h"

#include "qvacore/Bytes.h"
#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cstdio>

namespace ZRAgent {

namespace {

const char kTrace[] = "UDL";

wxString WithoutSeparator(const wxString& path)
{
    wxString p = path;
    while (p.length() > 1 && p.Last() == '/')
        p.RemoveLast();
    return p;
}

bool Exists(const wxString& path)
{
    return wxFileName::DirExists(path);
}

bool Rename(const wxString& from, const wxString& to)
{
    return rename(QvaCore::ToBytes(from).c_str(), QvaCore::ToBytes(to).c_str()) == 0;
}

// Renames the directory away, then removes it, so that a crash never leaves
// a half-removed directory under its own name.
void Discard(const wxString& path)
{
    if (!Exists(path))
        return;
    const wxString gone = WithoutSeparator(path) + "_gone";
    QvaCore::RemoveDirectory(gone);
    if (Rename(path, gone))
        QvaCore::RemoveDirectory(gone);
    else
        QvaCore::RemoveDirectory(path);
}

} // namespace

bool replaceDir(const wxString& target, const wxString& source)
{
    if (!Exists(source))
        return false;
    const wxString holder = WithoutSeparator(target) + "_repl";
    Discard(holder);
    const bool hadTarget = Exists(target);
    if (hadTarget && !Rename(target, holder)) {
        QvaCore::LogTrace(kTrace, "ReplaceDir() - failed rename %.128s to %.128s", target, holder);
        return false;
    }
    if (!Rename(source, target)) {
        QvaCore::LogTrace(kTrace, "ReplaceDir() - failed rename %.128s to %.128s", source, target);
        if (hadTarget)
            Rename(holder, target);
        return false;
    }
    Discard(holder);
    return true;
}

bool CSyncoraThread::CreateSnapshot()
{
    const wxString snapshot = GetSnapshotDirectory();
    QvaCore::LogTrace(kTrace, "CreateSnapshot() - %.128s", m_SnapshotBase);
    if (Exists(snapshot)) {
        QvaCore::LogTrace(kTrace, "CreateSnapshot() - %.128s already exists. Removing.", snapshot);
        Discard(snapshot);
    }
    const wxString part = Sibling("_copy_part");
    Discard(part);
    if (!QvaCore::CopyDirectory(part, m_SnapshotBase)) {
        QvaCore::RemoveDirectory(part);
        return false;
    }
    return Rename(part, snapshot);
}

bool CSyncoraThread::CreateRollback()
{
    QvaCore::LogTrace(kTrace, "CreateRollback() - %.128s", m_SnapshotBase);
    return replaceDir(GetRollbackDirectory(), GetSnapshotDirectory());
}

bool CSyncoraThread::CleanupSnapshot()
{
    const wxString snapshot = GetSnapshotDirectory();
    QvaCore::LogTrace(kTrace, "CleanupSnapshot() - %.128s", snapshot);
    Discard(snapshot);
    return true;
}

bool CSyncoraThread::HasRollback()
{
    return Exists(GetRollbackDirectory());
}

bool CSyncoraThread::DoRollback()
{
    QvaCore::LogTrace(kTrace, "Rollback()");
    if (!Exists(GetRollbackDirectory())) {
        wxLogMessage("9111|Rollback Success");
        return true;
    }
    NotifyAll(false);
    const bool ok = replaceDir(m_SnapshotBase, GetRollbackDirectory());
    NotifyAll(true);
    if (!ok) {
        wxLogMessage("9112|%d|Rollback Failure", 1);
        return false;
    }
    wxLogMessage("9111|Rollback Success");
    return true;
}

void CSyncoraThread::RecoverLibraryDirectory()
{
    const wxString holder = Sibling("_repl");
    if (!Exists(m_SnapshotBase) && Exists(holder)) {
        QvaCore::LogTrace(kTrace, "Recover() - %.128s back as %.128s", holder, m_SnapshotBase);
        Rename(holder, m_SnapshotBase);
    }
    if (Exists(GetSnapshotDirectory())) {
        // An attempt ended without removing its snapshot: L may be mixed.
        QvaCore::LogTrace(kTrace, "Recover() - restoring %.128s", GetSnapshotDirectory());
        if (replaceDir(m_SnapshotBase, GetSnapshotDirectory()))
            wxLogMessage("9111|Rollback Success");
        else
            wxLogMessage("9112|%d|Rollback Failure", 1);
    }
    for (const char* leftover : {"_repl", "_copy_part", "_copy_gone", "_repl_gone", "_copy_part_gone", "_roll_repl",
                                 "_roll_repl_gone"})
        Discard(Sibling(leftover));
}

} // namespace ZRAgent

#include "AgentHelpers.h"

#include <wx/filefn.h>
#include <wx/log.h>

namespace ZRAgent {

CDeleteOnDestroyFileOutputStream::CDeleteOnDestroyFileOutputStream(const wxString& path)
    : wxFileOutputStream(path), m_delete(IsOk()), m_path(path)
{
}

CDeleteOnDestroyFileOutputStream::~CDeleteOnDestroyFileOutputStream()
{
    Close();
    if (m_delete)
        wxRemoveFile(m_path);
}

CDeleteOnDestroyFileInputStream::CDeleteOnDestroyFileInputStream(const wxString& path)
    : wxFileInputStream(path), m_delete(IsOk()), m_path(path)
{
}

CDeleteOnDestroyFileInputStream::~CDeleteOnDestroyFileInputStream()
{
    GetFile()->Close();
    if (m_delete)
        wxRemoveFile(m_path);
}

} // namespace ZRAgent

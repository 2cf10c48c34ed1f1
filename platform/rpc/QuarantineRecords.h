// ZRRpc::CAmQuarantinedFileRestoreRequest: the argument of `cmd` request
// type 21, which asks the anti-malware module to restore a quarantined file.
//
//   <Request type="21"><AmQuarantinedFileRestoreRequest file="..."/></Request>
#pragma once

#include "rpc/XMLObject.h"

namespace ZRRpc {

class CAmQuarantinedFileRestoreRequest : public QvaCore::XMLObject
{
public:
    CAmQuarantinedFileRestoreRequest() : XMLObject("AmQuarantinedFileRestoreRequest") {}
    QVA_XMLOBJECT_NEW(CAmQuarantinedFileRestoreRequest)
    wxString GetFile() const { return GetAttribute("file"); }
    void SetFile(const wxString& v) { SetAttribute("file", v); }
};

} // namespace ZRRpc

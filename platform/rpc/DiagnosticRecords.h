// QvaCore::CCreateDiagnostic and QvaCore::CDiagnostic: the argument and the
// result of `cmd` request type 10, which starts a diagnostic package.
//
//   <Request type="10"><CreateDiagnostic sizeLimit="268435456"
//                        items="DUMP,IDFL,PROC,SAPI,SYSI,DRVR"/></Request>
//   <Response ...><Diagnostic token="1766850000"/></Response>
//
// The token is the package's base name; GetDiagnostic fetches it.
#pragma once

#include "rpc/XMLObject.h"

#include <cstdint>

namespace QvaCore {

class CCreateDiagnostic : public XMLObject
{
public:
    CCreateDiagnostic() : XMLObject("CreateDiagnostic") {}
    QVA_XMLOBJECT_NEW(CCreateDiagnostic)
    // The largest file taken into the package, in bytes.
    int64_t GetSizeLimit() const { return GetAttributeInt("sizeLimit"); }
    void SetSizeLimit(int64_t v) { SetAttributeInt("sizeLimit", v); }
    // Comma-separated item codes ("DUMP", "IDFL", "LOGS", "PCAP", ...).
    wxString GetItems() const { return GetAttribute("items"); }
    void SetItems(const wxString& v) { SetAttribute("items", v); }
};

class CDiagnostic : public XMLObject
{
public:
    CDiagnostic() : XMLObject("Diagnostic") {}
    QVA_XMLOBJECT_NEW(CDiagnostic)
    wxString GetToken() const { return GetAttribute("token"); }
    void SetToken(const wxString& v) { SetAttribute("token", v); }
};

} // namespace QvaCore

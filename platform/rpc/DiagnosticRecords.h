// The records of `cmd` request type 10: the request for a diagnostic package
// and its answer, the package's token.
//
//   <Request type="10"><CreateDiagnostic maxSize="268435456" items="LOGS,PCAP"/></Request>
//   <Response ...><Diagnostic token="1766851200"/></Response>
#pragma once

#include "rpc/XMLObject.h"

#include <cstdint>

namespace QvaCore {

class CCreateDiagnostic : public XMLObject
{
public:
    CCreateDiagnostic() : XMLObject("CreateDiagnostic") {}
    QVA_XMLOBJECT_NEW(CCreateDiagnostic)
    // The largest entry in bytes; absent is 0.
    int64_t GetMaxSize() const { return GetAttributeInt("maxSize"); }
    void SetMaxSize(int64_t v) { SetAttributeInt("maxSize", v); }
    // Item codes joined by ',' (DUMP, IDFL, LOGS, PCAP, PROC, SAPI, SYSI, DRVR).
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

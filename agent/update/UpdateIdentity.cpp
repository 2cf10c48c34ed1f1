// The product identity text of the agent, its parser, and the display
// forms of component versions.
#include "UpdateThread.h"

#include "qvacore/Trace.h"

#include <cstdio>
#include <cstring>

namespace ZRAgent {

namespace {

const char kIdentityFormat[] = "c%dt%dv%d.%d.%dl%dp%dr%do%d";

bool IsItemMarker(const UDLRELAY_EntityItem& item)
{
    return item.language == -10 || item.platform == -10 || item.region == -10 || item.oem == -10;
}

// "%ld.%03ld.%02ld"-style forms of a class-3 number whose minor and build
// are 0; false when the type has none.
bool ClassThreeNumber(int type, long n, wxString& out)
{
    switch (static_cast<unsigned>(type)) {
    case 4u:
    case 0x20000020u:
    case 0x20000040u:
    case 0x20000400u:
    case 0x40800000u:
    case 0x41000000u:
    case 0x48020000u:
    case 0x48040024u:
    case 0x48040025u:
    case 0x48040066u:
        out = wxString::Format("%ld.%03ld.%02ld", n / 100000, (n / 100) % 1000, n % 100);
        return true;
    case 0x4000000u:
    case 0x4000001u:
        out = wxString::Format("%ld.%03ld", n / 1000, n % 1000);
        return true;
    case 0x40000010u:
        out = wxString::Format("%ld.%02ld", n / 100, n % 100);
        return true;
    case 0x48000100u:
        out = wxString::Format("%ld.%05ld", n / 100000, n % 100000);
        return true;
    default:
        out = wxString::Format("%ld", n);
        return true;
    }
}

int TrimFor(int productClass, int type)
{
    if (productClass == 2)
        return (type == 4 || static_cast<unsigned>(type) == 0x20000100u || static_cast<unsigned>(type) == 0x20000400u)
                   ? 1
                   : 3;
    if (productClass == 22 && type == 2213)
        return 1;
    return 3;
}

} // namespace

wxString CUpdateThread::GetProductId(bool asAgent) const
{
    const int type = (Services().IsRelayEnabled() && !asAgent) ? 2202 : 2200;
    return wxString::Format(kIdentityFormat, 22, type, 8, 0, 0, m_Language, -1, m_Region, 1);
}

bool CUpdateThread::StringToProduct(const wxString& text, UDLRELAY_Product& out)
{
    int v[9];
    if (sscanf(text.mb_str(wxConvLibc), kIdentityFormat, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
               &v[8]) != 9)
        return false;
    memset(&out, 0, sizeof out);
    out.productClass = v[0];
    out.type = v[1];
    out.version.major = static_cast<uint64_t>(static_cast<int64_t>(v[2]));
    out.version.minor = static_cast<uint64_t>(static_cast<int64_t>(v[3]));
    out.version.build = static_cast<uint64_t>(static_cast<int64_t>(v[4]));
    out.language = v[5];
    out.platform = v[6];
    out.region = v[7];
    out.oem = v[8];
    return true;
}

void CUpdateThread::ProductToString(const UDLRELAY_EntityItem& item, wxString& out, bool withVersion)
{
    out = wxString::Format("c%dt%d", item.productClass, item.type);
    if (withVersion)
        out << wxString::Format("v%d.%d.%d", static_cast<int>(item.version.major),
                                static_cast<int>(item.version.minor), static_cast<int>(item.version.build));
    out << wxString::Format("l%dp%dr%do%d", item.language, item.platform, item.region, item.oem);
}

void CUpdateThread::FormatVersion(unsigned long major, unsigned long minor, unsigned long build, wxString& out,
                                  int trim)
{
    out << wxString::Format("%lu.", major);
    if (minor == 0) {
        out << "0";
    } else {
        for (unsigned long limit : {999ul, 99ul, 9ul})
            if (minor <= limit)
                out << "0";
        out << wxString::Format("%lu", minor);
        for (int i = 0; i < trim && !out.empty() && out.Last() == '0'; ++i)
            out.RemoveLast();
    }
    if (build != 0)
        out << wxString::Format(".%lu", build);
}

bool CUpdateThread::ConvertVersionFormatVX2UI(int productClass, int type, const UDL_Version* version, wxString& out)
{
    out.clear();
    const unsigned long n = version != nullptr ? static_cast<unsigned long>(version->major) : 0;
    const unsigned long m = version != nullptr ? static_cast<unsigned long>(version->minor) : 0;
    const unsigned long b = version != nullptr ? static_cast<unsigned long>(version->build) : 0;
    if (productClass == 3 && m == 0 && b == 0)
        return ClassThreeNumber(type, static_cast<long>(n), out);
    FormatVersion(n, m, b, out, TrimFor(productClass, type));
    return true;
}

bool CUpdateThread::ConvertVersionFormatVX2UI(int productClass, int type, const wxString& version, wxString& out)
{
    const std::string text(version.utf8_str());
    out = version;
    if (text.empty() || version.length() > 100)
        return true;
    uint64_t fields[3] = {0, 0, 0};
    size_t field = 0, digits = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '.';
        if (c == '.') {
            if (digits == 0 || (field == 1 && digits > 4) || field >= 3)
                return true;
            if (field == 1)
                for (; digits < 4; ++digits)
                    fields[1] *= 10;
            ++field;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (field >= 3)
                return true;
            fields[field] = fields[field] * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
        } else {
            return true;
        }
    }
    UDL_Version v{fields[0], fields[1], fields[2]};
    return ConvertVersionFormatVX2UI(productClass, type, &v, out);
}

ZRRpc::CVxComponentInfo* CUpdateThread::GetComponentInfo(const UDLRELAY_EntityItem& item, bool withVersion) const
{
    if (IsItemMarker(item))
        return nullptr;
    auto* info = new ZRRpc::CVxComponentInfo;
    ZRRpc::ComponentIdentity id;
    id.productClass = item.productClass;
    id.type = item.type;
    id.platform = item.platform;
    id.language = item.language;
    id.region = item.region;
    id.oem = item.oem;
    info->SetIdentity(id);
    wxString version, name;
    ConvertVersionFormatVX2UI(item.productClass, item.type, &item.version, version);
    ProductToString(item, name, withVersion);
    info->SetVersion(version);
    info->SetName(name);
    QvaCore::LogTrace(s_Trace, "Component name=%s", name);
    return info;
}

} // namespace ZRAgent

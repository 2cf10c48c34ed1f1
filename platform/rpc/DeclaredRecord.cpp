#include "rpc/DeclaredRecord.h"

#include <climits>

namespace QvaCore {

wxString CDeclaredRecord::GetAttributeName(size_t index) const
{
    return index < m_spec.attributeCount ? wxString(m_spec.attributes[index].name) : wxString();
}

size_t CDeclaredRecord::FindAttribute(const wxString& name) const
{
    for (size_t i = 0; i < m_spec.attributeCount; ++i)
        if (name == m_spec.attributes[i].name)
            return i;
    return m_spec.attributeCount;
}

bool CDeclaredRecord::IsPrintedChild(const XMLObject& child) const
{
    if (m_spec.children == nullptr)
        return false;
    for (const ChildSpec* c = m_spec.children; c->element != nullptr; ++c)
        if (child.GetElementName() == c->element)
            return true;
    return false;
}

bool CDeclaredRecord::ParseKind(AttributeKind kind, const wxString& text, int64_t& value)
{
    if (kind == AttributeKind::Text)
        return true;
    if (kind == AttributeKind::Flag) {
        wxString lower = text.Lower();
        if (lower == "true" || lower == "1")
            value = 1;
        else if (lower == "false" || lower == "0")
            value = 0;
        else
            return false;
        return true;
    }
    long long v = 0;
    if (text.empty() || !text.ToLongLong(&v, 10))
        return false;
    if (kind == AttributeKind::Int32 && (v < INT_MIN || v > INT_MAX))
        return false;
    value = static_cast<int64_t>(v);
    return true;
}

bool CDeclaredRecord::GetNumber(size_t index, int64_t& value) const
{
    if (index >= m_spec.attributeCount || !WasParsed(index))
        return false;
    return ParseKind(GetAttributeKind(index), GetAttribute(GetAttributeName(index)), value);
}

bool CDeclaredRecord::CheckDeclared(wxString* error) const
{
    for (const auto& a : GetAttributes()) {
        size_t i = FindAttribute(a.first);
        int64_t ignored = 0;
        if (i == m_spec.attributeCount || !ParseKind(GetAttributeKind(i), a.second, ignored)) {
            if (error != nullptr)
                *error = a.first;
            return false;
        }
    }
    for (const auto& c : GetChildren())
        if (!IsPrintedChild(*c)) {
            if (error != nullptr)
                *error = c->GetElementName();
            return false;
        }
    return true;
}

std::unique_ptr<XMLObject> CDeclaredRecord::CreateChild(const wxString& elementName) const
{
    if (m_spec.children != nullptr)
        for (const ChildSpec* c = m_spec.children; c->element != nullptr; ++c)
            if (elementName == c->element)
                return c->make();
    return XMLObject::CreateChild(elementName);
}

std::unique_ptr<XMLObject> CDeclaredRecord::NewInstance() const
{
    return std::unique_ptr<XMLObject>(new CDeclaredRecord(m_spec));
}

} // namespace QvaCore

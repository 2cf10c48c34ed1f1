#include "rpc/XMLObject.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"

#include <cassert>

namespace QvaCore {

XMLObject::XMLObject(const wxString& elementName) : m_elementName(elementName)
{
}

XMLObject::~XMLObject() = default;

const wxString* XMLObject::FindValue(const wxString& name) const
{
    for (const auto& a : m_attributes)
        if (a.first == name)
            return &a.second;
    return nullptr;
}

const wxString* XMLObject::FindValue(const char* name) const
{
    size_t length = 0;
    for (; name[length] != '\0'; ++length)
        if (static_cast<unsigned char>(name[length]) >= 0x80)
            return FindValue(wxString(name)); // as the conversion reads it
    for (const auto& a : m_attributes) {
        if (a.first.length() != length)
            continue;
        const wxChar* held = a.first.wc_str();
        size_t k = 0;
        while (k < length && held[k] == static_cast<wxChar>(static_cast<unsigned char>(name[k])))
            ++k;
        if (k == length)
            return &a.second;
    }
    return nullptr;
}

int64_t XMLObject::IntValue(const wxString* text, int64_t fallback)
{
    long long v = 0;
    if (text == nullptr || text->empty() || !text->ToLongLong(&v))
        return fallback;
    return static_cast<int64_t>(v);
}

bool XMLObject::HasAttribute(const wxString& name) const
{
    return FindValue(name) != nullptr;
}

wxString XMLObject::GetAttribute(const wxString& name, const wxString& fallback) const
{
    const wxString* value = FindValue(name);
    return value != nullptr ? *value : fallback;
}

wxString XMLObject::GetAttribute(const char* name, const wxString& fallback) const
{
    const wxString* value = FindValue(name);
    return value != nullptr ? *value : fallback;
}

int64_t XMLObject::GetAttributeInt(const wxString& name, int64_t fallback) const
{
    return IntValue(FindValue(name), fallback);
}

int64_t XMLObject::GetAttributeInt(const char* name, int64_t fallback) const
{
    return IntValue(FindValue(name), fallback);
}

bool XMLObject::GetAttributeBool(const wxString& name, bool fallback) const
{
    wxString text = GetAttribute(name).Lower();
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return fallback;
}

void XMLObject::SetAttribute(const wxString& name, const wxString& value)
{
    SetAttribute(name, wxString(value));
}

void XMLObject::SetAttribute(const wxString& name, wxString&& value)
{
    // wxString has no move constructor: the value is swapped in.
    for (auto& a : m_attributes)
        if (a.first == name) {
            a.second.swap(value);
            return;
        }
    m_attributes.emplace_back(name, wxString());
    m_attributes.back().second.swap(value);
}

void XMLObject::SetAttributeInt(const wxString& name, int64_t value)
{
    // Records loaded from the databases set every integer column through
    // here, without a formatted print.
    SetAttribute(name, QvaCore::DecimalString(value));
}

void XMLObject::SetAttributeBool(const wxString& name, bool value)
{
    SetAttribute(name, value ? "true" : "false");
}

void XMLObject::SetNull(const wxString& name)
{
    for (auto it = m_attributes.begin(); it != m_attributes.end(); ++it)
        if (it->first == name) {
            m_attributes.erase(it);
            return;
        }
}

XMLObject* XMLObject::AddChild(std::unique_ptr<XMLObject> child)
{
    assert(child);
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

XMLObject* XMLObject::FindChild(const wxString& elementName) const
{
    for (const auto& c : m_children)
        if (c->GetElementName() == elementName)
            return c.get();
    return nullptr;
}

XMLObject* XMLObject::GetOrAddChild(const wxString& elementName)
{
    if (XMLObject* found = FindChild(elementName))
        return found;
    return AddChild(CreateChild(elementName));
}

void XMLObject::RemoveChildren(const wxString& elementName)
{
    for (auto it = m_children.begin(); it != m_children.end();)
        it = (*it)->GetElementName() == elementName ? m_children.erase(it) : it + 1;
}

std::unique_ptr<XMLObject> XMLObject::CreateChild(const wxString& elementName) const
{
    return std::unique_ptr<XMLObject>(new XMLObject(elementName));
}

std::unique_ptr<XMLObject> XMLObject::NewInstance() const
{
    return std::unique_ptr<XMLObject>(new XMLObject(m_elementName));
}

std::unique_ptr<XMLObject> XMLObject::Clone() const
{
    std::unique_ptr<XMLObject> copy = NewInstance();
    copy->CopyFrom(*this);
    return copy;
}

bool XMLObject::CopyFrom(const XMLObject& other)
{
    if (&other == this)
        return true;
    if (other.m_elementName != m_elementName)
        return false;
    m_attributes = other.m_attributes;
    m_text = other.m_text;
    m_children.clear();
    for (const auto& c : other.m_children)
        m_children.push_back(c->Clone());
    return true;
}

void XMLObject::SetToDefaults()
{
    m_attributes.clear();
    m_text.clear();
    m_children.clear();
    ApplyDefaults();
}

bool XMLObject::Equals(const XMLObject& other) const
{
    if (m_elementName != other.m_elementName || m_attributes != other.m_attributes || m_text != other.m_text ||
        m_children.size() != other.m_children.size())
        return false;
    for (size_t i = 0; i < m_children.size(); ++i)
        if (!m_children[i]->Equals(*other.m_children[i]))
            return false;
    return true;
}

XmlLimits& XMLObject::Limits()
{
    static XmlLimits limits;
    return limits;
}

bool XMLObject::FromXML(const wxString& text, wxString* error)
{
    return FromXMLBytes(ToUtf8(text), error);
}

bool XMLObject::FromXMLBytes(const std::string& utf8, wxString* error)
{
    XmlNode root;
    std::string message;
    if (!ParseXml(utf8.data(), utf8.size(), root, message, Limits())) {
        SetToDefaults();
        if (error != nullptr)
            *error = FromUtf8(message);
        return false;
    }
    if (!FromNode(root)) {
        SetToDefaults();
        if (error != nullptr)
            *error = "root element <" + FromUtf8(root.name) + "> is not <" + m_elementName + ">";
        return false;
    }
    return true;
}

bool XMLObject::FromNode(const XmlNode& node)
{
    if (FromUtf8(node.name) != m_elementName)
        return false;
    m_attributes.clear();
    m_children.clear();
    for (const auto& a : node.attrs)
        m_attributes.emplace_back(FromUtf8(a.first), FromUtf8(a.second));
    // Character data between child elements is layout, not content.
    m_text = node.children.empty() ? FromUtf8(node.text) : wxString();
    for (const XmlNode& c : node.children) {
        std::unique_ptr<XMLObject> child = CreateChild(FromUtf8(c.name));
        if (!child || !child->FromNode(c))
            return false;
        m_children.push_back(std::move(child));
    }
    return true;
}

void XMLObject::WriteXml(std::string& out) const
{
    std::string name = ToUtf8(m_elementName);
    out += '<';
    out += name;
    for (const auto& a : m_attributes) {
        out += ' ';
        out += ToUtf8(a.first);
        out += "=\"";
        AppendXmlEscaped(out, ToUtf8(a.second), true);
        out += '"';
    }
    if (m_text.empty() && m_children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    AppendXmlEscaped(out, ToUtf8(m_text), false);
    for (const auto& c : m_children)
        c->WriteXml(out);
    out += "</";
    out += name;
    out += '>';
}

wxString XMLObject::GetAttributeName(size_t index) const
{
    return index < m_attributes.size() ? m_attributes[index].first : wxString();
}

namespace {

void AppendAttribute(std::string& out, const wxString& name, const wxString& value)
{
    out += ' ';
    out += ToUtf8(name);
    out += "=\"";
    AppendXmlEscaped(out, ToUtf8(value), true);
    out += '"';
}

} // namespace

void XMLObject::PrintAttributes(std::string& out) const
{
    size_t declared = GetAttributeCount();
    if (declared == 0) {
        for (const auto& a : m_attributes)
            AppendAttribute(out, a.first, a.second);
        return;
    }
    for (size_t i = 0; i < declared; ++i) {
        wxString name = GetAttributeName(i);
        for (const auto& a : m_attributes)
            if (a.first == name) {
                AppendAttribute(out, a.first, a.second);
                break;
            }
    }
}

void XMLObject::PrintChildElements(std::string& out, int indentation) const
{
    for (const auto& c : m_children) {
        if (!IsPrintedChild(*c))
            continue;
        out.append(static_cast<size_t>(indentation), ' ');
        out += '<';
        out += ToUtf8(c->m_elementName);
        c->PrintAttributes(out);
        bool nested = false;
        for (const auto& g : c->m_children)
            nested = nested || c->IsPrintedChild(*g);
        if (!nested) {
            out += "/>\n";
            continue;
        }
        out += ">\n";
        c->PrintChildElements(out, indentation + 1);
        out.append(static_cast<size_t>(indentation), ' ');
        out += "</";
        out += ToUtf8(c->m_elementName);
        out += ">\n";
    }
}

std::string XMLObject::ToXMLBytes() const
{
    std::string out;
    WriteXml(out);
    return out;
}

wxString XMLObject::ToXML() const
{
    return FromUtf8(ToXMLBytes());
}

bool XMLObject::IsSqlIdentifier(const wxString& name)
{
    if (name.empty() || name.length() > 128)
        return false;
    for (size_t i = 0; i < name.length(); ++i) {
        wxUniChar c = name[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

namespace {

SqlValue ValueOf(const XMLObject& record, const wxString& column)
{
    SqlValue v;
    v.isNull = !record.HasAttribute(column);
    if (!v.isNull)
        v.text = record.GetAttribute(column);
    return v;
}

bool AllIdentifiers(const wxString& table, const std::vector<wxString>& columns)
{
    if (!XMLObject::IsSqlIdentifier(table) || columns.empty())
        return false;
    for (const wxString& c : columns)
        if (!XMLObject::IsSqlIdentifier(c))
            return false;
    return true;
}

} // namespace

bool XMLObject::SQLInsert(SqlStatement& out) const
{
    const std::vector<wxString> columns = GetSqlColumns();
    const wxString table = GetSqlTable();
    if (!AllIdentifiers(table, columns))
        return false;
    wxString names, params;
    out.values.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i != 0) {
            names += ",";
            params += ",";
        }
        names += "[" + columns[i] + "]";
        params += wxString::Format("?%u", static_cast<unsigned>(i + 1));
        out.values.push_back(ValueOf(*this, columns[i]));
    }
    out.sql = "INSERT INTO [" + table + "] (" + names + ") VALUES (" + params + ");";
    return true;
}

bool XMLObject::SQLUpdate(const wxString& keyColumn, SqlStatement& out) const
{
    const std::vector<wxString> columns = GetSqlColumns();
    const wxString table = GetSqlTable();
    if (!AllIdentifiers(table, columns) || !IsSqlIdentifier(keyColumn))
        return false;
    wxString sets;
    out.values.clear();
    unsigned n = 0;
    for (const wxString& c : columns) {
        if (c == keyColumn)
            continue;
        if (n != 0)
            sets += ",";
        sets += wxString::Format("[%s]=?%u", c, ++n);
        out.values.push_back(ValueOf(*this, c));
    }
    if (n == 0)
        return false;
    out.sql = wxString::Format("UPDATE [%s] SET %s WHERE [%s]=?%u;", table, sets, keyColumn, n + 1);
    out.values.push_back(ValueOf(*this, keyColumn));
    return true;
}

bool XMLObject::SQLDelete(const wxString& keyColumn, SqlStatement& out) const
{
    const wxString table = GetSqlTable();
    if (!IsSqlIdentifier(table) || !IsSqlIdentifier(keyColumn))
        return false;
    out.sql = "DELETE FROM [" + table + "] WHERE [" + keyColumn + "]=?1;";
    out.values.assign(1, ValueOf(*this, keyColumn));
    return true;
}

bool XMLObject::SQLSelect(const wxString& tail, SqlStatement& out) const
{
    const std::vector<wxString> columns = GetSqlColumns();
    const wxString table = GetSqlTable();
    if (!AllIdentifiers(table, columns))
        return false;
    wxString names;
    for (size_t i = 0; i < columns.size(); ++i)
        names += (i ? ",[" : "[") + columns[i] + "]";
    out.sql = "SELECT " + names + " FROM [" + table + "]" + (tail.empty() ? wxString(";") : " " + tail);
    out.values.clear();
    return true;
}

void XMLObject::SQLLoad(const std::vector<wxString>& columns, const std::vector<SqlValue>& values)
{
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
        if (values[i].isNull)
            SetNull(columns[i]);
        else
            SetAttribute(columns[i], values[i].text);
    }
}

XMLObjectList::XMLObjectList(const wxString& elementName, const wxString& itemName)
    : XMLObject(elementName), m_itemName(itemName)
{
}

size_t XMLObjectList::GetCount() const
{
    size_t n = 0;
    for (const auto& c : GetChildren())
        if (c->GetElementName() == m_itemName)
            ++n;
    return n;
}

XMLObject* XMLObjectList::GetItem(size_t index) const
{
    for (const auto& c : GetChildren())
        if (c->GetElementName() == m_itemName && index-- == 0)
            return c.get();
    return nullptr;
}

XMLObject* XMLObjectList::FindBy(const wxString& name, const wxString& value) const
{
    for (const auto& c : GetChildren())
        if (c->GetElementName() == m_itemName && c->HasAttribute(name) && c->GetAttribute(name) == value)
            return c.get();
    return nullptr;
}

bool XMLObjectList::Replace(const wxString& key, std::unique_ptr<XMLObject> item)
{
    XMLObject* old = FindBy(key, item->GetAttribute(key));
    if (old == nullptr)
        return false;
    return old->CopyFrom(*item);
}

void XMLObjectList::TakeItems(XMLObjectList& other)
{
    for (size_t i = 0; i < other.GetCount(); ++i)
        AddChild(other.GetItem(i)->Clone());
    other.RemoveChildren(other.GetItemName());
}

std::unique_ptr<XMLObject> XMLObjectList::NewInstance() const
{
    return std::unique_ptr<XMLObject>(new XMLObjectList(GetElementName(), m_itemName));
}

std::unique_ptr<XMLObject> XMLObjectList::CreateChild(const wxString& elementName) const
{
    if (elementName == m_itemName)
        return NewItem();
    return XMLObject::CreateChild(elementName);
}

} // namespace QvaCore

// QvaCore::XMLObject: the serialisable record base of every ZRRpc record.
//
// A record has an element name, attributes (name and text value, kept in
// order), an optional text content and child records. An attribute that is
// absent is null: it is left out of the XML and bound as NULL in SQL.
// Records keep every attribute and child they read, so a record read from
// XML writes back what it read (subclasses only add typed accessors and
// the classes of known children).
//
// XML form: <Element attr="value" ...>text<Child .../>...</Element>
// SQL form: the record's SQL columns (GetSqlColumns) are attributes of the
// same names; statements use bound parameters only, and table and column
// names are checked to be plain identifiers.
#pragma once

#include "rpc/XmlTree.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QvaCore {

struct SqlValue
{
    bool isNull = true;
    wxString text;
};

// A statement and the values of its parameters ?1, ?2, ... in order.
struct SqlStatement
{
    wxString sql;
    std::vector<SqlValue> values;
};

class XMLObject
{
public:
    explicit XMLObject(const wxString& elementName);
    virtual ~XMLObject();

    XMLObject(const XMLObject&) = delete;
    XMLObject& operator=(const XMLObject&) = delete;

    const wxString& GetElementName() const { return m_elementName; }

    // --- attributes --------------------------------------------------
    bool HasAttribute(const wxString& name) const;
    bool IsNull(const wxString& name) const { return !HasAttribute(name); }
    wxString GetAttribute(const wxString& name, const wxString& fallback = wxString()) const;
    int64_t GetAttributeInt(const wxString& name, int64_t fallback = 0) const;
    // The same for a name given as bytes (a literal, a declared column):
    // found as the wxString made from it would find it, an ASCII name
    // without making one.
    bool HasAttribute(const char* name) const { return FindValue(name) != nullptr; }
    bool IsNull(const char* name) const { return FindValue(name) == nullptr; }
    wxString GetAttribute(const char* name, const wxString& fallback = wxString()) const;
    int64_t GetAttributeInt(const char* name, int64_t fallback = 0) const;
    // "true"/"1" and "false"/"0" in any letter case; anything else the fallback.
    bool GetAttributeBool(const wxString& name, bool fallback = false) const;
    void SetAttribute(const wxString& name, const wxString& value);
    // Takes a temporary value over without copying it.
    void SetAttribute(const wxString& name, wxString&& value);
    void SetAttributeInt(const wxString& name, int64_t value);
    void SetAttributeBool(const wxString& name, bool value);
    void SetNull(const wxString& name);
    // Room for `count` attributes in all, for a caller about to set many.
    void ReserveAttributes(size_t count) { m_attributes.reserve(count); }
    const std::vector<std::pair<wxString, wxString>>& GetAttributes() const { return m_attributes; }

    const wxString& GetText() const { return m_text; }
    void SetText(const wxString& text) { m_text = text; }

    // --- children ----------------------------------------------------
    const std::vector<std::unique_ptr<XMLObject>>& GetChildren() const { return m_children; }
    XMLObject* AddChild(std::unique_ptr<XMLObject> child);
    // The first child of that element name, or null.
    XMLObject* FindChild(const wxString& elementName) const;
    // The first child of that element name, created (empty) when missing.
    XMLObject* GetOrAddChild(const wxString& elementName);
    void RemoveChildren(const wxString& elementName);
    void ClearChildren() { m_children.clear(); }
    // The record made for a child element while reading XML; the default is
    // a plain XMLObject. Subclasses return their record classes.
    virtual std::unique_ptr<XMLObject> CreateChild(const wxString& elementName) const;

    // --- copies and defaults -----------------------------------------
    // A new empty record of the same class and element name.
    virtual std::unique_ptr<XMLObject> NewInstance() const;
    std::unique_ptr<XMLObject> Clone() const;
    // Deep copy of attributes, text and children (element names must match).
    bool CopyFrom(const XMLObject& other);
    // Empties the record, then applies the class's defaults.
    void SetToDefaults();
    bool Equals(const XMLObject& other) const;

    // --- XML ---------------------------------------------------------
    // Replaces the record's contents with the document; false (record
    // reset to its defaults) when it does not parse or its root element is
    // not this record's element.
    bool FromXML(const wxString& text, wxString* error = nullptr);
    bool FromXMLBytes(const std::string& utf8, wxString* error = nullptr);
    bool FromNode(const XmlNode& node);
    wxString ToXML() const;
    std::string ToXMLBytes() const;
    static XmlLimits& Limits();

    // --- printing (the rule-definition document) ---------------------
    // A class may declare its attributes (count and names, in order) and
    // which children it prints; a class without a declaration prints every
    // attribute and child it holds.
    virtual size_t GetAttributeCount() const { return 0; }
    virtual wxString GetAttributeName(size_t index) const;
    virtual bool IsPrintedChild(const XMLObject&) const { return true; }
    // ` name="value"` for each printed attribute held, in declared order
    // (or held order without a declaration); values escaped, UTF-8.
    void PrintAttributes(std::string& out) const;
    // Each printed child on its own line: `indentation` spaces, the element
    // with its printed attributes, "/>"; a child with printed children of
    // its own ends its start tag with ">" and puts them at indentation + 1
    // before its end tag.
    void PrintChildElements(std::string& out, int indentation) const;

    // --- SQL ---------------------------------------------------------
    virtual std::vector<wxString> GetSqlColumns() const { return {}; }
    // The table the record is stored in; the element name unless overridden.
    virtual wxString GetSqlTable() const { return m_elementName; }
    bool SQLInsert(SqlStatement& out) const;
    // SET every column but the key, WHERE key = its value.
    bool SQLUpdate(const wxString& keyColumn, SqlStatement& out) const;
    bool SQLDelete(const wxString& keyColumn, SqlStatement& out) const;
    // "SELECT columns FROM table" followed by `tail` (for example a WHERE
    // clause with further bound parameters supplied by the caller).
    bool SQLSelect(const wxString& tail, SqlStatement& out) const;
    // Sets the attributes from one result row (null values clear them).
    void SQLLoad(const std::vector<wxString>& columns, const std::vector<SqlValue>& values);
    static bool IsSqlIdentifier(const wxString& name);

protected:
    // Defaults of the class, applied by SetToDefaults and the constructor
    // of the subclass that calls it.
    virtual void ApplyDefaults() {}

private:
    void WriteXml(std::string& out) const;

    wxString m_elementName;
    std::vector<std::pair<wxString, wxString>> m_attributes;
    // The value of the attribute of that name, or null.
    const wxString* FindValue(const wxString& name) const;
    const wxString* FindValue(const char* name) const;
    static int64_t IntValue(const wxString* text, int64_t fallback);
    wxString m_text;
    std::vector<std::unique_ptr<XMLObject>> m_children;
};

// A record that owns a list of child records of one element name.
class XMLObjectList : public XMLObject
{
public:
    XMLObjectList(const wxString& elementName, const wxString& itemName);

    const wxString& GetItemName() const { return m_itemName; }
    size_t GetCount() const;
    XMLObject* GetItem(size_t index) const;
    XMLObject* Add(std::unique_ptr<XMLObject> item) { return AddChild(std::move(item)); }
    // Items whose attribute `name` equals `value`, first match, or null.
    XMLObject* FindBy(const wxString& name, const wxString& value) const;
    // Replaces the first item whose attribute `key` matches the new item's.
    bool Replace(const wxString& key, std::unique_ptr<XMLObject> item);
    // Moves every item of `other` (same item name) to the end of this list.
    void TakeItems(XMLObjectList& other);

    template <typename T> std::vector<T*> Items() const
    {
        std::vector<T*> out;
        for (const auto& c : GetChildren())
            if (c->GetElementName() == m_itemName)
                if (T* t = dynamic_cast<T*>(c.get()))
                    out.push_back(t);
        return out;
    }

    std::unique_ptr<XMLObject> NewInstance() const override;
    std::unique_ptr<XMLObject> CreateChild(const wxString& elementName) const override;

protected:
    virtual std::unique_ptr<XMLObject> NewItem() const { return std::unique_ptr<XMLObject>(new XMLObject(m_itemName)); }

private:
    wxString m_itemName;
};

} // namespace QvaCore

// Gives a record class its NewInstance (so that copies keep their class).
#define QVA_XMLOBJECT_NEW(Class)                                                                                      \
    std::unique_ptr<QvaCore::XMLObject> NewInstance() const override                                                 \
    {                                                                                                                 \
        return std::unique_ptr<QvaCore::XMLObject>(new Class);                                                        \
    }

// QvaCore::CDeclaredRecord: a record whose class declares its attributes
// (name and kind, in order) and its child elements. Reading XML keeps
// everything, as every record does; printing (PrintAttributes,
// PrintChildElements) writes only the declared attributes and children, so
// a reader that refuses names it does not know (the rule compiler) gets
// only names it reads. An attribute "was parsed" when the record holds it.
//
// Kinds and their text:
//   Text      any text
//   Flag      "true"/"false", "1"/"0" in any letter case
//   Int32     decimal, -2^31 .. 2^31-1
//   Int64     decimal, -2^63 .. 2^63-1
//   Duration  decimal count of 100-ns units (the manager's unit)
#pragma once

#include "rpc/XMLObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace QvaCore {

enum class AttributeKind { Text, Flag, Int32, Int64, Duration };

struct AttributeSpec
{
    const char* name;
    AttributeKind kind;
};

struct RecordSpec;

struct ChildSpec
{
    const char* element;
    std::unique_ptr<XMLObject> (*make)();
};

struct RecordSpec
{
    const char* element;
    const AttributeSpec* attributes;
    size_t attributeCount;
    const ChildSpec* children; // null or ended by an entry with a null element
};

class CDeclaredRecord : public XMLObject
{
public:
    explicit CDeclaredRecord(const RecordSpec& spec) : XMLObject(spec.element), m_spec(spec) {}

    size_t GetAttributeCount() const override { return m_spec.attributeCount; }
    wxString GetAttributeName(size_t index) const override;
    AttributeKind GetAttributeKind(size_t index) const { return m_spec.attributes[index].kind; }
    // The index of a declared attribute, or GetAttributeCount() when none.
    size_t FindAttribute(const wxString& name) const;
    bool WasParsed(size_t index) const { return HasAttribute(GetAttributeName(index)); }
    bool IsPrintedChild(const XMLObject& child) const override;

    // True when every attribute held is declared and fits its kind, and
    // the record has no children it does not declare; otherwise false with
    // the first offending name in `error`.
    bool CheckDeclared(wxString* error) const;
    // The value of a declared attribute held by the record and fitting its
    // kind (flags give 0 or 1); false when absent or not fitting.
    bool GetNumber(size_t index, int64_t& value) const;
    static bool ParseKind(AttributeKind kind, const wxString& text, int64_t& value);

    std::unique_ptr<XMLObject> CreateChild(const wxString& elementName) const override;
    std::unique_ptr<XMLObject> NewInstance() const override;

private:
    const RecordSpec& m_spec;
};

} // namespace QvaCore

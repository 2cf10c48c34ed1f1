// A small XML element tree and its reader (pure: bytes in, tree out).
//
// The reader is expat with every door to outside content shut: a document
// with a DOCTYPE (and so any DTD, entity declaration or external entity) is
// refused, parameter-entity parsing is off, an external entity reference
// fails, and an undefined entity reference fails. Input size and element
// depth are bounded. The document is read as UTF-8, whatever encoding its
// declaration names. Only elements, attributes and character data are kept;
// comments and processing instructions are dropped.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace QvaCore {

struct XmlNode
{
    std::string name;                                       // UTF-8
    std::vector<std::pair<std::string, std::string>> attrs; // in document order
    std::string text;                                       // character data, concatenated
    std::vector<XmlNode> children;
};

struct XmlLimits
{
    size_t maxBytes = 32u * 1024u * 1024u;
    unsigned maxDepth = 128;
};

// Parses a whole document into `root`. False with a message in `error`
// (nothing usable in `root`) on any XML error or broken limit.
bool ParseXml(const char* data, size_t length, XmlNode& root, std::string& error,
              const XmlLimits& limits = XmlLimits());

// Appends `text` escaped for XML character data or a double-quoted attribute
// value. Characters that XML 1.0 cannot carry (C0 controls other than tab,
// line feed and carriage return) become U+FFFD.
void AppendXmlEscaped(std::string& out, const std::string& text, bool attribute);

} // namespace QvaCore

#include "rpc/XmlTree.h"

#include <expat.h>

#include <cstring>

namespace QvaCore {

namespace {

struct ParseState
{
    XML_Parser parser = nullptr;
    std::vector<XmlNode*> stack;
    XmlNode* root = nullptr;
    bool haveRoot = false;
    unsigned maxDepth = 0;
    std::string error;
};

void Fail(ParseState* s, const char* message)
{
    if (s->error.empty())
        s->error = message;
    XML_StopParser(s->parser, XML_FALSE);
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs)
{
    ParseState* s = static_cast<ParseState*>(user);
    if (s->stack.size() >= s->maxDepth) {
        Fail(s, "document nested too deeply");
        return;
    }
    XmlNode* node;
    if (s->stack.empty()) {
        node = s->root;
        s->haveRoot = true;
    } else {
        s->stack.back()->children.emplace_back();
        node = &s->stack.back()->children.back();
    }
    node->name = name;
    for (size_t i = 0; attrs[i] != nullptr; i += 2)
        node->attrs.emplace_back(attrs[i], attrs[i + 1]);
    s->stack.push_back(node);
}

void XMLCALL OnEnd(void* user, const XML_Char*)
{
    ParseState* s = static_cast<ParseState*>(user);
    if (!s->stack.empty())
        s->stack.pop_back();
}

void XMLCALL OnText(void* user, const XML_Char* text, int len)
{
    ParseState* s = static_cast<ParseState*>(user);
    if (!s->stack.empty() && len > 0)
        s->stack.back()->text.append(text, static_cast<size_t>(len));
}

void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    Fail(static_cast<ParseState*>(user), "document type declarations are not accepted");
}

void XMLCALL OnEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*)
{
    Fail(static_cast<ParseState*>(user), "entity declarations are not accepted");
}

void XMLCALL OnSkippedEntity(void* user, const XML_Char*, int)
{
    Fail(static_cast<ParseState*>(user), "undefined entity reference");
}

int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
{
    return XML_STATUS_ERROR;
}

} // namespace

bool ParseXml(const char* data, size_t length, XmlNode& root, std::string& error, const XmlLimits& limits)
{
    root = XmlNode();
    error.clear();
    if (length > limits.maxBytes) {
        error = "document larger than the accepted size";
        return false;
    }
    if (length > static_cast<size_t>(INT32_MAX)) {
        error = "document too large";
        return false;
    }
    ParseState state;
    state.root = &root;
    state.maxDepth = limits.maxDepth;
    // UTF-8 whatever the document declares: the encoding the records are
    // written in. Read in another encoding, expat accepts names (U+00BA in
    // ISO-8859-1) that it refuses in UTF-8, so a record read from such a
    // document would write XML that does not read back.
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (p == nullptr) {
        error = "out of memory";
        return false;
    }
    state.parser = p;
    XML_SetUserData(p, &state);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnText);
    XML_SetStartDoctypeDeclHandler(p, OnDoctype);
    XML_SetEntityDeclHandler(p, OnEntityDecl);
    XML_SetSkippedEntityHandler(p, OnSkippedEntity);
    XML_SetExternalEntityRefHandler(p, OnExternalEntity);
    XML_Status st = XML_Parse(p, data, static_cast<int>(length), XML_TRUE);
    if (st != XML_STATUS_OK) {
        if (state.error.empty()) {
            error = XML_ErrorString(XML_GetErrorCode(p));
            error += " at line " + std::to_string(XML_GetCurrentLineNumber(p));
        } else {
            error = state.error;
        }
    } else if (!state.haveRoot) {
        error = "no root element";
    }
    XML_ParserFree(p);
    if (!error.empty()) {
        root = XmlNode();
        return false;
    }
    return true;
}

void AppendXmlEscaped(std::string& out, const std::string& text, bool attribute)
{
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute)
                out += "&quot;";
            else
                out += '"';
            break;
        case '\r': // a parser turns a literal CR into LF
            out += "&#xD;";
            break;
        case '\t':
        case '\n':
            if (attribute) {
                out += "&#x";
                out += "0123456789ABCDEF"[c >> 4];
                out += "0123456789ABCDEF"[c & 0xF];
                out += ';';
            } else {
                out += static_cast<char>(c);
            }
            break;
        default:
            if (c < 0x20)
                out += "\xEF\xBF\xBD";
            else
                out += static_cast<char>(c);
        }
    }
}

} // namespace QvaCore

// The pieces of the engine files' writer (CLogInspectionThread::
// BuildXMLConfigFiles), on their own so that tests can run them.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

namespace ZRAgent {
namespace lifiles {

// Attribute names of the configuration's log-inspection items.
extern const char* const kRuleText;      // "ruleText": Base64 of engine rule XML
extern const char* const kCollectorText; // "collectorText": Base64 of localfile sections
extern const char* const kEngineRuleIds; // "engineRuleIds": engine rule ids, "," separated
extern const char* const kDecoderText;   // "decoderText": Base64 of decoder elements

// The blocks of `text`, each running up to and including the next `closing`
// tag; text after the last one is dropped. Cutting stops when the tag is
// missing or stands at the very start of the remaining text.
std::vector<std::string> CutBlocks(const std::string& text, const std::string& closing);

// The location of a localfile block: the text between its first "<location>"
// and first "</location>", white space trimmed; false when either tag is
// missing or they are out of order.
bool LocationOf(const std::string& block, std::string& location);

// True when the block, leading white space and comments aside, is one
// `localfile` element and nothing else (a collector text cannot bring other
// sections of the engine configuration).
bool IsSingleLocalfile(const std::string& block);

// The block with the content of its location element replaced by `location`
// (the engine opens the location as written).
std::string WithLocation(const std::string& block, const std::string& location);

// The engine rule ids of a list text: split at ","; a trailing comma gives
// no piece; each piece read the way strtol reads base 10 (0 without digits).
std::vector<int> ParseEngineRuleIds(const wxString& text);

// The decoded bytes of a Base64 attribute as UTF-8 text; false when absent,
// not Base64, or not valid UTF-8 (such a text is left out of its file).
bool DecodedText(const wxString& base64, std::string& text);

} // namespace lifiles
} // namespace ZRAgent

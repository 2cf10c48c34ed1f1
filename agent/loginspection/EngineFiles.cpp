// The engine files written from the configuration's log-inspection rules and
// decoders:
//
//   LArules.xml     the decoded rule texts in list order, then "\n<!-- EOF -->"
//   LAconf.xml      "<lequar_config>\n<rules>\n<include>LArules.xml</include>\n</rules>\n",
//                   the localfile blocks (one per location), "</lequar_config>"
//   LAdecoders.xml  the decoder blocks, each once, in the order first met
#include "EngineFiles.h"
#include "LogInspectionThread.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/stream.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

namespace ZRAgent {
namespace lifiles {

const char* const kRuleText = "ruleText";
const char* const kCollectorText = "collectorText";
const char* const kEngineRuleIds = "engineRuleIds";
const char* const kDecoderText = "decoderText";

namespace {

const char* const kLocationOpen = "<location>";
const char* const kLocationClose = "</location>";

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trimmed(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Position after leading white space and XML comments.
size_t SkipSpaceAndComments(const std::string& text, size_t at)
{
    for (;;) {
        while (at < text.size() && IsSpace(text[at]))
            ++at;
        if (text.compare(at, 4, "<!--") != 0)
            return at;
        size_t end = text.find("-->", at + 4);
        if (end == std::string::npos)
            return text.size();
        at = end + 3;
    }
}

void Write(wxOutputStream& out, const std::string& text)
{
    if (!text.empty())
        out.Write(text.data(), text.size());
}

} // namespace

std::vector<std::string> CutBlocks(const std::string& text, const std::string& closing)
{
    std::vector<std::string> blocks;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(closing, from);
        if (at == std::string::npos || at == from)
            return blocks;
        size_t end = at + closing.size();
        blocks.push_back(text.substr(from, end - from));
        from = end;
    }
}

bool LocationOf(const std::string& block, std::string& location)
{
    size_t open = block.find(kLocationOpen);
    size_t close = block.find(kLocationClose);
    if (open == std::string::npos || close == std::string::npos)
        return false;
    size_t begin = open + strlen(kLocationOpen);
    if (close < begin)
        return false;
    location = Trimmed(block.substr(begin, close - begin));
    return true;
}

bool IsSingleLocalfile(const std::string& block)
{
    static const std::string open = "<localfile";
    size_t at = SkipSpaceAndComments(block, 0);
    if (block.compare(at, open.size(), open) != 0)
        return false;
    const char next = at + open.size() < block.size() ? block[at + open.size()] : '\0';
    if (next != '>' && !IsSpace(next))
        return false;
    return block.find(open, at + open.size()) == std::string::npos;
}

std::string WithLocation(const std::string& block, const std::string& location)
{
    size_t begin = block.find(kLocationOpen) + strlen(kLocationOpen);
    size_t close = block.find(kLocationClose);
    return block.substr(0, begin) + location + block.substr(close);
}

std::vector<int> ParseEngineRuleIds(const wxString& text)
{
    std::vector<int> ids;
    const std::string list(text.utf8_str());
    size_t from = 0;
    while (from < list.size()) {
        size_t comma = list.find(',', from);
        const std::string piece = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        ids.push_back(static_cast<int>(strtol(piece.c_str(), nullptr, 10)));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return ids;
}

bool DecodedText(const wxString& base64, std::string& text)
{
    text.clear();
    if (base64.empty() || !QvaCore::fromBase64String(base64, text))
        return false;
    // The texts are in the agent's character set, UTF-8.
    if (!text.empty() && wxString::FromUTF8(text.data(), text.size()).empty()) {
        text.clear();
        return false;
    }
    return true;
}

} // namespace lifiles

int CLogInspectionThread::BuildXMLConfigFiles(const CConfigUpdateThread* config, wxOutputStream& conf,
                                              wxOutputStream& dec, wxOutputStream& rules, std::map<int, int>* map)
{
    QvaCore::XMLObjectList ruleList("LogInspectionRules", "LogInspectionRule");
    QvaCore::XMLObjectList decoderList("LogInspectionDecoders", "LogInspectionDecoder");
    if (config != nullptr)
        config->getLogInspectionRules(ruleList, decoderList);
    return BuildXMLConfigFiles(ruleList, decoderList, conf, dec, rules, map);
}

int CLogInspectionThread::BuildXMLConfigFiles(const QvaCore::XMLObjectList& ruleList,
                                              const QvaCore::XMLObjectList& decoderList, wxOutputStream& conf,
                                              wxOutputStream& dec, wxOutputStream& rules, std::map<int, int>* map)
{
    using namespace lifiles;
    std::vector<std::string> decoderBlocks;
    std::set<std::string> seenDecoders;
    for (size_t i = 0; i < decoderList.GetCount(); ++i) {
        std::string text;
        if (!DecodedText(decoderList.GetItem(i)->GetAttribute(kDecoderText), text))
            continue;
        for (std::string& block : CutBlocks(text, "</decoder>"))
            if (seenDecoders.insert(block).second)
                decoderBlocks.push_back(std::move(block));
    }

    std::vector<std::string> ruleTexts;
    std::vector<std::string> localfiles;
    std::set<std::string> seenLocations;
    for (size_t i = 0; i < ruleList.GetCount(); ++i) {
        const QvaCore::XMLObject* rule = ruleList.GetItem(i);
        const int managerId = static_cast<int>(rule->GetAttributeInt("id"));
        if (map != nullptr)
            for (int engineId : ParseEngineRuleIds(rule->GetAttribute(kEngineRuleIds)))
                map->insert(std::make_pair(engineId, managerId));
        std::string text;
        if (DecodedText(rule->GetAttribute(kCollectorText), text)) {
            for (const std::string& block : CutBlocks(text, "</localfile>")) {
                std::string location;
                if (!LocationOf(block, location))
                    continue;
                if (!IsSingleLocalfile(block)) {
                    QvaCore::LogTrace(s_Trace, "Collector text of LI rule (id=%d) dropped: not one localfile section",
                                      managerId);
                    continue;
                }
                if (!seenLocations.insert(location).second)
                    continue;
                localfiles.push_back(WithLocation(block, location));
            }
        }
        if (DecodedText(rule->GetAttribute(kRuleText), text))
            ruleTexts.push_back(text);
    }

    for (const std::string& text : ruleTexts)
        Write(rules, text);
    Write(rules, "\n<!-- EOF -->");
    rules.Close();

    Write(conf, "<lequar_config>\n<rules>\n<include>");
    Write(conf, getRulesXMLName());
    Write(conf, "</include>\n</rules>\n");
    for (const std::string& block : localfiles)
        Write(conf, block);
    Write(conf, "</lequar_config>");
    conf.Close();

    for (const std::string& block : decoderBlocks)
        Write(dec, block);
    dec.Close();
    return 0;
}

} // namespace ZRAgent

#include "AgentEventText.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ZRAgent {

SAgentEventText ParseAgentEventText(const wxString& text, int64_t nowMillis)
{
    SAgentEventText out;
    out.millis = nowMillis;
    out.seconds = (nowMillis + 500) / 1000;
    size_t pos = 0;
    const size_t len = text.length();
    while (pos < len && (text[pos] == '!' || text[pos] == '^')) {
        const wxUniChar mark = text[pos];
        if (mark == '^') {
            const std::string digits(text.Mid(pos + 1, 32).utf8_str());
            long secs = 0;
            if (std::sscanf(digits.c_str(), "%ld", &secs) == 1)
                out.seconds = secs;
            out.millis = out.seconds * 1000;
        }
        size_t close = text.find(mark, pos + 1);
        pos = close == wxString::npos ? len : close + 1;
    }
    out.rest = text.Mid(pos);
    const size_t bar = out.rest.find('|');
    if (bar != wxString::npos && bar >= 1 && bar <= 4) {
        out.isEvent = true;
        out.code = std::atoi(std::string(out.rest.Left(bar).utf8_str()).c_str());
        out.data = out.rest.Mid(bar + 1);
    }
    return out;
}

} // namespace ZRAgent

// The agent event message convention, shared by every module that reports an
// event through the framework log:
//
//   [ "!" any text "!" | "^" seconds "^" ]*  code "|" data
//
// The code is 1 to 4 characters before the first '|' (read as atoi reads
// it); "!...!" groups are skipped; "^secs^" gives the event time. A group
// without its closing character consumes the rest of the text. A text whose
// first '|' stands at position 0 or at 5 or later, or that has none, is an
// ordinary message ("!3010!Unable to ..." is one).
#ifndef ZRAGENT_AGENT_EVENT_TEXT_H
#define ZRAGENT_AGENT_EVENT_TEXT_H

#include <wx/string.h>

#include <cstdint>

namespace ZRAgent {

struct SAgentEventText {
    bool isEvent = false;
    int32_t code = 0;
    wxString data;        // after the first '|'
    wxString rest;        // the text behind the prefix groups
    int64_t seconds = 0;  // event time, seconds since 1970
    int64_t millis = 0;   // event time, milliseconds since 1970
};

// Parses `text` logged at wall-clock time `nowMillis`. Pure.
SAgentEventText ParseAgentEventText(const wxString& text, int64_t nowMillis);

} // namespace ZRAgent

#endif

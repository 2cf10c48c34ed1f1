// Pure rules behind the application's manager data, ini values and the
// wall-clock jump check. The application object applies them to its fields.
#ifndef ZRAGENT_MANAGER_DATA_H
#define ZRAGENT_MANAGER_DATA_H

#include <wx/string.h>

#include <cstdint>

class wxFileConfig;

namespace ZRAgent {

// The manager version: a text that starts with "QVM" and holds
// "(major.minor.build)" sets the three numbers. A first number that does not
// convert sets all three to 0; a later one ends the parse, keeping the numbers
// before it and the previous values after it. Any other text gives 0.0.0.
void ApplyManagerVersion(const wxString& text, int32_t version[3]);
// (version) >= (major, minor, build) in lexicographic order.
bool VersionAtLeast(const int32_t version[3], int32_t major, int32_t minor, int32_t build);

// The largest accepted command body after the ini value CommSize (KiB): the
// value times 1024, taken in signed 32 bits, raises `current` only when it is
// at least `current`; a malformed value leaves it.
uint32_t CommSizeLimit(const wxString& kibText, uint32_t current);

// The wall-clock jump check. The baseline is a tick (wrapping ms) and a wall
// time (s) taken together.
struct SClockBaseline {
    uint32_t tick = 0;
    int64_t time = 0;
};
struct SClockVerdict {
    bool report = false;   // log "5004|expected|wall"
    uint64_t expected = 0;
    int64_t wall = 0;
};
SClockVerdict CheckClock(SClockBaseline& baseline, int64_t wall, uint32_t tick, bool haveConfigThread, bool force,
                         bool activated, int64_t maxClockShift);

// Writes the ini data to "<path>.tmp" and renames it over `path`. False, with
// the old file untouched, when it cannot.
bool WriteIniFile(wxFileConfig& ini, const wxString& path);

} // namespace ZRAgent

#endif

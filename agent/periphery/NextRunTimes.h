// The scheduled tasks' next-run list as the Settings store keeps it
// ("ScheduledTaskNextRunTimes"): unsigned decimal numbers, each followed by
// ",", in pairs of next run time (seconds since 1970) and task id.
// 4294967295 is the time of a task without a next run.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace ZRAgent {

const int64_t kNoNextRun = 4294967295LL;

struct CNextRun
{
    int64_t time = 0; // 0: carried out (or none)
    int64_t id = 0;
};
using CNextRuns = std::vector<CNextRun>;

// Reads the stored text. An empty token between two commas reads as 0, a
// trailing empty token is not a token, a token that is not a number reads
// as its leading digits (0 without any), and a last time without its task
// id is dropped. Times are 64-bit, so times after 2038 stay positive.
CNextRuns ParseNextRunTimes(const wxString& text);

// The index of the pair to run next: the smallest positive time other than
// the no-next-run marker, ties going to the earlier pair; -1 for none.
int NextTask(const CNextRuns& runs);

} // namespace ZRAgent

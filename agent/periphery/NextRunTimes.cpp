#include "NextRunTimes.h"

#include <cstdlib>

namespace ZRAgent {

namespace {

int64_t TokenValue(const wxString& token)
{
    std::string text = token.ToStdString();
    return static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
}

} // namespace

CNextRuns ParseNextRunTimes(const wxString& text)
{
    std::vector<int64_t> values;
    size_t start = 0;
    while (start < text.length()) {
        size_t comma = text.find(',', start);
        if (comma == wxString::npos)
            comma = text.length();
        values.push_back(TokenValue(text.substr(start, comma - start)));
        start = comma + 1;
    }
    CNextRuns runs;
    for (size_t k = 0; k + 1 < values.size(); k += 2) {
        CNextRun run;
        run.time = values[k];
        run.id = values[k + 1];
        runs.push_back(run);
    }
    return runs;
}

int NextTask(const CNextRuns& runs)
{
    int best = -1;
    for (size_t k = 0; k < runs.size(); ++k) {
        int64_t t = runs[k].time;
        if (t <= 0 || t == kNoNextRun)
            continue;
        if (best < 0 || t < runs[static_cast<size_t>(best)].time)
            best = static_cast<int>(k);
    }
    return best;
}

} // namespace ZRAgent

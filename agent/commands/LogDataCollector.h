// What GetLogData collects from the traffic event files: at most `limit`
// records, either the newest ones (the oldest dropped for each new one) or,
// with keep-oldest, the first ones plus those arriving out of time order
// within the reader's window.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace ZRAgent {

struct LogDataCollection
{
    bool limitReached = false;
    bool keepOldest = false;
    bool noted = false;          // the one trace of the limit handling written
    int64_t firstExcessTime = 0; // time of the first record that did not fit
    std::deque<std::pair<int64_t, std::string>> records;
    int limit = 5000;
};

// The log reader's callback (a LogDataCallback): `window` is the span in
// seconds within which records may come out of time order. False stops the
// reading.
bool GetLogDataCB(void* context, long time, long window, const std::string& line);

} // namespace ZRAgent

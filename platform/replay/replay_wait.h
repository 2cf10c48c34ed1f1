// What qva_replay waits for while it serves the devices to a client (the
// agent): an image the client loads, and the client's answers to the
// driver's SSL key requests. A capture cannot retransmit what the driver
// drops while it holds a connection for its key, so the replay stops until
// the answer has released it.
#pragma once

#include <cstdint>

namespace qva_replay {

// Successful image loads so far.
uint32_t load_generation();
// Waits up to `ms` for a load after `generation`; true when one came.
bool wait_for_load(uint32_t generation, int ms);

// Key requests the driver has queued, and those it had no answer for.
uint64_t key_requests();
uint64_t unanswered_key_requests();
// Waits up to `ms` while a key request is unanswered; true when none is.
bool wait_for_key_answers(int ms);

} // namespace qva_replay

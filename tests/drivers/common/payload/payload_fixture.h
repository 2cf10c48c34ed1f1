// The payload glue under test: the driver loaded (packet fixture) with an
// image, the firewall stage replaced by one that hands each UDP datagram's
// payload to the glue for one connection state the test owns, and the
// engine and SSL calls of the glue scripted: what the engine saw, what it
// answers, what it logs while it runs. The event records the glue wrote
// are read back from the driver's log with their data.
#ifndef PAYLOAD_FIXTURE_H
#define PAYLOAD_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "conntrack.h"
#include "packet_fixture.h"
#include "payload.h"

namespace pl {

// The scripted engine and SSL layer.
struct Script {
    std::vector<std::string> seen;     // data of each engine call, in order
    std::vector<uint32_t> seen_dir;    // the context's direction at each call
    std::vector<int> answers;          // status of call i (0 past the end)
    // runs inside engine call i (may log through qvx_log_action)
    std::function<void(qvx_bag *, size_t i)> during;
    int recomputes = 0;
    // SSL: answer of each ssl_Recv and the buffers it decrypts
    std::vector<int> ssl_answers;
    std::vector<std::vector<std::string>> ssl_out;
    std::vector<int> ssl_from_server;
    int ssl_error = 0;
    const char *ssl_note = nullptr;
    int ssl_exits = 0;
};
Script &script();

// A record read back and the data that followed it.
struct Record {
    qva_log_entry_s rec;
    std::string data;
};

class PayloadGlue : public PacketDriver {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads an image (filtering on) after `edit`; 0 or the load's error.
    int load_image(const std::function<void(qib *)> &edit = nullptr);
    // One datagram with `payload`, cut at the given offsets into the
    // payload; the glue's result for it.
    int send(const std::string &payload, std::vector<size_t> cuts = {}, int dir = ULK_NET_OUT);
    std::vector<Record> records();

    qvx_constate *cs_ = nullptr;
    conntrack_conn *conn_ = nullptr;   // the state's connection (flags only)
    uint32_t skip_ = 0;                // skip of the packet form
    bool buffer_form_ = false;         // hand the payload as one buffer
    int calls_ = 0;                    // datagrams that reached the stage
    int ssl_token_ = 0;                // the SSL context the state points to

private:
    std::vector<uint64_t> conn_store_;
};

}  // namespace pl

#endif

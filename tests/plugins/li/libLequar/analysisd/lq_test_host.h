// Test host of the log-analysis engine: a host record whose callbacks record
// alerts, errors and the fatal-error text, a movable clock, and a temporary
// working directory holding the engine files.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "tempdir.h"

extern "C" {
#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"
#include "analysisd/analysisd.h"
#include "analysisd/eventinfo.h"
#include "analysisd/lq_clock.h"
#include "analysisd/rules.h"
#include "analysisd/decoders/decoder.h"
#include "analysisd/decoders/plugin_decoders.h"
}

namespace lqt {

// What the host's log callback saw of one alert.
struct Alert {
    int rule_id = 0;
    int level = 0;
    std::string hostname, program, location, log, full_log;
    std::string srcip, dstip, srcport, dstport, srcuser, dstuser, id, status, data, action,
        url, protocol, decoder;
    std::vector<std::string> last_events;
};

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Writes the three engine files into the working directory.
    void write_files(const std::string &decoders, const std::string &rules,
                     const std::string &localfiles = "");
    void write(const std::string &name, const std::string &text);
    // LQ_LequarInit with the host record; a fatal error throws Fatal.
    void start();
    // One collected line, as read_syslog hands it over.
    void line(const std::string &text, const std::string &location = "/var/log/auth.log",
              char type = '1');
    void end();

    std::string dir() const { return dir_; }
    bool has_error(const std::string &part) const;

    std::vector<Alert> alerts;
    std::vector<std::string> errors;
    LequarHostRecord record{};

private:
    qva::test::TempDir tmp_{"lq2-engine-"};
    std::string dir_ = tmp_.path();
    std::string old_cwd_;
    bool running_ = false;
};

// Installs only the host record's callbacks and empty tracked maps, for tests
// of single modules without an engine start.
class Bare {
public:
    Bare();
    ~Bare();
    bool has_error(const std::string &part) const;
    std::vector<std::string> errors;
    LequarHostRecord record{};
};

void set_time(time_t t);
time_t fixture_time();  // 2024-01-11 10:00:00 local
std::string read_fixture(const std::string &name);
std::string str(const char *s);

}  // namespace lqt

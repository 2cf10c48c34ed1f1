#include "lq_test_host.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace lqt {

namespace {
time_t g_now;
time_t clock_fn() { return g_now; }

template <class T>
T *self(void *host) { return static_cast<T *>(host); }

void on_error_host(void *host, const char *text, size_t) { self<Host>(host)->errors.push_back(text); }
void on_error_bare(void *host, const char *text, size_t) { self<Bare>(host)->errors.push_back(text); }
void on_exit(void *, const char *text, size_t) { throw Fatal(text); }

void on_log(void *host, struct _Eventinfo *e)
{
    Alert a;
    RuleInfo *r = e->generated_rule;
    a.rule_id = r ? r->id : 0;
    a.level = r ? r->level : 0;
    a.hostname = str(e->hostname);
    a.program = str(e->program_name);
    a.location = str(e->location);
    a.log = str(e->log);
    a.full_log = str(e->full_log);
    a.srcip = str(e->srcip);
    a.dstip = str(e->dstip);
    a.srcport = str(e->srcport);
    a.dstport = str(e->dstport);
    a.srcuser = str(e->srcuser);
    a.dstuser = str(e->dstuser);
    a.id = str(e->id);
    a.status = str(e->status);
    a.data = str(e->data);
    a.action = str(e->action);
    a.url = str(e->url);
    a.protocol = str(e->protocol);
    a.decoder = e->decoder ? str(e->decoder->name) : "";
    if (r && r->last_events) {
        for (int i = 0; r->last_events[i]; i++)
            a.last_events.push_back(r->last_events[i]);
        r->last_events[0] = nullptr;  // the host empties the list after each alert
    }
    self<Host>(host)->alerts.push_back(a);
}
}  // namespace

std::string str(const char *s) { return s ? s : ""; }

void set_time(time_t t)
{
    g_now = t;
    lq_set_clock(clock_fn);
}

time_t fixture_time()
{
    struct tm tm = {};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 11;
    tm.tm_hour = 10;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::string read_fixture(const std::string &name)
{
    std::ifstream in(std::string(LQT_FIXTURES) + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Host::Host()
{
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    if (chdir(dir_.c_str()) != 0)
        throw std::runtime_error("chdir");
    record.host = this;
    snprintf(record.dataDir, sizeof(record.dataDir), "%s", dir_.c_str());
    snprintf(record.confFile, sizeof(record.confFile), "%s/LAconf.xml", dir_.c_str());
    snprintf(record.decoderFile, sizeof(record.decoderFile), "%s/LAdecoders.xml", dir_.c_str());
    record.error = on_error_host;
    record.exit = on_exit;
    record.log = on_log;
    set_time(fixture_time());
}

Host::~Host()
{
    if (running_)
        LQ_LogCollectorEnd();
    lequar_config = &default_config;
    lq_set_clock(nullptr);
    if (chdir(old_cwd_.c_str()) != 0) {
    }
}

void Host::write(const std::string &name, const std::string &text)
{
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out << text;
}

void Host::write_files(const std::string &decoders, const std::string &rules,
                       const std::string &localfiles)
{
    write("LAdecoders.xml", decoders);
    write("LArules.xml", rules);
    write("LAconf.xml", "<lequar_config>\n<rules>\n<include>LArules.xml</include>\n</rules>\n" +
                            localfiles + "</lequar_config>");
}

void Host::start()
{
    running_ = true;
    try {
        LQ_LequarInit(&record);
    } catch (...) {
        running_ = false;  // ErrorExit has released everything
        throw;
    }
}

void Host::line(const std::string &text, const std::string &location, char type)
{
    try {
        SendMSG(0, text.c_str(), location.c_str(), type);
    } catch (...) {
        running_ = false;
        throw;
    }
}

void Host::end()
{
    if (running_)
        LQ_LogCollectorEnd();
    running_ = false;
}

bool Host::has_error(const std::string &part) const
{
    for (auto &e : errors)
        if (e.find(part) != std::string::npos)
            return true;
    return false;
}

Bare::Bare()
{
    init_zrstdc();
    record.host = this;
    record.error = on_error_bare;
    record.exit = on_exit;
    lequar_config = &record;
    snprintf(__shost, sizeof(__shost), "%s", "localbox");
    set_time(fixture_time());
    c_time = fixture_time();
}

Bare::~Bare()
{
    LQ_LogCollectorEnd();
    lequar_config = &default_config;
    lq_set_clock(nullptr);
}

bool Bare::has_error(const std::string &part) const
{
    for (auto &e : errors)
        if (e.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace lqt

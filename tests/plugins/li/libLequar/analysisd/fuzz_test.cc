// A short fuzz run: random and mutated log lines through cleaning, decoders
// (XML and plugin) and rules. Findings show as sanitizer reports or crashes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lq_test_host.h"

namespace {

const char *kPlugins = R"(
<decoder name="pf"><prematch>^rule </prematch><plugin_decoder>PF_Decoder</plugin_decoder></decoder>
<decoder name="sym"><prematch>^20\d+,</prematch><plugin_decoder>SymantecWS_Decoder</plugin_decoder>
</decoder>
<decoder name="sonic"><prematch>^id=firewall </prematch>
  <plugin_decoder>SonicWall_Decoder</plugin_decoder></decoder>
)";

const char *kSeeds[] = {
    "Jan 11 10:00:01 deb12 sshd[4242]: Failed password for root from 192.0.2.7 port 50122 ssh2",
    "Jan 11 10:05:00 sol10 su: [ID 366847 auth.crit] 'su root' failed for alice on /dev/pts/3",
    "2024-01-11T10:00:01.123456+01:00 deb12 sshd[4242]: Accepted publickey for a from 1.2.3.4 port 1",
    "Jan 11 10:05:00 deb12 su[5151]: pam_unix(su:auth): authentication failure; ruser=a rhost=  user=r",
    "rule 0/0(match) pass in on em0: 10.0.0.1.5353 > 10.0.0.2.53: udp 48",
    "20090112,10=alice,11=10.0.0.9,60=http://x/y,3=123456789012",
    "id=firewall pri=6 c=1024 m=97 src=1.2.3.4:1:X dst=5.6.7.8:80:X result=2 dstname=a arg=/b",
    "[TABC 2024.01.11 10:00:01] [Sender p] [Message m] [Host h]",
    "SU 01/11 10:05 - pts/3 alice-root",
};

// How many alerts each seed line raises on `h`.
std::vector<size_t> alerts_per_seed(lqt::Host &h)
{
    std::vector<size_t> out;
    for (const char *seed : kSeeds) {
        size_t before = h.alerts.size();
        h.line(seed);
        out.push_back(h.alerts.size() - before);
    }
    return out;
}

void start(lqt::Host &h)
{
    h.write_files(std::string(kPlugins) + lqt::read_fixture("LAdecoders.xml"), lqt::read_fixture("LArules.xml"));
    h.start();
}

// 20000 mutated lines find no fault: nothing is reported but the refusal of
// a line without a valid host name, and afterwards every seed still raises
// as many alerts as on a fresh engine (which rule fires may differ: the
// mutated lines count towards the frequency rules).
TEST(fuzz, random_lines_find_nothing)
{
    std::vector<size_t> fresh;
    {
        lqt::Host h;
        start(h);
        fresh = alerts_per_seed(h);
    }
    ASSERT_NE(fresh, std::vector<size_t>(fresh.size(), 0)) << "the seeds raise alerts";
    lqt::Host h;
    start(h);
    std::mt19937 rng(20240111);
    const std::string alphabet = " :[]()|-./0123456789aAbBzZ=,;'\t@_\\$";
    for (int i = 0; i < 20000; i++) {
        std::string line = kSeeds[rng() % (sizeof(kSeeds) / sizeof(kSeeds[0]))];
        int edits = 1 + rng() % 6;
        for (int k = 0; k < edits && !line.empty(); k++) {
            size_t pos = rng() % line.size();
            switch (rng() % 4) {
            case 0: line[pos] = alphabet[rng() % alphabet.size()]; break;
            case 1: line.erase(pos, 1 + rng() % 8); break;
            case 2: line.insert(pos, 1, static_cast<char>(1 + rng() % 255)); break;
            default: line.resize(pos); break;
            }
        }
        h.line(line);
    }
    for (const std::string &e : h.errors)
        ASSERT_NE(e.find("Invalid hostname in syslog message"), std::string::npos) << e;
    EXPECT_EQ(alerts_per_seed(h), fresh);
}

}  // namespace

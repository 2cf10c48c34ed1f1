// The ini data shared by the agent's threads: reads of keys in different
// groups, from several threads at once, each get their own value, also
// while another thread enumerates a group under Hold().
#include "IniConfig.h"

#include <gtest/gtest.h>

#include <wx/sstream.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ZRAgent;

namespace {

const char kIni[] = "Trace=Appl\n"
                    "LiDbMaxMb=64\n"
                    "[Analysis]\n"
                    "ScanPrY0H0=0.5\n"
                    "ScanTimeBinMillisec=2000\n"
                    "[SystemIntegrity]\n"
                    "ThreadsPerCpu=3\n"
                    "[Override]\n"
                    "IP:a=10.0.0.1\n"
                    "Port:b=80\n";

const int kRounds = 2000;

} // namespace

TEST(IniConfig, concurrentReadsInDifferentGroups)
{
    wxStringInputStream in(kIni);
    CIniConfig ini(in);
    wxConfigBase& base = ini; // the threads that use wxConfigBase::Get()
    const wxString root = ini.GetPath();
    std::atomic<int> wrong{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            double value = 0;
            base.Read("/Analysis/ScanPrY0H0", &value, 0.8);
            long millis = 0;
            base.Read("/Analysis/ScanTimeBinMillisec", &millis, 10000L);
            wrong += value != 0.5 || millis != 2000;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            long perCpu = 0;
            base.Read("SystemIntegrity/ThreadsPerCpu", &perCpu, 0L);
            wrong += perCpu != 3;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            wrong += ini.ReadLong("LiDbMaxMb", 0) != 64 || ini.Read("Trace", wxString()) != "Appl";
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto hold = ini.Hold();
            const wxString old = ini.GetPath();
            ini.SetPath("/Override");
            wxString key;
            long cookie = 0;
            int entries = 0;
            for (bool more = ini.GetFirstEntry(key, cookie); more; more = ini.GetNextEntry(key, cookie))
                entries += !ini.Read(key, wxString()).empty();
            ini.SetPath(old);
            wrong += entries != 2;
        }
    });
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(root, ini.GetPath());
}

// Test host for the log-analysis engine: a host record whose callbacks
// collect the engine's trace and error lines and whose exit callback throws,
// as the agent's host thread does, plus temporary files for fixtures.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.h"
#include "lq_regex/lq_regex.h"
#include "lq_xml/lq_xml.h"
#include "shared/shared.h"
#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"
#include "tempdir.h"

struct LqFatal : std::runtime_error {
    explicit LqFatal(const std::string &m) : std::runtime_error(m) {}
};

class LqHost {
public:
    LqHost()
    {
        rec_ = LequarHostRecord{};
        rec_.host = this;
        rec_.trace = [](void *h, const char *t, size_t) { static_cast<LqHost *>(h)->traces.push_back(t); };
        rec_.error = [](void *h, const char *t, size_t) { static_cast<LqHost *>(h)->errors.push_back(t); };
        rec_.exit = [](void *h, const char *t, size_t) {
            static_cast<LqHost *>(h)->exits++;
            throw LqFatal(t);
        };
    }
    LequarHostRecord *record() { return &rec_; }
    // Installs the record without starting the engine (for module tests).
    void install()
    {
        init_zrstdc();
        lequar_config = &rec_;
    }
    // Releases everything the engine still holds and uninstalls the record.
    void release()
    {
        LQ_LogCollectorEnd();
        lequar_config = &default_config;
    }
    bool errorContains(const std::string &s) const
    {
        for (auto &e : errors)
            if (e.find(s) != std::string::npos)
                return true;
        return false;
    }
    std::string allErrors() const
    {
        std::string all;
        for (auto &e : errors)
            all += e + "\n";
        return all;
    }

    std::vector<std::string> traces, errors;
    int exits = 0;

private:
    LequarHostRecord rec_;
};

// A temporary directory removed (with its files) at the end of the test.
class LqTempDir : public qva::test::TempDir {
public:
    LqTempDir() : TempDir("lqtest") {}
    std::string write(const std::string &name, const std::string &text)
    {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

inline int lq_open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}


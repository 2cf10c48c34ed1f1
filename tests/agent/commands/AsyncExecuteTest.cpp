// AsyncExecute: the program runs in a session of its own with exactly its
// arguments, the caller gets the program's own process id, an exec failure
// comes back as -1 with errno, and an ended program is reaped by the
// periodic pass.
#include "AsyncExecute.h"

#include "process.h"
#include "tempdir.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/arrstr.h>

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using qva::test::ReadFile;

// The process state letter of /proc/<pid>/stat, or 0 when it is gone.
char State(pid_t pid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool WaitFor(const std::string& path)
{
    for (int i = 0; i < 500; i++) {
        if (!ReadFile(path).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(asyncexecute, detached_with_its_arguments_and_reaped)
{
    qva::test::TempDir t("qvasync");
    const std::string out = t.path() + "/out";
    wxArrayString args;
    args.Add("-c");
    // $$ is the program's process id; field 6 of its stat is its session.
    args.Add("n=$#; s=$(cut -d' ' -f6 /proc/$$/stat); echo \"$$ $s $n [$1] [$2]\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"");
    args.Add(wxString::FromUTF8(out));
    args.Add("pkg path");
    args.Add("");
    int64_t pid = ZRAgent::AsyncExecute("/bin/sh", args);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(out));
    EXPECT_EQ(std::to_string(pid) + " " + std::to_string(pid) + " 2 [pkg path] []\n", ReadFile(out))
        << "its own id, its own session, the arguments as given";
    for (int i = 0; i < 500 && State(static_cast<pid_t>(pid)) != 'Z'; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ('Z', State(static_cast<pid_t>(pid))) << "ended, not yet reaped";
    ZRAgent::ReapEndedPrograms();
    EXPECT_EQ(0, State(static_cast<pid_t>(pid)));
}

TEST(asyncexecute, exec_failure_reported)
{
    errno = 0;
    EXPECT_EQ(-1, ZRAgent::AsyncExecute("/nonexistent/qv_upgrade.sh", wxArrayString()));
    EXPECT_EQ(ENOENT, errno);
}

} // namespace

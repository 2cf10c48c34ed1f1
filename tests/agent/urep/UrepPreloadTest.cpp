#include "Urep.h"
#include "tempdir.h"
#include "files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

using ZRAgent::CUrep;
using qva::test::PathExists;

std::string LinkText(const std::string& path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string("<not a link>") : std::string(buf, static_cast<size_t>(n));
}

TEST(UrepPreload, linkFollowsTheSwitch)
{
    qva::test::TempDir tmp("qva-urep-");
    const std::string work = tmp.path() + "/work", program = tmp.path() + "/bin";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(program.c_str(), 0700), 0);
    const std::string link = work + "/preload.zrf", target = program + "/preload.zrf";

    CUrep::UpdatePreloadLink(true, work, program);
    EXPECT_EQ(LinkText(link), target);
    struct stat before;
    ASSERT_EQ(lstat(link.c_str(), &before), 0);
    CUrep::UpdatePreloadLink(true, work, program);
    struct stat again;
    ASSERT_EQ(lstat(link.c_str(), &again), 0);
    EXPECT_EQ(before.st_ino, again.st_ino) << "an existing right link stays";

    CUrep::UpdatePreloadLink(false, work, program);
    EXPECT_FALSE(PathExists(link));
    CUrep::UpdatePreloadLink(false, work, program);
    EXPECT_FALSE(PathExists(link));

    // A stale link or a plain file in its place would be read as the image.
    ASSERT_EQ(symlink("/elsewhere/preload.zrf", link.c_str()), 0);
    CUrep::UpdatePreloadLink(true, work, program);
    EXPECT_EQ(LinkText(link), target);
    ASSERT_EQ(unlink(link.c_str()), 0);
    std::ofstream(link) << "not an image";
    CUrep::UpdatePreloadLink(true, work, program);
    EXPECT_EQ(LinkText(link), target);
}

} // namespace

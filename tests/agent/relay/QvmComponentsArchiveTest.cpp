// The manager-components archive: flat entries, and a failed run that keeps
// the archive served before.
#include "QvmComponentsArchive.h"

#include "tempdir.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

using qva::test::ReadFile;
using qva::test::TempDir;
using qva::test::WriteFile;

std::vector<std::string> Entries(const std::string& archive)
{
    std::vector<std::string> names;
    wxFFileInputStream file(archive);
    wxZipInputStream in(file);
    for (std::unique_ptr<wxZipEntry> e(in.GetNextEntry()); e; e.reset(in.GetNextEntry()))
        names.push_back(e->GetName().ToStdString());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(QvmComponentsArchive, FlatEntriesAndTheOldArchiveKeptOnFailure)
{
    TempDir dir;
    const std::string components = dir.file("qvm_components"), archive = dir.file("qvm_components.zip"),
                      tmp = dir.file("qvm_components.tmp");
    WriteFile(components + "/c22t2211/1.0/console.jar", "one");
    WriteFile(components + "/c22t2213/2.0/console.jar", "two");
    WriteFile(components + "/c22t2213/2.0/readme.txt", "three");
    ASSERT_TRUE(ZRAgent::WriteQvmComponentsArchive(components, archive, tmp));
    EXPECT_EQ((std::vector<std::string>{"console.jar", "console.jar", "readme.txt"}), Entries(archive));
    EXPECT_NE(0, access(tmp.c_str(), F_OK));

    const std::string before = ReadFile(archive);
    mkdir(tmp.c_str(), 0700); // the temporary file cannot be written
    EXPECT_FALSE(ZRAgent::WriteQvmComponentsArchive(components, archive, tmp));
    EXPECT_EQ(before, ReadFile(archive));
}

} // namespace

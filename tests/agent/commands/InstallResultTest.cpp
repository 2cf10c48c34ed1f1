#include "InstallResult.h"

#include "rpc/CommandRecords.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace ZRAgent;

namespace {

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(install_result, version_file_gives_the_state_or_a_warning)
{
    struct Case
    {
        const char* version; // null: no version file
        int state;
        const char* tail;    // appended to the log text
    };
    const Case cases[] = {
        {"9.0.0.3500\n", 1, ""},
        {"9.0.0.3501", 1, ""},
        {"10.0.0.0 extra words\n", 1, ""},
        {" \t9.0.1.0", 1, ""},
        {"8.5.0.100\n", 0, ""},
        {"9.0.0.3499", 0, ""},
        {"", ZRRpc::CInstallResult::kStateUnknown, "\n\nWarning: old version file was empty."},
        {"  \n9.0.0.3500", ZRRpc::CInstallResult::kStateUnknown, "\n\nWarning: old version file was empty."},
        {"abc", ZRRpc::CInstallResult::kStateUnknown, "\n\nWarning: old version file contained invalid data."},
        {"9.0.0", ZRRpc::CInstallResult::kStateUnknown, "\n\nWarning: old version file contained invalid data."},
        {"9.0.0.3500x", ZRRpc::CInstallResult::kStateUnknown,
         "\n\nWarning: old version file contained invalid data."},
        {nullptr, ZRRpc::CInstallResult::kStateUnknown, "\n\nError reading "},
    };
    qva::test::TempDir dir;
    Write(dir.file("install.log"), "line one\r\nline two\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "(none)");
        const std::string version = dir.file(c.version ? "version" : "missing");
        if (c.version)
            Write(version, c.version);
        ZRRpc::CInstallResult result;
        int status = 0;
        wxString text;
        ReadInstallResult(dir.file("install.log"), version, result, status, text);
        EXPECT_EQ(0, status);
        EXPECT_EQ(c.state, result.GetState());
        wxString expected = wxString("line one\nline two\n") + c.tail;
        if (!c.version)
            expected += version;
        EXPECT_EQ(expected, result.GetText());
    }
}

TEST(install_result, long_lines_keep_their_bytes_and_a_missing_log_gives_errno)
{
    qva::test::TempDir dir;
    // A CR LF that falls across the 1023-byte pieces stays as it is.
    const std::string longLine = std::string(1022, 'a') + "\r\n" + std::string(2000, 'b') + "\r\n";
    Write(dir.file("install.log"), longLine);
    Write(dir.file("version"), "9.0.0.3500");
    ZRRpc::CInstallResult result;
    int status = 0;
    wxString text;
    ReadInstallResult(dir.file("install.log"), dir.file("version"), result, status, text);
    EXPECT_EQ(wxString(std::string(1022, 'a') + "\r\n" + std::string(2000, 'b') + "\n"), result.GetText());

    ZRRpc::CInstallResult none;
    ReadInstallResult(dir.file("no.log"), dir.file("version"), none, status, text);
    EXPECT_EQ(ENOENT, status);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(ZRRpc::CInstallResult::kStateUnknown, none.GetState());
    EXPECT_TRUE(none.GetText().empty());
}

#include "qvacore/Trace.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <string>
#include <vector>

namespace {

class Capture : public wxLog
{
public:
    std::vector<wxString> lines;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level == wxLOG_Trace)
            lines.push_back(msg);
    }
};

} // namespace

TEST(trace, only_enabled_areas_are_written)
{
    Capture* capture = new Capture;
    delete wxLog::SetActiveTarget(capture);
    QvaCore::DisableAllTraceAreas();
    QvaCore::LogTrace("Appl", "not yet %d", 1);
    EXPECT_FALSE(QvaCore::LogTraceIsEnabled("Appl"));
    QvaCore::EnableTraceArea("Appl");
    QvaCore::EnableTraceArea("Cfg");
    EXPECT_TRUE(QvaCore::LogTraceIsEnabled("Appl"));
    EXPECT_TRUE(QvaCore::LogTraceIsEnabled(wxString("Cfg")));
    EXPECT_FALSE(QvaCore::LogTraceIsEnabled("Ap"));
    EXPECT_FALSE(QvaCore::LogTraceIsEnabled("Beat"));
    QvaCore::LogTrace("Appl", "value %d name %.3s", 7, wxString("abcdef"));
    QvaCore::LogTrace("Beat", "hidden");
    QvaCore::LogTrace(wxString("Cfg"), "no arguments");
    ASSERT_EQ(2u, capture->lines.size());
    EXPECT_EQ("[Appl] value 7 name abc", capture->lines[0]);
    EXPECT_EQ("[Cfg] no arguments", capture->lines[1]);
    QvaCore::DisableAllTraceAreas();
    EXPECT_FALSE(QvaCore::LogTraceIsEnabled("Appl"));
    delete wxLog::SetActiveTarget(nullptr);
}

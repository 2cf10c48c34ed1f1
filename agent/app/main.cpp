// qv_agent: the agent daemon. The application object does all the work.
#include "AgentApp.h"

#include "qvacore/Bytes.h"

int main(int argc, char** argv)
{
    // The application object lives in a library: create it here, so that
    // the framework uses it (and the linker keeps it).
    wxApp::SetInstance(new CAgentApp);
    // Arguments and file names keep their bytes whatever the locale: both
    // go through the agent's one byte conversion, not the C library's.
    QvaCore::UseBytesForFileNames();
    QvaCore::CBytesArgs args(argc, argv);
    return wxEntry(args.Count(), args.Values());
}

// qv_agent: the agent daemon. The application object does all the work.
#include "AgentApp.h"

int main(int argc, char** argv)
{
    // The application object lives in a library: create it here, so that
    // the framework uses it (and the linker keeps it).
    wxApp::SetInstance(new CAgentApp);
    return wxEntry(argc, argv);
}

// The test seam: the faults named in QV_AGENT_TEST_FAULT are active. Linked
// only into the test-only variant qv_agent_testseams.
#include "TestFaults.h"

#include <cstdlib>
#include <cstring>
#include <string>

// The variable this seam reads; its symbol shows with `nm` which program
// carries the seam.
extern "C" const char qva_test_seam_faults[] = "QV_AGENT_TEST_FAULT";

namespace ZRAgent {

bool TestFaultActive(const char* name)
{
    const char* list = std::getenv(qva_test_seam_faults);
    if (list == nullptr || name == nullptr || *name == '\0')
        return false;
    std::string text(list);
    size_t len = std::strlen(name);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end - pos == len && text.compare(pos, len, name) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

} // namespace ZRAgent

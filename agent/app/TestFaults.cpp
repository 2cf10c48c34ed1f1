#include "TestFaults.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace ZRAgent {

bool TestFaultActive(const char* name)
{
    const char* list = std::getenv("QV_AGENT_TEST_FAULT");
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

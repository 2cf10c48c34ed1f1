// The shipped twin of the test seam: no fault is active, and nothing is read
// from the environment.
#include "TestFaults.h"

namespace ZRAgent {

bool TestFaultActive(const char* /*name*/)
{
    return false;
}

} // namespace ZRAgent

// A GET from a relay's web server on loopback with curl, from a given
// loopback source address.
#pragma once

#include "process.h"

#include <string>

namespace relaytest {

// The HTTP status of a GET of `path` ("000" when nothing answered).
inline std::string FetchStatus(int port, const char* from, const std::string& path)
{
    std::string out;
    qva::test::RunCommand(std::string("curl -sk --max-time 10 --interface ") + from + " -o /dev/null -w '%{http_code}' " +
                              "https://127.0.0.1:" + std::to_string(port) + "/" + path + " 2>&1",
                          out);
    return out;
}

} // namespace relaytest

#include "netns_tcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include "netns_udp.h"

namespace netns {

int tcp_listener(const std::string &ip, uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = ipv4_address(ip, port);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
        close(s);
        return -1;
    }
    return s;
}

} // namespace netns

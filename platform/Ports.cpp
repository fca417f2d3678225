/*
 * Finds out whether a port is taken by trying it: a throwaway IPv4 TCP socket is bound and closed
 * again, so the answer describes that moment and reserves nothing.
 */
#include "platform/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vorn::Platform {

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

}  // namespace

bool IsPortInUse(int port)
{
    if (port < kLowestPort || port > kHighestPort) {
        return true;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;  // no socket, no bind: the port cannot be had
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    // Every bind failure counts, a missing permission for a low port included.
    return result != 0;
}

}  // namespace Vorn::Platform

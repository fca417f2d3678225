/*
 * Tests loopback ports by using them: a port is free when a listener can be bound to it, and a
 * server is up when a connection to it succeeds. Small wrappers build the IPv4 or IPv6 address and
 * pass it to one shared listen or connect routine. No state is kept between calls, and each socket
 * is closed before its routine returns.
 */
#include "shell/core/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "shell/core/ChildProcess.h"

namespace Vorn::Shell {

namespace {

sockaddr_in Ipv4Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

sockaddr_in6 Ipv6Loopback(uint16_t port)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    return address;
}

// Binds and listens, then closes: a plain bind without SO_REUSEADDR, so a port in use
// by anyone counts as busy.
bool CanListenOn(int family, const sockaddr* address, socklen_t length)
{
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return false;
    }
    // Keeps this socket to IPv6, so the IPv4 side of a port is judged by CanListenIpv4 alone. The
    // result is not checked; bind and listen decide.
    if (family == AF_INET6) {
        const int only = 1;
        ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    return ::bind(fd.Get(), address, length) == 0 && ::listen(fd.Get(), 1) == 0;
}

bool CanListenIpv4(uint16_t port)
{
    const sockaddr_in address = Ipv4Loopback(port);
    return CanListenOn(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

bool CanListenIpv6(uint16_t port)
{
    const sockaddr_in6 address = Ipv6Loopback(port);
    return CanListenOn(AF_INET6, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// Non-blocking connect, then wait for the outcome until the limit.
bool ConnectWithin(int family, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit)
{
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        return false;
    }
    if (::connect(fd.Get(), address, length) == 0) {
        return true;
    }
    // EINPROGRESS means the attempt is still running; any other error, such as a refusal, is
    // final.
    if (errno != EINPROGRESS) {
        return false;
    }
    // Fixed once, so a signal does not restart the limit: interrupted after 150 of 200 ms, the
    // next poll gets the remaining 50.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait without end, so it must not get that far.
        if (left.count() < 0) {
            return false;
        }
        pollfd item{fd.Get(), POLLOUT, 0};
        const int ready = ::poll(&item, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        // A socket also turns writable when its connect has failed; SO_ERROR tells the two apart.
        int error = 0;
        socklen_t size = sizeof error;
        return ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
}

}  // namespace

bool HasIpv6Loopback()
{
    // Port 0 lets the kernel pick a free port, so a failure speaks about the address and not about
    // a busy port.
    return CanListenIpv6(0);
}

std::optional<uint16_t> FindFreeLoopbackPort(uint16_t first, uint16_t last)
{
    // Asked once for the whole search. Without it, no port could qualify on a machine that lacks
    // [::1].
    const bool ipv6 = HasIpv6Loopback();
    if (first > last) {
        return std::nullopt;
    }
    // A wider counter, so a range ending at 65535 ends instead of wrapping.
    for (uint32_t port = first; port <= last; ++port) {
        const auto candidate = static_cast<uint16_t>(port);
        if (CanListenIpv4(candidate) && (!ipv6 || CanListenIpv6(candidate))) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool ConnectIpv4Loopback(uint16_t port, std::chrono::milliseconds limit)
{
    const sockaddr_in address = Ipv4Loopback(port);
    return ConnectWithin(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address, limit);
}

bool ConnectIpv6Loopback(uint16_t port, std::chrono::milliseconds limit)
{
    const sockaddr_in6 address = Ipv6Loopback(port);
    return ConnectWithin(AF_INET6, reinterpret_cast<const sockaddr*>(&address), sizeof address, limit);
}

// The limit applies to each attempt, so a call can take about 100 ms when neither address answers.
bool ProbeBackendReady(uint16_t port)
{
    constexpr std::chrono::milliseconds limit(50);
    return ConnectIpv6Loopback(port, limit) || ConnectIpv4Loopback(port, limit);
}

}  // namespace Vorn::Shell

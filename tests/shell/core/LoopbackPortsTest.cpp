/*
 * Checks the free-port search and the readiness probe against real sockets. A helper listens on a
 * loopback address for as long as it lives, and each test then asks about exactly the port it
 * holds. With port 0 the system picks the number, so no fixed port has to be free on the machine.
 * The IPv6 checks run only where HasIpv6Loopback() says that address exists.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "shell/core/ChildProcess.h"
#include "shell/core/LoopbackPorts.h"

using namespace Vorn::Shell;
using namespace std::chrono_literals;

namespace {

// A listener on an ephemeral loopback port, held for the life of the object.
class Listener {
public:
    explicit Listener(bool ipv6, uint16_t port = 0)
    {
        fd_.Reset(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int result = -1;
        if (ipv6) {
            // Keeps the socket to IPv6, so the port is busy on that family alone.
            const int only = 1;
            ::setsockopt(fd_.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_loopback;
            result = ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            result = ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        // A socket() that failed shows up here too, since bind() on a bad descriptor fails.
        ok_ = result == 0 && ::listen(fd_.Get(), 4) == 0;
        // Port 0 left the choice to the system, so the number really bound has to be read back.
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&bound), &size);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }

private:
    UniqueFd fd_;
    bool ok_ = false;
    uint16_t port_ = 0;
};

}  // namespace

TEST(LoopbackPortsTest, ABusyPortIsSkipped)
{
    Listener busy(false);
    ASSERT_TRUE(busy.Ok());
    // Both ends belong to the range, so it holds this one port and skipping it leaves nothing to
    // return.
    EXPECT_EQ(FindFreeLoopbackPort(busy.Port(), busy.Port()), std::nullopt);
}

TEST(LoopbackPortsTest, APortBusyOnlyOnIpv6IsSkippedWhereIpv6Exists)
{
    if (!HasIpv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    Listener busy(true);
    ASSERT_TRUE(busy.Ok());
    EXPECT_EQ(FindFreeLoopbackPort(busy.Port(), busy.Port()), std::nullopt);
}

TEST(LoopbackPortsTest, AnEmptyRangeHasNoPort)
{
    EXPECT_EQ(FindFreeLoopbackPort(9101, 9100), std::nullopt);
}

TEST(LoopbackPortsTest, ReadinessOnEitherLoopbackAddress)
{
    Listener v4(false);
    ASSERT_TRUE(v4.Ok());
    EXPECT_TRUE(ProbeBackendReady(v4.Port()));
    if (HasIpv6Loopback()) {
        Listener v6(true);
        ASSERT_TRUE(v6.Ok());
        EXPECT_TRUE(ProbeBackendReady(v6.Port()));
    }
}

TEST(LoopbackPortsTest, NoListenerIsNotReady)
{
    // The port was bound a moment ago and is closed again when the block ends, so it is a real
    // number with no listener behind it.
    uint16_t port = 0;
    {
        Listener closed(false);
        port = closed.Port();
    }
    EXPECT_FALSE(ProbeBackendReady(port));
}

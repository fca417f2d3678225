#pragma once
// Holds a run of consecutive TCP ports bound on all interfaces, so that nothing else can
// bind them while it lives. The run is taken below the system's range of ports for outgoing
// connections: there any connection of the tests around may hold a port (one closing in
// TIME_WAIT refuses a bind), so under load a free run of 100 is seldom found there.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <vector>

#include "tests/support/ServerProcess.h"

class PortBlocker {
public:
    explicit PortBlocker(int count)
    {
        constexpr int kAttempts = 200;
        constexpr int kLowestStart = 10000;
        const int room = OutgoingPortsStart() - count - kLowestStart;
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < kAttempts && !Ok(); ++attempt) {
            const int start = room > 0 ? kLowestStart + static_cast<int>(random() % static_cast<unsigned>(room))
                                       : Vorn::Test::FindFreePort();
            if (start + count - 1 > 65535) {
                continue;
            }
            if (!BindRun(start, count)) {
                Release();
            }
        }
    }
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;
    ~PortBlocker() { Release(); }

    bool Ok() const { return !sockets.empty(); }
    int First() const { return first; }

private:
    // The first port the system gives outgoing connections.
    static int OutgoingPortsStart()
    {
        constexpr int kUsualStart = 32768;
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        int low = 0;
        return range >> low && low > 0 ? low : kUsualStart;
    }

    bool BindRun(int start, int count)
    {
        first = start;
        for (int port = start; port < start + count; ++port) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            sockets.push_back(fd);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(static_cast<uint16_t>(port));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
                ::listen(fd, 1) != 0) {
                return false;
            }
        }
        return true;
    }

    void Release()
    {
        for (int fd : sockets) {
            ::close(fd);
        }
        sockets.clear();
    }

    std::vector<int> sockets;
    int first = 0;
};

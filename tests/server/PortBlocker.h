#pragma once
// Holds a run of consecutive TCP ports bound on all interfaces, so that nothing else can
// bind them while it lives. The run starts where the system had free ports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/ServerProcess.h"

class PortBlocker {
public:
    explicit PortBlocker(int count)
    {
        constexpr int kAttempts = 50;
        for (int attempt = 0; attempt < kAttempts && !Ok(); ++attempt) {
            const int start = Vorn::Test::FindFreePort();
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

#pragma once
// The two loopback-port operations of the shell: finding a port its child servers can
// listen on, and testing whether a server accepts TCP connections.

#include <chrono>
#include <cstdint>
#include <optional>

namespace Vorn::Shell {

// Whether a TCP listener can be bound to [::1] (port 0, released at once).
bool HasIpv6Loopback();

// The first port of first..last (both included) that can be bound on 127.0.0.1 and,
// where the IPv6 loopback exists, on [::1] too. The listeners are closed again, so the
// port is believed free, not reserved. None when first > last or nothing qualifies.
std::optional<uint16_t> FindFreeLoopbackPort(uint16_t first, uint16_t last);

// Whether a TCP connection to the port succeeds within `limit`; closed at once.
bool ConnectIpv4Loopback(uint16_t port, std::chrono::milliseconds limit);
bool ConnectIpv6Loopback(uint16_t port, std::chrono::milliseconds limit);

// [::1] first, then 127.0.0.1, each with 50 ms.
bool ProbeBackendReady(uint16_t port);

}  // namespace Vorn::Shell

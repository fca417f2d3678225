#pragma once
// Port probing for the backend's start-up and its port-scan mode.

namespace Vorn::Platform {

// True when an IPv4 TCP socket cannot be bound to `port` on all interfaces. The probe sets
// no SO_REUSEADDR, so a port that another socket holds in any state counts as in use, the
// way a program that wants the port to itself would see it. Numbers outside 1..65535 name
// no usable port and count as in use.
bool IsPortInUse(int port);

}  // namespace Vorn::Platform

#pragma once
// Fixed words and numbers the shell shares between its parts. The scheme word and the
// page origin must stay the same wherever they appear: the start address, the resource
// handler, the companion server's allowed origin and the backend's origin check.

#include <cstdint>
#include <string_view>

#include "server/OriginPolicy.h"

namespace Vorn::Shell {

// Custom URI scheme under which the web view shows the front end.
inline constexpr std::string_view kSchemeWord = "morvenic";
// Host part of every address under the scheme; the page origin is scheme + "://" + host.
inline constexpr std::string_view kSchemeHost = "app";
// The backend accepts WebSocket upgrades from this origin, so both sides share one text.
inline constexpr std::string_view kPageOrigin = Vorn::Server::SHELL_ORIGIN;

// Loopback ports the backend (and after it the companion server) may take.
inline constexpr uint16_t kBackendPortFirst = 9000;
inline constexpr uint16_t kBackendPortLast = 9100;

// Name of the shell's own folder (log, backend log, companion working path).
inline constexpr std::string_view kDataFolderName = ".morvenic_plimset";

// Command-line option that picks the shell log level at start-up: "--log-level=DEBUG".
inline constexpr std::string_view kLogLevelOption = "--log-level=";
// Page message word that switches the log level: "setLogLevel|DEBUG".
inline constexpr std::string_view kSetLogLevelCommand = "setLogLevel";

// Name of the script message channel: pages post with
// window.webkit.messageHandlers.ipc.postMessage(text).
inline constexpr std::string_view kPageMessageChannel = "ipc";

}  // namespace Vorn::Shell

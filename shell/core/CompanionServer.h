#pragma once
// The companion agent-protocol server: a Node.js program shipped as resource files
// ("index.mjs" below resources/profiler/server/plimset_web_agent). The shell checks the
// runtime, gives the server a port, a working path and a per-run capability token,
// starts it, and reports its state as a status word. The token travels only in the
// server's own environment ("ACP_CAPABILITY_TOKEN") and in the page's start address;
// it is never put on a command line or into a log.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Vorn::Shell {

// Status words, as the page receives them in "acpStatus" and from the status endpoint.
inline constexpr std::string_view kCompanionMissingNode = "missing-node";
inline constexpr std::string_view kCompanionUnsupportedNode = "unsupported-node";
inline constexpr std::string_view kCompanionStartFailed = "start-failed";
inline constexpr std::string_view kCompanionStarting = "starting";
inline constexpr std::string_view kCompanionReady = "ready";

inline constexpr std::string_view kCapabilityTokenVariable = "ACP_CAPABILITY_TOKEN";

struct CompanionLaunchResult {
    std::string capabilityToken;  // 64 lowercase hex digits when started, else empty
    std::string runtimeVersion;   // "22.14.0" when the version was read, else empty
    std::string status;           // never "ready"
    uint16_t port = 0;            // when started
};

enum class NodeSupport { Missing, Unsupported, Supported };

struct NodeVersionAnswer {
    NodeSupport support = NodeSupport::Missing;
    std::string version;  // major.minor.patch when three numbers were read
};

// Visible for testing: judges the output of "node --version" and writes one line to the
// standard error stream when the version is not supported.
//   "v22.14.0\n" -> supported "22.14.0";  "v22.13.9" -> unsupported "22.13.9";
//   "v22.14" or "v22.14.0-rc" -> unsupported with an empty version.
NodeVersionAnswer JudgeNodeVersionOutput(std::string_view output);

// Runs "node --version" (found through PATH) and judges its answer.
NodeVersionAnswer CheckNodeVersion();

// The server folder when its "index.mjs" exists, else none.
std::optional<std::filesystem::path> ResolveCompanionServerDir(const std::filesystem::path& executableFolder);

// 32 random bytes from the system generator as 64 lowercase hex digits; none when the
// generator fails.
std::optional<std::string> MakeCapabilityToken();

// Call it from the main thread, as LaunchBackend.
CompanionLaunchResult StartCompanionServer(const std::filesystem::path& executableFolder,
                                           const std::filesystem::path& dataFolder, uint16_t backendPort);

// "ready", "starting" or "start-failed"; tests the port again on every call.
std::string QueryCompanionStatus();

// Visible for testing: forgets the started server (the process is left alone).
void ResetCompanionSlotForTesting();

}  // namespace Vorn::Shell

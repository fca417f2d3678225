/*
 * Starts one Node.js server as a child process and reports how it is doing. The start checks the
 * runtime, the server folder, a free port and the token in that order, and the first failure ends
 * it with a status word. After a successful spawn the pid goes to TrackedProcessIds and, with the
 * port, into a mutex-guarded slot. Status queries read that slot, looking at the process first and
 * the port second, so "ready" needs a running child that accepts connections.
 */
#include "shell/core/CompanionServer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iostream>
#include <mutex>
#include <vector>

#include "shell/core/ChildProcess.h"
#include "shell/core/LoopbackPorts.h"
#include "shell/core/ProcessTree.h"
#include "shell/core/ShellConstants.h"
#include "shell/core/TextUtil.h"

namespace Vorn::Shell {

namespace {

// The one started server; filled once at start-up, read by every status query.
struct CompanionSlot {
    // Guards pid and port as a pair; pid stays -1 until a spawn has succeeded.
    std::mutex mutex;
    pid_t pid = -1;
    uint16_t port = 0;
};

CompanionSlot& Slot()
{
    static CompanionSlot slot;
    return slot;
}

// A complete unsigned 32-bit decimal number, a leading "+" allowed: "+7" -> 7, "0-rc" -> none.
std::optional<uint32_t> ReadVersionNumber(std::string_view piece)
{
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
    }
    // With one "+" removed, a second sign is refused: "++7" gives none, as do a lone "+" and the
    // empty piece of "22..1".
    if (piece.empty() || piece.front() == '-' || piece.front() == '+') {
        return std::nullopt;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Parsing stops at the first non-digit, so it must have reached the end of the piece.
    // 4294967296 fails through the error code, as it does not fit 32 bits.
    if (error != std::errc() || end != piece.data() + piece.size()) {
        return std::nullopt;
    }
    return value;
}

// Empty pieces are kept, and there is at least one: "22..1" gives "22", "" and "1". The pieces
// point into `text`, which must outlive them.
std::vector<std::string_view> SplitAll(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t begin = 0;
    for (;;) {
        const size_t at = text.find(separator, begin);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(begin));
            return pieces;
        }
        pieces.push_back(text.substr(begin, at - begin));
        begin = at + 1;
    }
}

bool FillRandom(unsigned char* bytes, size_t count)
{
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on behind the bytes that have arrived.
    size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(bytes + filled, count - filled, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        filled += static_cast<size_t>(n);
    }
    return true;
}

CompanionLaunchResult NotStarted(std::string_view status, std::string version = {})
{
    CompanionLaunchResult result;
    result.status = std::string(status);
    result.runtimeVersion = std::move(version);
    return result;
}

}  // namespace

NodeVersionAnswer JudgeNodeVersionOutput(std::string_view output)
{
    std::string text = TrimAsciiWhitespace(output);
    const size_t firstNonV = text.find_first_not_of('v');
    text = firstNonV == std::string::npos ? std::string() : text.substr(firstNonV);

    std::vector<uint32_t> numbers;
    const std::vector<std::string_view> pieces = SplitAll(text, '.');
    // An unreadable piece is left out but still uses up one of the three places: "22.x.14.0"
    // yields 22 and 14 and is refused, not read as 22.14.0.
    for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
        if (const auto number = ReadVersionNumber(pieces[i])) {
            numbers.push_back(*number);
        }
    }
    if (numbers.size() < 3) {
        std::cerr << "ACP requires Node.js 22.14.0 or later" << std::endl;
        return {NodeSupport::Unsupported, ""};
    }
    const std::string version =
        std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
    // The patch number cannot matter, as the minimum is 0. 23.0.1 passes by its major number
    // alone; 21.20.0 fails both tests.
    if (numbers[0] > 22 || (numbers[0] == 22 && numbers[1] >= 14)) {
        return {NodeSupport::Supported, version};
    }
    std::cerr << "ACP requires Node.js 22.14.0 or later; found " << version << std::endl;
    return {NodeSupport::Unsupported, version};
}

NodeVersionAnswer CheckNodeVersion()
{
    SpawnRequest request;
    request.argv = {"node", "--version"};
    request.searchPath = true;
    request.captureStdout = true;
    SpawnedProcess child;
    std::optional<ExitStatus> status;
    std::string output;
    // A failed spawn leaves `status` empty and ends as Missing, the same as a node that exits with
    // an error.
    if (SpawnProcess(request, child) == 0) {
        // Read to the end before waiting: a child that fills the pipe would block on its write
        // while the shell waited for its exit.
        output = ReadAll(child.stdoutRead.Get());
        int waitError = 0;
        status = WaitForChild(child.pid, waitError);
    }
    if (!status || !status->IsSuccess()) {
        std::cerr << "Node executable was not found in PATH" << std::endl;
        return {NodeSupport::Missing, ""};
    }
    return JudgeNodeVersionOutput(output);
}

std::optional<std::filesystem::path> ResolveCompanionServerDir(const std::filesystem::path& executableFolder)
{
    const std::filesystem::path folder =
        executableFolder / "resources" / "profiler" / "server" / "plimset_web_agent";
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::status(folder / "index.mjs", error))) {
        return std::nullopt;
    }
    return folder;
}

std::optional<std::string> MakeCapabilityToken()
{
    unsigned char bytes[32];
    if (!FillRandom(bytes, sizeof bytes)) {
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    // High half first, with leading zeros kept: 0x0F becomes "0f", so 32 bytes always give 64
    // digits.
    for (const unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0F];
    }
    return token;
}

CompanionLaunchResult StartCompanionServer(const std::filesystem::path& executableFolder,
                                           const std::filesystem::path& dataFolder, uint16_t backendPort)
{
    const NodeVersionAnswer node = CheckNodeVersion();
    if (node.support == NodeSupport::Missing) {
        return NotStarted(kCompanionMissingNode);
    }
    if (node.support == NodeSupport::Unsupported) {
        return NotStarted(kCompanionUnsupportedNode, node.version);
    }
    if (!ResolveCompanionServerDir(executableFolder)) {
        std::cerr << "ACP node server path does not exist" << std::endl;
        return NotStarted(kCompanionStartFailed, node.version);
    }
    // The search starts just above the backend's port, at 9001 for 9000. 65535 is kept as it is,
    // because adding 1 would wrap to 0 in 16 bits.
    const uint16_t firstPort = backendPort == 65535 ? backendPort : static_cast<uint16_t>(backendPort + 1);
    const auto port = FindFreeLoopbackPort(firstPort, kBackendPortLast);
    if (!port) {
        std::cerr << "No available ACP port between 9000 and 9100" << std::endl;
        return NotStarted(kCompanionStartFailed, node.version);
    }
    const auto token = MakeCapabilityToken();
    if (!token) {
        std::cerr << "Failed to start ACP node server: " << SystemErrorText(errno) << std::endl;
        return NotStarted(kCompanionStartFailed, node.version);
    }
    const auto serverDir = ResolveCompanionServerDir(executableFolder);
    if (!serverDir) {
        std::cerr << "ACP node server path does not exist" << std::endl;
        return NotStarted(kCompanionStartFailed, node.version);
    }

    SpawnRequest request;
    request.argv = {"node",
                    (*serverDir / "index.mjs").string(),
                    "--path",
                    dataFolder.string(),
                    "--resource-path",
                    serverDir->string(),
                    "--port",
                    std::to_string(*port),
                    "--host",
                    "127.0.0.1",
                    "--allowed-origin",
                    std::string(kPageOrigin)};
    request.searchPath = true;
    request.environment = EnvironmentWith(std::string(kCapabilityTokenVariable), *token);
    request.ownProcessGroup = true;
    request.endWithParent = true;  // started on the main thread, like the backend
    SpawnedProcess child;
    if (const int error = SpawnProcess(request, child); error != 0) {
        std::cerr << "Failed to start ACP node server: " << SystemErrorText(error) << std::endl;
        return NotStarted(kCompanionStartFailed, node.version);
    }

    TrackedProcessIds::Instance().companion.store(child.pid);
    {
        CompanionSlot& slot = Slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.pid = child.pid;
        slot.port = *port;
    }
    CompanionLaunchResult result;
    result.capabilityToken = *token;
    result.runtimeVersion = node.version;
    // A successful spawn shows that the program was executed, not that it listens yet; only
    // QueryCompanionStatus answers "ready".
    result.status = std::string(kCompanionStarting);
    result.port = *port;
    return result;
}

// Holds the lock through the connection test, so concurrent queries wait for one another, for up
// to about 200 ms each.
std::string QueryCompanionStatus()
{
    CompanionSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.pid == -1) {
        return std::string(kCompanionStartFailed);
    }
    const ChildStatus status = PeekChildStatus(slot.pid);
    switch (status.state) {
        case ChildState::QueryFailed:
            std::cerr << "Failed to inspect ACP node server: " << SystemErrorText(status.error) << std::endl;
            return std::string(kCompanionStartFailed);
        case ChildState::Exited:
            std::cerr << "ACP node server exited before readiness: " << status.exit.Display() << std::endl;
            TrackedProcessIds::Instance().companion.store(-1);
            // The slot keeps its pid. The peek does not reap, so a later call finds the same ended
            // child and gives this answer again.
            return std::string(kCompanionStartFailed);
        case ChildState::Running: break;
    }
    return std::string(ConnectIpv4Loopback(slot.port, std::chrono::milliseconds(200)) ? kCompanionReady
                                                                                      : kCompanionStarting);
}

// Returns only the slot to its initial state, after which queries answer "start-failed"; the entry
// in TrackedProcessIds stays.
void ResetCompanionSlotForTesting()
{
    CompanionSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.pid = -1;
    slot.port = 0;
}

}  // namespace Vorn::Shell

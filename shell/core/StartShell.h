#pragma once
// The shell's start-up: folders, log, web-view runtime, backend, companion server,
// window, event loop. The window toolkit is reached through ShellPlatform, so the
// sequence runs (and is tested) without a display.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/BackendLauncher.h"
#include "shell/core/CompanionServer.h"
#include "shell/core/ShellLog.h"

namespace Vorn::Shell {

inline constexpr std::string_view kStartupFailedCaption = "Startup Failed";
inline constexpr std::string_view kBackendFailedText =
    "Morvenic Plimset backend failed to start. Please restart the application.";
inline constexpr std::string_view kMissingDependenciesCaption = "Missing Dependencies";
// Relative to the current working folder, not the executable folder.
inline constexpr std::string_view kRuntimeLocationFile = "config/runtime_url_config";

// What the start-up reads from the process.
struct ShellEnvironment {
    std::optional<std::string> home;                   // HOME; none when absent or not UTF-8
    std::optional<std::filesystem::path> programPath;  // the running program file
    bool isAdmin = false;                              // effective user is root

    static ShellEnvironment FromProcess();
};

struct ShellPaths {
    std::filesystem::path executableFolder;
    std::filesystem::path dataFolder;
    std::filesystem::path webViewDataFolder;  // data folder, plus "admin" for root; not created
};

// Whether two paths start with the same kind of first component with equal text:
// "/home/a" and "/opt/b" match (both the root); ".morvenic_plimset" and "/opt" do not.
bool FirstComponentsMatch(const std::filesystem::path& a, const std::filesystem::path& b);

// The folders, or the text of a fatal stop.
std::variant<ShellPaths, std::string> ResolveShellPaths(const ShellEnvironment& environment);

// Everything the window needs.
struct ShellWindowSettings {
    ShellPaths paths;
    uint16_t backendPort = 0;
    CompanionLaunchResult companion;
    std::shared_ptr<LogLevelSwitch> levelSwitch;  // null when the log is off
};

// The toolkit side of the shell.
class ShellPlatform {
public:
    virtual ~ShellPlatform() = default;
    // The installed web-view runtime's version, or none when it is missing.
    virtual std::optional<std::string> QueryWebViewVersion() = 0;
    // Modal error box with one OK button; returns when dismissed. Texts are plain text.
    virtual void ShowErrorDialog(const std::string& caption, const std::string& text) = 0;
    // Builds the window and its web view; false when either cannot be built.
    virtual bool CreateShellWindow(const ShellWindowSettings& settings) = 0;
    // Runs until the window closes (after the cleanup); answers the exit status.
    virtual int RunEventLoop() = 0;
};

// Shows the dialog after checking the texts: a zero byte inside either is a fatal stop.
void ShowErrorDialog(ShellPlatform& platform, const std::string& caption, const std::string& text);

// The missing-runtime dialog text, read from the runtime-location file in the current
// working folder: "Please install from " + its content. None when the file holds more
// than 100 bytes (no dialog then). A failed read writes a line to standard error and
// leaves the address empty.
std::optional<std::string> MissingRuntimeDialogText();

void ShowMissingRuntimeDialog(ShellPlatform& platform);

// The whole start-up; answers the process exit status. `args` are the arguments after
// the program name.
int StartShell(ShellPlatform& platform, const ShellEnvironment& environment, const std::vector<std::string>& args,
               const BackendLaunchSettings& backendSettings = {});

}  // namespace Vorn::Shell

#include "shell/core/StartShell.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "shell/core/ProcessTree.h"
#include "shell/core/ShellConstants.h"
#include "shell/core/TextUtil.h"

namespace Vorn::Shell {

namespace fs = std::filesystem;

namespace {

constexpr int kFatalStatus = 1;

enum class ComponentKind { None, Root, Current, Parent, Name };

ComponentKind KindOf(const fs::path& component)
{
    if (component.empty()) {
        return ComponentKind::None;
    }
    if (component == "/") {
        return ComponentKind::Root;
    }
    if (component == ".") {
        return ComponentKind::Current;
    }
    if (component == "..") {
        return ComponentKind::Parent;
    }
    return ComponentKind::Name;
}

fs::path FirstComponent(const fs::path& path)
{
    return path.begin() == path.end() ? fs::path() : *path.begin();
}

void FatalStop(std::string_view message)
{
    std::cerr << message << std::endl;
    std::exit(kFatalStatus);
}

}  // namespace

ShellEnvironment ShellEnvironment::FromProcess()
{
    ShellEnvironment environment;
    if (const char* home = std::getenv("HOME"); home != nullptr && IsValidUtf8(home)) {
        environment.home = home;
    }
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        environment.programPath = program;
    }
    environment.isAdmin = ::geteuid() == 0;
    return environment;
}

bool FirstComponentsMatch(const fs::path& a, const fs::path& b)
{
    const fs::path first = FirstComponent(a);
    const fs::path second = FirstComponent(b);
    const ComponentKind kind = KindOf(first);
    return kind != ComponentKind::None && kind == KindOf(second) && first == second;
}

std::variant<ShellPaths, std::string> ResolveShellPaths(const ShellEnvironment& environment)
{
    if (!environment.home) {
        return std::string("Home dir not exists, check your env variable");
    }
    if (!environment.programPath) {
        return std::string("Failed to get current exe path");
    }
    if (!environment.programPath->has_parent_path()) {
        return std::string("Failed to get parent path of  current exe");
    }
    ShellPaths paths;
    paths.executableFolder = environment.programPath->parent_path();
    const fs::path candidate = fs::path(*environment.home) / kDataFolderName;
    paths.dataFolder = FirstComponentsMatch(candidate, paths.executableFolder)
                           ? candidate
                           : paths.executableFolder / kDataFolderName;
    paths.webViewDataFolder = environment.isAdmin ? paths.dataFolder / "admin" : paths.dataFolder;
    return paths;
}

void ShowErrorDialog(ShellPlatform& platform, const std::string& caption, const std::string& text)
{
    if (caption.find('\0') != std::string::npos || text.find('\0') != std::string::npos) {
        FatalStop("Dialog text contains a zero byte");
    }
    platform.ShowErrorDialog(caption, text);
}

std::optional<std::string> MissingRuntimeDialogText()
{
    std::string address;
    std::ifstream file{std::string(kRuntimeLocationFile), std::ios::binary};
    if (!file) {
        std::cerr << "read webview2 runtime url config failed: " << SystemErrorText(errno) << std::endl;
    } else {
        std::ostringstream content;
        content << file.rdbuf();
        if (!IsValidUtf8(content.str())) {
            std::cerr << "read webview2 runtime url config failed: stream did not contain valid UTF-8" << std::endl;
        } else {
            address = content.str();
        }
    }
    if (address.size() > 100) {
        return std::nullopt;
    }
    return "Please install from " + address;
}

void ShowMissingRuntimeDialog(ShellPlatform& platform)
{
    if (const auto text = MissingRuntimeDialogText()) {
        ShowErrorDialog(platform, std::string(kMissingDependenciesCaption), *text);
    }
}

int StartShell(ShellPlatform& platform, const ShellEnvironment& environment, const std::vector<std::string>& args,
               const BackendLaunchSettings& backendSettings)
{
    const auto resolved = ResolveShellPaths(environment);
    if (const auto* fatal = std::get_if<std::string>(&resolved)) {
        FatalStop(*fatal);
    }
    const ShellPaths& paths = std::get<ShellPaths>(resolved);
    ::setenv("WEBVIEW2_USER_DATA_FOLDER", paths.webViewDataFolder.c_str(), 1);

    std::error_code error;
    fs::create_directories(paths.dataFolder, error);
    if (error || !fs::is_directory(paths.dataFolder)) {
        FatalStop("no permission to create cache_path");
    }

    std::shared_ptr<LogLevelSwitch> levelSwitch = InitShellLogging(paths.dataFolder, args);
    if (!levelSwitch) {
        std::cerr << "Failed to initialise the shell log in " << paths.dataFolder.string() << std::endl;
    }
    LogShellEvent(ShellLogLevel::Info, "app_start");

    if (!platform.QueryWebViewVersion()) {
        LogShellEvent(ShellLogLevel::Error, "webview_version_query_failed");
        ShowMissingRuntimeDialog(platform);
        return 0;
    }

    const BackendLaunchResult launch = LaunchBackend(paths.executableFolder, paths.dataFolder, backendSettings);
    if (launch.outcome == BackendLaunchOutcome::NoFreePort) {
        ShowErrorDialog(platform, std::string(kStartupFailedCaption),
                        FormatPortUnavailableMessage(backendSettings.firstPort, backendSettings.lastPort));
        return 0;
    }
    if (launch.outcome == BackendLaunchOutcome::Failed || !launch.backend) {
        ShowErrorDialog(platform, std::string(kStartupFailedCaption), std::string(kBackendFailedText));
        return 0;
    }
    BackendProcess backend = *launch.backend;

    ShellWindowSettings window;
    window.paths = paths;
    window.backendPort = backend.port;
    window.companion = StartCompanionServer(paths.executableFolder, paths.dataFolder, backend.port);
    window.levelSwitch = levelSwitch;

    LogShellEvent(ShellLogLevel::Info, "webview_start");
    if (!platform.CreateShellWindow(window)) {
        LogShellEvent(ShellLogLevel::Error, "webview_start_failed", {LogField::Text("reason", "build_failed")});
        KillProcessTree();
        StopBackend(backend);
        return 0;
    }
    LogShellEvent(ShellLogLevel::Info, "webview_created");
    // From here on only the process-tree cleanup at window close ends the backend.
    return platform.RunEventLoop();
}

}  // namespace Vorn::Shell

#pragma once
// What the window does with the page, without the toolkit: the start address, the text
// messages the page posts to the shell, and dropped files.
//
// Page messages (first matching row wins; only pages of the shell's own origin count):
//   "showLogInExplorer"             open the data folder
//   "setLogLevel|INFO" / "|DEBUG"   switch the shell log level
//   "openProjectInExplorer|<path>"  open the folder (of the file) when it exists
//   "openUrl|<http or https URL>"   open the address in the user's browser
// Openers run as argument vectors ("xdg-open" and one argument), never through a shell.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/CompanionServer.h"
#include "shell/core/ShellLog.h"

namespace Vorn::Shell {

// morvenic://app/resources/profiler/frontend/index.html?port=9000&acpStatus=starting
//   &acpPort=9001&acpCapabilityToken=<64 hex>&acpNodeVersion=22.14.0
std::string BuildStartAddress(uint16_t backendPort, const CompanionLaunchResult& companion);

// Whether an address belongs to the shell's own resource origin (morvenic://app).
bool IsOwnResourceAddress(std::string_view address);

// Whether the text is an absolute http or https address with a host and without blanks
// or control characters.
bool IsOpenableWebAddress(std::string_view text);

class PageMessageHandler {
public:
    // Starts the system opener with one argument; answers 0 or the error number.
    using Opener = std::function<int(const std::string& argument)>;

    PageMessageHandler(std::filesystem::path dataFolder, std::shared_ptr<LogLevelSwitch> levelSwitch, Opener opener);

    // `pageAddress` is the address of the page that posted the message.
    void Handle(std::string_view pageAddress, std::string_view message) const;

private:
    void OpenProjectDirectory(std::string_view message) const;
    void OpenExternalUrl(std::string_view message) const;
    void OpenInExplorer(const std::string& argument) const;

    std::filesystem::path dataFolder_;
    std::shared_ptr<LogLevelSwitch> levelSwitch_;
    Opener opener_;
};

// The default opener: "xdg-open" with the argument, reaped in the background.
int OpenWithSystemOpener(const std::string& argument);

// window.handleDrop("<path as a string literal>")
std::string FileDropScript(std::string_view path);

// Logs the drop and hands the first path to the event loop through `sendToLoop`, which
// answers false when the loop takes no more events.
void HandleFileDrop(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& sendToLoop);

}  // namespace Vorn::Shell

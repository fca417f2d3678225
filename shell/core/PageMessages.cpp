/*
 * Builds the address the page is loaded from, acts on the text messages the page posts, and passes
 * dropped files on. A message is first checked for its sender's origin, then matched to a command,
 * and the open commands check their argument before it reaches the opener. Everything that is
 * opened goes through the one opener given to the handler, whose result is only logged. Refused
 * requests leave a warning with a reason and have no other effect.
 */
#include "shell/core/PageMessages.h"

#include "shell/core/ChildProcess.h"
#include "shell/core/ResourceProtocol.h"
#include "shell/core/ShellConstants.h"
#include "shell/core/TextUtil.h"

namespace Vorn::Shell {

namespace fs = std::filesystem;

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string BuildStartAddress(uint16_t backendPort, const CompanionLaunchResult& companion)
{
    std::string address = std::string(kSchemeWord) + "://" + std::string(kSchemeHost) +
                          std::string(kFrontendPathPrefix) + "index.html?port=" + std::to_string(backendPort);
    address += "&acpStatus=" + companion.status;
    // Port and token are added together or not at all. After a failed start the page gets only the
    // status and, if it was read, the version. Values are inserted without percent-encoding, so
    // they must not contain characters such as "&" or "#".
    if ((companion.status == kCompanionStarting || companion.status == kCompanionReady) && companion.port != 0) {
        address += "&acpPort=" + std::to_string(companion.port);
        address += "&acpCapabilityToken=" + companion.capabilityToken;
    }
    if (!companion.runtimeVersion.empty()) {
        address += "&acpNodeVersion=" + companion.runtimeVersion;
    }
    return address;
}

bool IsOwnResourceAddress(std::string_view address)
{
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (address.rfind(kPageOrigin, 0) != 0) {
        return false;
    }
    // "morvenic://app.evil" or "morvenic://app:81" are other origins.
    return address.size() == kPageOrigin.size() || address[kPageOrigin.size()] == '/';
}

bool IsOpenableWebAddress(std::string_view text)
{
    size_t schemeLength = 0;
    if (StartsWithNoCase(text, "http://")) {
        schemeLength = 7;
    } else if (StartsWithNoCase(text, "https://")) {
        schemeLength = 8;
    } else {
        return false;
    }
    // Covers the whole text, path and query included. The unsigned cast matters: where char is
    // signed, bytes from 0x80 up would be negative and count as control characters, refusing all
    // UTF-8 text.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    const std::string_view rest = text.substr(schemeLength);
    const size_t hostEnd = rest.find_first_of("/?#");
    return !rest.substr(0, hostEnd).empty() && rest.front() != '@' && rest.front() != ':';
}

PageMessageHandler::PageMessageHandler(fs::path dataFolder, std::shared_ptr<LogLevelSwitch> levelSwitch,
                                       Opener opener)
    : dataFolder_(std::move(dataFolder)), levelSwitch_(std::move(levelSwitch)), opener_(std::move(opener))
{
}

// The level switch may be null, and then the level commands do nothing. The opener is called
// without a check and must hold a function. A message that matches no command is dropped without a
// log entry.
void PageMessageHandler::Handle(std::string_view pageAddress, std::string_view message) const
{
    if (!IsOwnResourceAddress(pageAddress)) {
        LogShellEvent(ShellLogLevel::Warn, "page_message_rejected", {LogField::Text("reason", "foreign_origin")});
        return;
    }
    const std::string setLevel = std::string(kSetLogLevelCommand) + "|";
    if (message == "showLogInExplorer") {
        LogShellEvent(ShellLogLevel::Debug, "open_log_directory_requested");
        OpenInExplorer(dataFolder_.string());
    } else if (message == setLevel + "INFO") {
        if (levelSwitch_) {
            SetShellLogLevel(*levelSwitch_, ShellLogLevel::Info);
        }
    } else if (message == setLevel + "DEBUG") {
        if (levelSwitch_) {
            SetShellLogLevel(*levelSwitch_, ShellLogLevel::Debug);
        }
    } else if (message.rfind("openProjectInExplorer", 0) == 0) {
        LogShellEvent(ShellLogLevel::Debug, "open_project_directory_requested");
        OpenProjectDirectory(message);
    } else if (message.rfind("openUrl", 0) == 0) {
        LogShellEvent(ShellLogLevel::Debug, "open_external_url_requested");
        OpenExternalUrl(message);
    }
}

void PageMessageHandler::OpenProjectDirectory(std::string_view message) const
{
    const std::vector<std::string> parts = SplitOnce(message, '|');
    if (parts.size() < 2 || parts[1].empty()) {
        LogShellEvent(ShellLogLevel::Warn, "open_project_directory_rejected",
                      {LogField::Text("reason", "syntax_error")});
        return;
    }
    std::error_code error;
    fs::path path = fs::absolute(fs::path(parts[1]), error);
    // Skipped after a failed absolute(), since another call with the same `error` could overwrite
    // the first failure.
    const fs::file_status status = error ? fs::file_status() : fs::status(path, error);
    if (error || !fs::exists(status)) {
        LogShellEvent(ShellLogLevel::Warn, "open_project_directory_rejected",
                      {LogField::Text("reason", "path_unavailable")});
        return;
    }
    // For a file its folder is opened: "/data/a/report.txt" becomes "/data/a". The status follows
    // symbolic links, so a link to a folder is opened as it is.
    if (!fs::is_directory(status)) {
        path = path.parent_path();
    }
    OpenInExplorer(path.string());
}

void PageMessageHandler::OpenExternalUrl(std::string_view message) const
{
    const std::vector<std::string> parts = SplitOnce(message, '|');
    if (parts.size() < 2 || parts[1].empty()) {
        LogShellEvent(ShellLogLevel::Warn, "open_external_url_rejected", {LogField::Text("reason", "syntax_error")});
        return;
    }
    if (!IsOpenableWebAddress(parts[1])) {
        LogShellEvent(ShellLogLevel::Warn, "open_external_url_rejected",
                      {LogField::Text("reason", "unsupported_address")});
        return;
    }
    OpenInExplorer(parts[1]);
}

void PageMessageHandler::OpenInExplorer(const std::string& argument) const
{
    // 0 means that the opener was started, not that it managed to show anything.
    if (opener_(argument) == 0) {
        LogShellEvent(ShellLogLevel::Debug, "external_opener_spawned", {LogField::Text("operation", "open")});
    } else {
        LogShellEvent(ShellLogLevel::Warn, "external_opener_spawn_failed",
                      {LogField::Text("operation", "open"), LogField::Text("reason", "spawn_failed")});
    }
}

int OpenWithSystemOpener(const std::string& argument)
{
    return SpawnDetached({"xdg-open", argument});
}

std::string FileDropScript(std::string_view path)
{
    // Adds no quotes of its own: JsStringLiteral must supply them and escape the path, or a quote
    // in a file name would end the string early.
    return "window.handleDrop(" + JsStringLiteral(path) + ")";
}

void HandleFileDrop(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& sendToLoop)
{
    LogShellEvent(ShellLogLevel::Debug, "file_drop_received",
                  {LogField::Number("file_count", static_cast<int64_t>(paths.size()))});
    // front() on an empty list is undefined, so an empty drop ends here, after being logged with
    // count 0. Of three dropped files, the count says 3 but only the first is sent.
    if (paths.empty()) {
        return;
    }
    if (sendToLoop(paths.front())) {
        LogShellEvent(ShellLogLevel::Debug, "file_drop_event_sent");
    } else {
        LogShellEvent(ShellLogLevel::Warn, "file_drop_event_send_failed", {LogField::Text("reason", "send_failed")});
    }
}

}  // namespace Vorn::Shell

#pragma once
// The shell's own log: one file "quorlet.log" in the data folder, one line per event.
// An event is a level and named fields, the first always `event`:
//
//   2026-10-23T10:22:21.123456Z  INFO quorlet_platform: event="backend_started" port=9000 pid=4242
//
// Fixed words are quoted, numbers are plain, exit statuses and system errors are written
// in their display form (status=exit code: 3). DEBUG events pass only while the level
// switch is set; the switch is shared with the page-message handler.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vorn::Shell {

enum class ShellLogLevel { Error, Warn, Info, Debug, Trace };

// Every shell event carries this target; the filter admits no other.
inline constexpr std::string_view kShellLogTarget = "quorlet_platform";
inline constexpr std::string_view kShellLogFileName = "quorlet.log";

// Event words of the log itself.
inline constexpr std::string_view kLogLevelOptionInvalidEvent = "log_level_option_invalid";
inline constexpr std::string_view kLogLevelChangedEvent = "log_level_changed";

// One name=value field with its value already rendered.
class LogField {
public:
    // A fixed word or other text: written quoted with escapes.
    static LogField Text(std::string name, std::string_view value);
    static LogField Number(std::string name, int64_t value);
    // A value written as it is (exit status, system error).
    static LogField Display(std::string name, std::string value);

    const std::string& Name() const { return name_; }
    const std::string& Value() const { return value_; }

private:
    LogField(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}

    std::string name_;
    std::string value_;
};

// Set while DEBUG events are admitted.
class LogLevelSwitch {
public:
    explicit LogLevelSwitch(bool debug) : debug_(debug) {}
    bool DebugEnabled() const { return debug_.load(); }
    // Stores the new value and answers the old one.
    bool Exchange(bool debug) { return debug_.exchange(debug); }

private:
    std::atomic<bool> debug_;
};

// What the log-level option on the command line asked for.
struct LogLevelOption {
    ShellLogLevel level = ShellLogLevel::Info;
    bool fromCommandLine = false;  // source "command_line", else "default"
    bool valid = true;
};

// The first argument that begins with the option word decides; "--log-level=" alone,
// a lower-case value or anything but INFO/DEBUG is invalid and means INFO.
LogLevelOption ReadLogLevelOption(const std::vector<std::string>& args);

bool ShellLogFilter(std::string_view target, ShellLogLevel level, const LogLevelSwitch& levelSwitch);

// Visible for testing: one complete line, line break included.
std::string FormatShellLogLine(std::chrono::system_clock::time_point time, ShellLogLevel level,
                               std::string_view target, std::string_view event,
                               const std::vector<LogField>& fields);

// Opens the log file (append, create) and installs the process-wide writer. Answers the
// level switch, or null when the file cannot be opened or a writer is installed already.
std::shared_ptr<LogLevelSwitch> InitShellLogging(const std::filesystem::path& dataFolder,
                                                 const std::vector<std::string>& args);

// Switches between INFO and DEBUG (other levels are ignored). Answers whether the
// level changed; a change is logged after the switch moved.
bool SetShellLogLevel(LogLevelSwitch& levelSwitch, ShellLogLevel level);

// Writes one event through the installed writer; without one it goes nowhere.
void LogShellEvent(ShellLogLevel level, std::string_view event, std::initializer_list<LogField> fields = {});

// Visible for testing: removes the process-wide writer so a test can install its own.
void UninstallShellLogForTesting();

}  // namespace Vorn::Shell

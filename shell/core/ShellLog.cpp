/*
 * Turns events into text lines and appends them to one file through a writer shared by the whole
 * process. InitShellLogging reads the option, opens the file, installs the writer and returns the
 * level switch, which the writer's filter reads too, so a later SetShellLogLevel takes effect at
 * once. LogShellEvent fetches the current writer, whose Write filters, formats and then writes.
 * g_writerMutex guards only the pointer to the writer; the writer's own mutex keeps its lines
 * whole.
 */
#include "shell/core/ShellLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "shell/core/ShellConstants.h"
#include "shell/core/TextUtil.h"

namespace Vorn::Shell {

namespace {

// The words are padded to five characters so that the text after them lines up.
std::string_view LevelColumn(ShellLogLevel level)
{
    switch (level) {
        case ShellLogLevel::Error: return "ERROR";
        case ShellLogLevel::Warn: return " WARN";
        case ShellLogLevel::Info: return " INFO";
        case ShellLogLevel::Debug: return "DEBUG";
        case ShellLogLevel::Trace: return "TRACE";
    }
    return "TRACE";
}

// Only DEBUG and INFO can be set, so every level but Debug is reported as INFO.
std::string_view LevelWord(ShellLogLevel level)
{
    return level == ShellLogLevel::Debug ? "DEBUG" : "INFO";
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    // duration_cast cuts towards zero: a quarter second before 1970 gives 0 seconds and -250000
    // microseconds, which becomes second -1 with 750000, printed as 23:59:59.750000.
    auto micros = duration_cast<microseconds>(sinceEpoch - seconds).count();
    if (micros < 0) {  // times before 1970 round towards the earlier second
        micros += 1000000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t whole = seconds.count();
    std::tm parts{};
    // gmtime_r fills the caller's structure, while gmtime shares one between threads.
    gmtime_r(&whole, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<long long>(micros));
    return buffer;
}

// The process-wide writer: the open file and the switch its filter reads.
class ShellLogWriter {
public:
    // Takes over the open descriptor, which the destructor closes; a copy would close it a second
    // time, so copying is ruled out.
    ShellLogWriter(int fd, std::shared_ptr<LogLevelSwitch> levelSwitch)
        : fd_(fd), levelSwitch_(std::move(levelSwitch))
    {
    }
    ~ShellLogWriter() { ::close(fd_); }
    ShellLogWriter(const ShellLogWriter&) = delete;
    ShellLogWriter& operator=(const ShellLogWriter&) = delete;

    void Write(ShellLogLevel level, std::string_view event, std::initializer_list<LogField> fields)
    {
        // Filtering comes first, so refused events cost no formatting.
        if (!ShellLogFilter(kShellLogTarget, level, *levelSwitch_)) {
            return;
        }
        // The time is taken before the lock, so lines from two threads may stand in the file
        // slightly out of time order.
        const std::string line = FormatShellLogLine(std::chrono::system_clock::now(), level, kShellLogTarget,
                                                    event, std::vector<LogField>(fields));
        // A line may need several writes; the lock keeps another thread's text from landing
        // between them.
        std::lock_guard<std::mutex> lock(mutex_);
        size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;  // a full disk loses the line, never the program
            }
            written += static_cast<size_t>(n);
        }
    }

private:
    int fd_;
    std::shared_ptr<LogLevelSwitch> levelSwitch_;
    std::mutex mutex_;
};

std::mutex g_writerMutex;
std::shared_ptr<ShellLogWriter> g_writer;

// Returns a shared pointer of its own, so a writer removed in the meantime stays alive, with its
// file open, until the caller has finished with it.
std::shared_ptr<ShellLogWriter> CurrentWriter()
{
    std::lock_guard<std::mutex> lock(g_writerMutex);
    return g_writer;
}

}  // namespace

LogField LogField::Text(std::string name, std::string_view value)
{
    return LogField(std::move(name), QuoteLogText(value));
}

LogField LogField::Number(std::string name, int64_t value)
{
    return LogField(std::move(name), std::to_string(value));
}

LogField LogField::Display(std::string name, std::string value)
{
    return LogField(std::move(name), std::move(value));
}

LogLevelOption ReadLogLevelOption(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        // rfind with position 0 tests only the start of the argument, so the option word further
        // inside a text does not match.
        if (arg.rfind(kLogLevelOption, 0) != 0) {
            continue;
        }
        // Both accepted values are ASCII, so an argument that is not UTF-8 never matches.
        const std::string_view value = std::string_view(arg).substr(kLogLevelOption.size());
        if (value == "DEBUG") {
            return {ShellLogLevel::Debug, true, true};
        }
        if (value == "INFO") {
            return {ShellLogLevel::Info, true, true};
        }
        // Ends the search as well: after "--log-level=debug" a later "--log-level=DEBUG" is not
        // looked at.
        return {ShellLogLevel::Info, true, false};
    }
    return {};
}

bool ShellLogFilter(std::string_view target, ShellLogLevel level, const LogLevelSwitch& levelSwitch)
{
    if (target != kShellLogTarget) {
        return false;
    }
    switch (level) {
        case ShellLogLevel::Error:
        case ShellLogLevel::Warn:
        case ShellLogLevel::Info: return true;
        case ShellLogLevel::Debug: return levelSwitch.DebugEnabled();
        // No switch setting admits TRACE.
        case ShellLogLevel::Trace: return false;
    }
    return false;
}

std::string FormatShellLogLine(std::chrono::system_clock::time_point time, ShellLogLevel level,
                               std::string_view target, std::string_view event,
                               const std::vector<LogField>& fields)
{
    std::string line = FormatUtcTime(time);
    line += ' ';
    line += LevelColumn(level);
    line += ' ';
    line += target;
    line += ": event=";
    // The event is quoted and escaped here, whereas field values arrive already rendered by
    // LogField and names are written as they are.
    line += QuoteLogText(event);
    for (const LogField& field : fields) {
        line += ' ';
        line += field.Name();
        line += '=';
        line += field.Value();
    }
    // The line break belongs to the line, so Write puts out both under one lock.
    line += '\n';
    return line;
}

std::shared_ptr<LogLevelSwitch> InitShellLogging(const std::filesystem::path& dataFolder,
                                                 const std::vector<std::string>& args)
{
    const LogLevelOption option = ReadLogLevelOption(args);
    auto levelSwitch = std::make_shared<LogLevelSwitch>(option.level == ShellLogLevel::Debug);

    const std::filesystem::path file = dataFolder / kShellLogFileName;
    // O_APPEND places each write at the current end of the file, even if another process writes to
    // it too. O_CLOEXEC keeps programs started later from inheriting the descriptor.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return nullptr;
    }
    {
        // This lock must be released before the events below are logged: LogShellEvent takes the
        // same mutex through CurrentWriter, and locking it twice in one thread would hang.
        std::lock_guard<std::mutex> lock(g_writerMutex);
        // No writer owns the new descriptor yet, so this branch has to close it itself. The writer
        // installed earlier stays in place.
        if (g_writer != nullptr) {
            ::close(fd);
            return nullptr;
        }
        g_writer = std::make_shared<ShellLogWriter>(fd, levelSwitch);
    }

    const std::string_view source = option.fromCommandLine ? "command_line" : "default";
    // The bad option can be reported only now that a writer exists. The offending text is not
    // logged, just the fixed reason.
    if (!option.valid) {
        LogShellEvent(ShellLogLevel::Warn, kLogLevelOptionInvalidEvent,
                      {LogField::Text("source", source), LogField::Text("reason", "invalid_value")});
    }
    LogShellEvent(ShellLogLevel::Info, "logging_initialized",
                  {LogField::Text("level", LevelWord(option.level)), LogField::Text("source", source)});
    return levelSwitch;
}

bool SetShellLogLevel(LogLevelSwitch& levelSwitch, ShellLogLevel level)
{
    if (level != ShellLogLevel::Debug && level != ShellLogLevel::Info) {
        return false;
    }
    const bool debug = level == ShellLogLevel::Debug;
    // Storing and reading the old value is one atomic step, so if two threads set the same new
    // level at once, only one sees a change and logs it.
    const bool wasDebug = levelSwitch.Exchange(debug);
    if (wasDebug == debug) {
        return false;
    }
    // INFO events pass at either setting, so a switch back to INFO is recorded too.
    LogShellEvent(ShellLogLevel::Info, kLogLevelChangedEvent, {LogField::Text("level", LevelWord(level))});
    return true;
}

void LogShellEvent(ShellLogLevel level, std::string_view event, std::initializer_list<LogField> fields)
{
    if (auto writer = CurrentWriter()) {
        writer->Write(level, event, fields);
    }
}

void UninstallShellLogForTesting()
{
    std::lock_guard<std::mutex> lock(g_writerMutex);
    // The file is closed once the last thread still writing has let go of its pointer.
    g_writer.reset();
}

}  // namespace Vorn::Shell

/*
 * Formats log records and writes them to a size-limited file, to standard error, or to both. A
 * record's parts are rendered into one message, shown to the hook if one is set, checked against
 * the threshold, and then written as a single flushed line with time, level, thread id and trace
 * id. The file, its size count and the settings live in one shared State, which relies on callers
 * holding the log mutex; the hook has a mutex of its own. Until Initialize opens a file, lines go
 * to standard error.
 */
#include "framework/ServerLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/syscall.h>
#include <unistd.h>

#include "framework/TraceIdManager.h"

namespace Vorn::Server {

namespace {

constexpr int kRotatedFilesKept = 5;
constexpr int kDefaultMaxSize = 10 * 1024 * 1024;

const char* LevelName(LogLevel level)
{
    switch (level) {
        case LogLevel::DEBUG: return "DEBUG";
        case LogLevel::INFO: return "INFO";
        case LogLevel::WARN: return "WARN";
        case LogLevel::ERROR: return "ERROR";
    }
    return "INFO";
}

// Accepts names in any case or the digits 0, 2 and 3; any other text, the empty one included,
// gives INFO.
LogLevel ParseLevel(const std::string& text)
{
    std::string lower(text);
    // The parameter is unsigned char because tolower is undefined for negative values, which plain
    // char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "debug" || lower == "0") return LogLevel::DEBUG;
    if (lower == "warn" || lower == "warning" || lower == "2") return LogLevel::WARN;
    if (lower == "error" || lower == "3") return LogLevel::ERROR;
    return LogLevel::INFO;
}

std::string TimeText()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills the caller's struct, so other threads converting times cannot overwrite
    // the result.
    localtime_r(&seconds, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

// Request texts reach the log; line breaks inside them must not start forged lines.
void AppendOneLine(std::string& line, const std::string& message)
{
    for (char c : message) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
}

}  // namespace

struct ServerLog::State {
    // Everything but the hook is touched only under ServerLog::mutex.
    LogLevel current = LogLevel::INFO;
    LogLevel threshold = LogLevel::INFO;
    bool console = true;
    std::string path;
    std::ofstream file;
    uint64_t written = 0;
    uint64_t maxSize = kDefaultMaxSize;

    std::mutex hookMutex;
    RecordHook hook;

    void Rotate()
    {
        file.close();
        std::error_code ec;
        // Runs from the highest number down so that each name is free before it is needed: .4
        // becomes .5, replacing the oldest, and last .1 becomes .2. Going upwards would overwrite
        // files not yet moved. Missing files only set the error code, which is expected while few
        // rotations have happened.
        for (int i = kRotatedFilesKept - 1; i >= 1; --i) {
            std::filesystem::rename(path + "." + std::to_string(i), path + "." + std::to_string(i + 1), ec);
        }
        std::filesystem::rename(path, path + ".1", ec);
        file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
        written = 0;
    }

    void Write(const std::string& line)
    {
        if (file.is_open()) {
            // With a limit of 100 and 90 bytes written, a line of 20 rotates first and the count
            // restarts at 20. A line longer than the limit is still written whole, because an
            // empty file never rotates.
            if (written > 0 && written + line.size() > maxSize) {
                Rotate();
            }
            file << line;
            file.flush();
            written += line.size();
        }
        // Also covers a file that could not be reopened after rotation: its records go to standard
        // error even with console output off.
        if (console || !file.is_open()) {
            std::cerr << line;
        }
    }
};

ServerLog::State& ServerLog::GetState()
{
    // Never destroyed: other static objects (the pools, the server) may still log while
    // they are torn down at exit, after a static State would be gone. Every line is
    // flushed when written, so nothing is lost.
    static State* const state = new State();
    return *state;
}

ServerLog* ServerLog::Instance()
{
    static ServerLog instance;
    return &instance;
}

bool ServerLog::Initialize(const std::string& folder, int maxSize, const std::string& level,
                           const std::string& port)
{
    std::lock_guard<std::mutex> lock(mutex);
    State& state = GetState();
    state.threshold = ParseLevel(level);
    // Zero or a negative size selects the default of 10485760 bytes.
    state.maxSize = maxSize > 0 ? static_cast<uint64_t>(maxSize) : kDefaultMaxSize;
    std::error_code ec;
    std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
    std::filesystem::create_directories(dir, ec);
    const std::string name = port.empty() ? "pendrask.log" : "pendrask_" + port + ".log";
    state.path = (dir / name).string();
    if (state.file.is_open()) {
        state.file.close();
    }
    state.file.open(state.path, std::ios::out | std::ios::app | std::ios::binary);
    if (!state.file.is_open()) {
        std::cerr << "Failed to open log file: " << state.path << std::endl;
        return false;
    }
    // The file is opened for appending, so what earlier runs left in it counts towards the limit.
    state.written = std::filesystem::file_size(state.path, ec);
    state.console = false;
    return true;
}

void ServerLog::Initialize(const LogLevel& level)
{
    GetState().current = level;
}

std::string ServerLog::RenderMessage(const std::vector<std::string>& parts)
{
    if (parts.empty()) {
        return {};
    }
    const std::string& first = parts.front();
    const size_t marks = static_cast<size_t>(std::count(first.begin(), first.end(), '%'));
    std::string message;
    // "a % b %" with "1" and "2" gives "a 1 b 2". "100% of " with "x" and "y" has one mark for two
    // parts, so the parts are joined to "100% of xy". Inserted text is not scanned again, so a "%"
    // inside an argument stays as it is.
    if (parts.size() > 1 && marks == parts.size() - 1) {
        size_t next = 1;
        for (char c : first) {
            if (c == '%') {
                message += parts[next++];
            } else {
                message += c;
            }
        }
        return message;
    }
    for (const auto& part : parts) {
        message += part;
    }
    return message;
}

void ServerLog::RecordImpl(const LogLevel& level, std::vector<std::string>& parts)
{
    State& state = GetState();
    const std::string message = RenderMessage(parts);
    {
        // The hook runs before the threshold check and so also sees records that are not written.
        // It must neither log nor call SetRecordHook: this thread already holds both mutexes, and
        // they are not recursive.
        std::lock_guard<std::mutex> hookLock(state.hookMutex);
        if (state.hook) {
            state.hook(level, parts, message);
        }
    }
    if (static_cast<int32_t>(level) < static_cast<int32_t>(state.threshold)) {
        return;
    }
    std::string line;
    line.reserve(message.size() + 64);
    line += "[";
    line += TimeText();
    line += "] [";
    line += LevelName(level);
    line += "] [";
    line += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    line += "] [";
    line += TraceIdManager::GetTraceId();
    line += "] ";
    AppendOneLine(line, message);
    line += "\n";
    state.Write(line);
}

void ServerLog::SetRecordHook(RecordHook hook)
{
    State& state = GetState();
    // Waits for a hook call in progress, so once this returns the earlier hook is no longer
    // running.
    std::lock_guard<std::mutex> hookLock(state.hookMutex);
    state.hook = std::move(hook);
}

void ServerLog::SetConsoleOutput(bool enabled)
{
    std::lock_guard<std::mutex> lock(mutex);
    GetState().console = enabled;
}

std::string ServerLog::GetLogFilePath() const
{
    // The mutex is not mutable, so locking it in a const method needs the cast.
    std::lock_guard<std::mutex> lock(const_cast<ServerLog*>(this)->mutex);
    return GetState().path;
}

}  // namespace Vorn::Server

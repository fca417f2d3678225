#pragma once
// The backend's process-wide log. Every record is a list of text parts: either a
// message whose "%" marks stand for the following parts in order, or pieces joined
// as they are. The variadic front (Info/Warn/Error/Record) turns each argument into
// exactly one part under the log lock.

#include <cstdint>
#include <functional>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Vorn {

enum class LogLevel : int32_t { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3 };

namespace Server {

class ServerLog {
public:
    // The log lock: held around every record by the front below.
    std::mutex mutex;

    // Observer of written records, for tests: level, the parts as passed, and the
    // rendered message text.
    using RecordHook =
        std::function<void(LogLevel, const std::vector<std::string>& parts, const std::string& message)>;

    static ServerLog* Instance();

    // Start-up: opens "<folder>/pendrask[_<port>].log" with size-limited rotation and sets
    // the threshold from a level text ("debug", "info", "warn"/"warning", "error", any case).
    // Returns false when the folder cannot be made or the file cannot be opened; records
    // then still reach the standard error stream.
    bool Initialize(const std::string& folder, int maxSize, const std::string& level, const std::string& port);

    // Sets the level of the record about to be written. Called with the lock held.
    void Initialize(const LogLevel& level);

    // Writes one record. Called with the lock held.
    static void RecordImpl(const LogLevel& level, std::vector<std::string>& parts);

    // Renders parts as one message: placeholder style when the first part holds as many
    // "%" as there are further parts, otherwise the parts joined.
    static std::string RenderMessage(const std::vector<std::string>& parts);

    // Installs (or, with an empty function, removes) the record observer. Thread-safe.
    static void SetRecordHook(RecordHook hook);

    // Also copy records to standard error (on by default until a file is open).
    void SetConsoleOutput(bool enabled);

    std::string GetLogFilePath() const;
    // The file the records go to now; empty before Initialize opened one.
    static std::string GetCurrentLogPath() { return Instance()->GetLogFilePath(); }

    template <typename... Args>
    static void Debug(const Args&... args) { Instance()->Record(LogLevel::DEBUG, args...); }
    template <typename... Args>
    static void Info(const Args&... args) { Instance()->Record(LogLevel::INFO, args...); }
    template <typename... Args>
    static void Warn(const Args&... args) { Instance()->Record(LogLevel::WARN, args...); }
    template <typename... Args>
    static void Error(const Args&... args) { Instance()->Record(LogLevel::ERROR, args...); }

    template <typename... Args>
    void Record(const LogLevel& level, const Args&... args)
    {
        const LogLevel recordLevel = level;
        std::lock_guard<std::mutex> lock(mutex);
        Initialize(recordLevel);
        std::vector<std::string> parts;
        parts.reserve(sizeof...(Args));
        (parts.push_back(ToPart(args)), ...);
        RecordImpl(recordLevel, parts);
    }

    template <typename T>
    static std::string ToPart(const T& value)
    {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, std::string>) {
            return value;
        } else if constexpr (std::is_same_v<D, std::string_view>) {
            return std::string(value);
        } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
            return std::string(value);
        } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
            return value == nullptr ? std::string() : std::string(value);
        } else if constexpr (std::is_same_v<D, bool>) {
            return value ? "true" : "false";
        } else if constexpr (std::is_pointer_v<D>) {
            if (value == nullptr) {
                return "0";
            }
            std::ostringstream out;
            out.imbue(std::locale::classic());
            out << static_cast<const void*>(value);
            return out.str();
        } else {
            // A fresh stream in the classic locale: integers without grouping, doubles as
            // "%g" with 6 significant digits.
            std::ostringstream out;
            out.imbue(std::locale::classic());
            out << value;
            return out.str();
        }
    }

private:
    ServerLog() = default;
    struct State;
    static State& GetState();
};

}  // namespace Server
}  // namespace Vorn

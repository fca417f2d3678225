#pragma once
// Collects the log records written while it lives (through the log's record hook), and
// waits for records that other threads write. The log has one hook: keep one capture
// alive at a time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ServerLog.h"

namespace Vorn::Test {

struct LogRecord {
    LogLevel level = LogLevel::INFO;
    std::vector<std::string> parts;
    std::string message;  // the parts rendered
};

class LogCapture {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    std::vector<LogRecord> Records() const;
    std::vector<std::string> Messages() const;
    // Messages that contain `text`.
    size_t Count(std::string_view text) const;
    bool Contains(std::string_view text) const { return Count(text) > 0; }
    // Index of the first message containing `text` at or after `from`; -1 when none.
    int Find(std::string_view text, size_t from = 0) const;

    // Waits until a message containing `text` has been written; false at the deadline.
    bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until `ready` holds for the records so far; false at the deadline.
    bool WaitUntil(const std::function<bool(const std::vector<LogRecord>&)>& ready,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    void Clear();

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<LogRecord> records;
    };
    std::shared_ptr<State> state;
};

}  // namespace Vorn::Test

/*
 * Installs a hook that copies each log record into a mutex-guarded state, which the query and wait
 * methods read. The state is shared with the hook through a weak pointer, so a hook call that
 * outlives the capture does nothing. Queries work on a copy of the records; waits sleep on a
 * condition variable that the hook signals after each record.
 */
#include "tests/support/LogCapture.h"

namespace Vorn::Test {

LogCapture::LogCapture() : state(std::make_shared<State>())
{
    std::weak_ptr<State> weak = state;
    Server::ServerLog::SetRecordHook(
        [weak](LogLevel level, const std::vector<std::string>& parts, const std::string& message) {
            auto target = weak.lock();
            if (target == nullptr) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(target->mutex);
                target->records.push_back(LogRecord{level, parts, message});
            }
            // Signalled after the lock is released, so a woken waiter can take the mutex at once.
            target->changed.notify_all();
        });
}

LogCapture::~LogCapture()
{
    Server::ServerLog::SetRecordHook({});
}

std::vector<LogRecord> LogCapture::Records() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->records;
}

std::vector<std::string> LogCapture::Messages() const
{
    // Records() returns a copy, so the lock is not held while the texts are gathered or, in Count
    // and Find, searched.
    std::vector<std::string> messages;
    for (const auto& record : Records()) {
        messages.push_back(record.message);
    }
    return messages;
}

size_t LogCapture::Count(std::string_view text) const
{
    size_t count = 0;
    for (const auto& message : Messages()) {
        if (message.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

int LogCapture::Find(std::string_view text, size_t from) const
{
    const std::vector<std::string> messages = Messages();
    // A `from` past the end skips the loop and gives -1. The index counts from the last Clear().
    for (size_t i = from; i < messages.size(); ++i) {
        if (messages[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool LogCapture::WaitFor(std::string_view text, std::chrono::milliseconds timeout) const
{
    return WaitUntil(
        [text](const std::vector<LogRecord>& records) {
            for (const auto& record : records) {
                if (record.message.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

bool LogCapture::WaitUntil(const std::function<bool(const std::vector<LogRecord>&)>& ready,
                           std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(state->mutex);
    // The condition is tested before the first sleep, so records already written count, and once
    // more at the deadline. It runs with the mutex held: `ready` must use the list it is given and
    // not call Records(), Count() or Clear(), which would lock the same mutex again.
    return state->changed.wait_for(lock, timeout, [this, &ready]() { return ready(state->records); });
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->records.clear();
}

}  // namespace Vorn::Test

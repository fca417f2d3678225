/*
 * Holds back work while a session's send queue is full, either by storing a callback or by
 * blocking the calling thread. One mutex guards the full and closed flags and the stored
 * callbacks; SetFull and Close change them and wake the blocked threads. Closed is final: once
 * set, later SetFull calls have no effect.
 */
#include "framework/SendRoomGate.h"

#include <exception>
#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Server {

void SendRoomGate::SetFull(bool nowFull)
{
    std::vector<std::function<void()>> resumes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A repeated report of the same state ends here, so waking, resuming and logging happen on
        // a change only.
        if (closed || full == nowFull) {
            return;
        }
        full = nowFull;
        if (!full) {
            // The callbacks are taken out under the lock but run after it is released, since one
            // that calls back into this gate would otherwise block on the same mutex.
            resumes.swap(held);
        }
    }
    if (nowFull) {
        ServerLog::Info("Send queue is over its limit: requests wait before they run until the client reads.");
        return;
    }
    room.notify_all();
    ServerLog::Info("Send queue has room again: ", resumes.size(), " held requests go on.");
    for (const auto& resume : resumes) {
        try {
            resume();
        } catch (const std::exception& e) {
            // One request that cannot be queued again must not keep the others held.
            ServerLog::Error("A held request could not go on, cause: ", e.what());
        }
    }
}

void SendRoomGate::Close()
{
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) {
            return;
        }
        closed = true;
        dropped.swap(held);
    }
    room.notify_all();
    if (!dropped.empty()) {
        ServerLog::Info("Requests dropped, their session has closed while they waited for send room: ",
                        dropped.size());
    }
    // The dropped requests are destroyed here, outside the lock.
}

bool SendRoomGate::HoldUnlessRoom(std::function<void()> resume)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
        return false;
    }
    if (!full) {
        return true;  // nothing is held while there is room
    }
    held.push_back(std::move(resume));
    return false;
}

bool SendRoomGate::WaitForRoom(const std::string& what)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto mayGo = [this]() { return !full || closed; };
    const auto began = std::chrono::steady_clock::now();
    // The predicate is checked before the first sleep and after every wake, so spurious wakes go
    // unnoticed; false means a full interval passed with the gate still full and open.
    while (!room.wait_for(lock, STILL_WAITING_NOTE, mayGo)) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
        // Logging happens unlocked so that SetFull and Close are not held up by it; a change made
        // meanwhile is seen by the next predicate check.
        lock.unlock();
        ServerLog::Warn("Still waiting for the client to read its answers after ", waited.count(), " s: ", what);
        lock.lock();
    }
    return !closed;
}

bool SendRoomGate::IsFull() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return full;
}

size_t SendRoomGate::Held() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return held.size();
}

}  // namespace Vorn::Server

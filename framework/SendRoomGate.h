#pragma once
// Where a session's requests wait before they run while the client has not read what was
// sent to it. The connection reports its send queue over its limit (full) and drained
// again; meanwhile no request of the session starts, so the answers waiting to be sent stay
// near the limit plus the answers already being made, however many requests were taken:
//
//   400 requests taken at once, each answered with 12.8 MB, a client that reads nothing:
//       the first answers fill the queue; the other requests wait here, unstarted, until
//       the client has read the queue down, then start in the order they came.
//
// A request on the shared pool gives its worker back while it waits (HoldUnlessRoom); the
// request lane's thread and the message thread wait in place (WaitForRoom), which keeps
// their order. Closing (the client has gone) wakes every waiter and drops what is held.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Vorn::Server {

class SendRoomGate {
public:
    // How often a wait in place notes in the log that it still waits.
    static constexpr std::chrono::seconds STILL_WAITING_NOTE{60};

    SendRoomGate() = default;
    SendRoomGate(const SendRoomGate&) = delete;
    SendRoomGate& operator=(const SendRoomGate&) = delete;

    // The connection's send queue went over its limit (true) or drained (false). Draining
    // hands the held requests' resumes back, in the order they were held, on this thread:
    // a resume only queues its request again.
    void SetFull(bool full);

    // The client has gone: waiters wake, held requests are dropped, nothing is held again.
    void Close();

    // Returns true at once when a request may start: the queue has room. Otherwise keeps
    // `resume`, behind those held before it, to be called once the queue has drained, and
    // returns false: the caller gives up its thread and `resume` starts the request again.
    // False, keeping nothing, once closed.
    bool HoldUnlessRoom(std::function<void()> resume);

    // Waits in place until the queue has room; false once closed. A wait that lasts is
    // noted every STILL_WAITING_NOTE, with `what` named.
    bool WaitForRoom(const std::string& what);

    bool IsFull() const;
    // Resumes kept now. Visible for testing.
    size_t Held() const;

private:
    mutable std::mutex mutex;
    std::condition_variable room;
    std::vector<std::function<void()>> held;
    bool full = false;
    bool closed = false;
};

}  // namespace Vorn::Server

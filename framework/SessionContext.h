#pragma once
// Which client a piece of work answers. A request belongs to the session that was current
// when it was dispatched: responses and events sent while it is served (on the message
// thread, its request lane, a pool thread, or in pool tasks those start) go to that session
// only, and are dropped once it has ended, never sent to a client that connected later.
//
//   client A sends a slow request and leaves, client B connects:
//   the late answer is dropped with a debug line, B never sees it.
//
// The binding is per thread. ThreadPool::AddTask carries the submitter's binding into the
// task; work that runs outside any binding answers the current session.

#include <memory>
#include <optional>

namespace Vorn::Server {

class WsSession;

class SessionContext {
public:
    // The session the calling thread's work belongs to; nothing when it serves no request.
    static std::optional<std::weak_ptr<WsSession>> Get();

    // Binds the calling thread to `session` (or, with nothing, to no session) for the scope;
    // the earlier binding comes back afterwards.
    class Scope {
    public:
        explicit Scope(std::optional<std::weak_ptr<WsSession>> session);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::optional<std::weak_ptr<WsSession>> previous;
    };
};

}  // namespace Vorn::Server

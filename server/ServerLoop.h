#pragma once
// The server thread's event loop as the session's sending threads see it: calls posted
// here run on the loop thread in posting order. Once the server lets go of its loop the
// handle stays safe to use and posts are dropped.

#include <functional>
#include <mutex>

#include <boost/asio/io_context.hpp>

namespace Vorn::Server {

class ServerLoop {
public:
    explicit ServerLoop(boost::asio::io_context& context);
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    // Queues `call` behind every call posted before it. False once detached.
    bool Post(std::function<void()> call);

    // Called by the owner of the loop before the loop goes away.
    void Detach();

private:
    std::mutex mutex;
    boost::asio::io_context* context;
};

}  // namespace Vorn::Server

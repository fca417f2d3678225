/*
 * Forwards calls to the event loop under one mutex, so that Detach waits for a post in progress
 * and every later Post returns false.
 */
#include "server/ServerLoop.h"

#include <boost/asio/post.hpp>

namespace Vorn::Server {

ServerLoop::ServerLoop(boost::asio::io_context& context) : context(&context) {}

bool ServerLoop::Post(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (context == nullptr) {
        return false;
    }
    boost::asio::post(*context, std::move(call));
    return true;
}

void ServerLoop::Detach()
{
    std::lock_guard<std::mutex> lock(mutex);
    context = nullptr;
}

}  // namespace Vorn::Server

/*
 * Each thread holds its own binding, which a Scope swaps out and restores, so nested scopes must
 * end innermost first.
 */
#include "framework/SessionContext.h"

namespace Vorn::Server {

namespace {

// An expired session still counts as bound, unlike an empty optional.
thread_local std::optional<std::weak_ptr<WsSession>> boundSession;

}  // namespace

std::optional<std::weak_ptr<WsSession>> SessionContext::Get()
{
    return boundSession;
}

SessionContext::Scope::Scope(std::optional<std::weak_ptr<WsSession>> session) : previous(std::move(boundSession))
{
    boundSession = std::move(session);
}

SessionContext::Scope::~Scope()
{
    boundSession = std::move(previous);
}

}  // namespace Vorn::Server

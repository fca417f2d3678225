#include "framework/BaseModule.h"

#include <exception>

#include "framework/RequestLane.h"
#include "framework/ServerLog.h"
#include "framework/SessionContext.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"

namespace Vorn::Module {

namespace {

// The error recorded for the request being handled on this thread.
thread_local std::optional<Protocol::ErrorMessage> requestContextError;
// Responses handed to the session by this thread, so a handler that answered before it threw
// is not answered twice.
thread_local uint64_t responsesSent = 0;

constexpr int kFrameworkErrorCode = 9999;

// The session a request dispatched now belongs to: the dispatching thread's own, or else
// the current one.
std::weak_ptr<Server::WsSession> DispatchSession()
{
    if (auto bound = Server::SessionContext::Get()) {
        return *bound;
    }
    return Server::WsSessionManager::Instance()->GetSessionPtr();
}

// The lane of the session a request dispatched now belongs to; null when it has none.
std::shared_ptr<RequestLane> DispatchLane(const std::weak_ptr<Server::WsSession>& session)
{
    const std::shared_ptr<Server::WsSession> owner = session.lock();
    return owner == nullptr ? nullptr : owner->GetRequestLane();
}

void SendFailure(const Protocol::Request& request, const std::string& message)
{
    auto response = std::make_unique<Protocol::Response>(request.command);
    ModuleRequestHandler::SetBaseResponse(request, *response);
    SendResponse(std::move(response), false, message, kFrameworkErrorCode);
}

}  // namespace

void ModuleRequestHandler::SetBaseResponse(const Protocol::Request& request, Protocol::Response& response)
{
    response.requestId = request.id;
    response.moduleName = request.moduleName;
    response.command = request.command;
}

void ModuleRequestHandler::SetResponseResult(Protocol::Response& response, bool ok, const std::string& message,
                                             int code)
{
    response.result = ok;
    if (ok) {
        response.error.reset();
        return;
    }
    if (requestContextError.has_value()) {
        response.error = requestContextError;
    } else if (!response.error.has_value()) {
        response.error = Protocol::ErrorMessage{code, message};
    }
}

void ModuleRequestHandler::SetRequestContextError(const Protocol::ErrorMessage& error)
{
    requestContextError = error;
}

void ModuleRequestHandler::SetResponseErrorFromRequestContext(Protocol::Response& response)
{
    if (requestContextError.has_value()) {
        response.error = requestContextError;
    }
}

std::optional<Protocol::ErrorMessage> ModuleRequestHandler::GetRequestContextError()
{
    return requestContextError;
}

void ModuleRequestHandler::ClearRequestContextError()
{
    requestContextError.reset();
}

void ModuleRequestHandler::NoteResponseSent()
{
    ++responsesSent;
}

ModuleRequestHandler* BaseModule::GetHandler(const std::string& command) const
{
    auto it = requestHandlerMap.find(command);
    return it == requestHandlerMap.end() ? nullptr : it->second.get();
}

void BaseModule::AddHandler(std::unique_ptr<ModuleRequestHandler> handler)
{
    if (handler == nullptr) {
        return;
    }
    if (handler->moduleName == Protocol::DEFAULT_MODULE_NAME) {
        handler->moduleName = moduleName;
    }
    const std::string key = handler->command;
    requestHandlerMap.emplace(key, std::move(handler));
}

void BaseModule::RunHandler(ModuleRequestHandler& handler, std::unique_ptr<Protocol::Request> request)
{
    ModuleRequestHandler::ClearRequestContextError();
    const Protocol::Request copy = *request;  // base fields, kept for a failure answer
    const uint64_t sentBefore = responsesSent;
    std::string cause;
    try {
        handler.HandleRequest(request);
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
        cause = "unknown error";
    }
    if (!cause.empty()) {
        Server::ServerLog::Error("Request handler failed, command: ", copy.command, ", requestId: ", copy.id,
                                 ", cause: ", cause);
        // Every request gets exactly one answer: a handler that answered before it threw keeps
        // its answer.
        if (responsesSent == sentBefore) {
            ModuleRequestHandler::ClearRequestContextError();
            SendFailure(copy, "Failed to handle the request " + copy.command + ": " + cause);
        }
    }
    ModuleRequestHandler::ClearRequestContextError();
}

void BaseModule::OnRequest(std::unique_ptr<Protocol::Request> request)
{
    if (request == nullptr) {
        return;
    }
    TraceIdManager::SetTraceId(TraceIdManager::GenerateTraceId());
    // The request answers the session it is dispatched for, wherever it runs.
    const std::weak_ptr<Server::WsSession> session = DispatchSession();
    const Server::SessionContext::Scope answering(session);
    ModuleRequestHandler* handler = GetHandler(request->command);
    if (handler == nullptr) {
        Server::ServerLog::Warn("Unknown command of module ", moduleName, ": ", request->command);
        SendFailure(*request, "Unknown command: " + request->command);
        return;
    }
    Server::ServerLog::Info("Handle request, command: ", request->command, ", requestId: ", request->id);
    const std::shared_ptr<RequestLane> lane = DispatchLane(session);
    if (handler->isImmediate || (!handler->IsAsync() && lane == nullptr)) {
        RunHandler(*handler, std::move(request));
        return;
    }
    // Shared, so the tasks below stay copyable; each runs once and takes the request.
    auto owned = std::make_shared<std::unique_ptr<Protocol::Request>>(std::move(request));
    const std::string traceId = TraceIdManager::GetTraceId();
    if (!handler->IsAsync()) {
        lane->RunInOrder(
            [handler, owned, session, traceId]() {
                TraceIdManager::SetTraceId(traceId);
                const Server::SessionContext::Scope lanesRequest(session);
                RunHandler(*handler, std::move(*owned));
            },
            handler->changesState);
        return;
    }
    auto start = [handler, owned, session, traceId]() {
        const Server::SessionContext::Scope poolTaskAnswers(session);  // AddTask carries it
        ThreadPool::Instance()->AddTask([handler, owned]() { RunHandler(*handler, std::move(*owned)); }, traceId);
    };
    if (lane == nullptr) {
        start();
        return;
    }
    lane->StartAfterChanges(std::move(start), handler->readsState);
}

}  // namespace Vorn::Module

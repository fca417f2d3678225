#include "framework/BaseModule.h"

#include <chrono>
#include <exception>
#include <optional>

#include "framework/RequestLane.h"
#include "framework/RequestProject.h"
#include "framework/RequestsUnderWay.h"
#include "framework/SendRoomGate.h"
#include "framework/ServerLog.h"
#include "framework/SessionContext.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "framework/WsSession.h"
#include "platform/Memory.h"

namespace Vorn::Module {

namespace {

// The error recorded for the request being handled on this thread.
thread_local std::optional<Protocol::ErrorMessage> requestContextError;
// Responses handed to the session by this thread, so a handler that answered before it threw
// is not answered twice.
thread_local uint64_t responsesSent = 0;

constexpr int kFrameworkErrorCode = 9999;
// A request this long gives back what it freed once it has answered.
constexpr auto LONG_REQUEST = std::chrono::milliseconds(200);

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

// Where requests dispatched now wait while their client has not read its answers; null when
// the session keeps no such gate.
std::shared_ptr<Server::SendRoomGate> DispatchGate(const std::weak_ptr<Server::WsSession>& session)
{
    const std::shared_ptr<Server::WsSession> owner = session.lock();
    return owner == nullptr ? nullptr : owner->GetSendRoomGate();
}

// A request bound for the shared pool. It starts only while its session's send queue has
// room; otherwise it gives its worker back, waits in the gate and is queued again on room.
class PoolStart : public std::enable_shared_from_this<PoolStart> {
public:
    PoolStart(ModuleRequestHandler& handler, std::unique_ptr<Protocol::Request> request,
              std::weak_ptr<Server::WsSession> session, std::string traceId,
              std::shared_ptr<Server::SendRoomGate> gate)
        : handler(handler), request(std::move(request)), session(std::move(session)), traceId(std::move(traceId)),
          gate(std::move(gate))
    {
    }

    void Submit()
    {
        const Server::SessionContext::Scope poolTaskAnswers(session);  // AddTask carries it
        ThreadPool::Instance()->AddTask([self = shared_from_this()]() { self->Run(); }, traceId);
    }

private:
    void Run()
    {
        if (gate != nullptr && !gate->HoldUnlessRoom([self = shared_from_this()]() { self->Submit(); })) {
            return;  // held until the queue drains, or dropped with its closed session
        }
        BaseModule::RunHandler(handler, std::move(request));
    }

    ModuleRequestHandler& handler;
    std::unique_ptr<Protocol::Request> request;
    const std::weak_ptr<Server::WsSession> session;
    const std::string traceId;
    const std::shared_ptr<Server::SendRoomGate> gate;
};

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
    // Which file a rank id means depends on the project the request was asked in.
    const RequestProject::Scope project(Module::ProjectName(request->projectName));
    const uint64_t sentBefore = responsesSent;
    const auto started = std::chrono::steady_clock::now();
    std::string cause;
    try {
        // Reads made ahead of the requests make room for this one; heartCheck needs none.
        std::optional<RequestUnderWay> handling;
        if (!handler.isImmediate) {
            handling.emplace();
        }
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
    // A long request built and freed much on its way to its answer, which has gone: what it
    // freed goes back to the system rather than staying with the process.
    if (std::chrono::steady_clock::now() - started >= LONG_REQUEST) {
        Platform::ReturnFreedMemory();
    }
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
    // Answered at once, behind nothing, and never held for send room: "heartCheck" still
    // answers a client that reads slowly.
    if (handler->isImmediate || (!handler->IsAsync() && lane == nullptr)) {
        RunHandler(*handler, std::move(request));
        return;
    }
    const std::string traceId = TraceIdManager::GetTraceId();
    const std::shared_ptr<Server::SendRoomGate> gate = DispatchGate(session);
    if (!handler->IsAsync()) {
        // Shared, so the task stays copyable; it runs once and takes the request.
        auto owned = std::make_shared<std::unique_ptr<Protocol::Request>>(std::move(request));
        lane->RunInOrder(
            [handler, owned, session, traceId, gate]() {
                TraceIdManager::SetTraceId(traceId);
                const Server::SessionContext::Scope lanesRequest(session);
                // The lane waits in place: the requests behind this one keep their order.
                if (gate != nullptr && !gate->WaitForRoom("request " + (*owned)->command + " waits on the lane")) {
                    return;  // the client has gone
                }
                RunHandler(*handler, std::move(*owned));
            },
            handler->changesState);
        return;
    }
    auto pending = std::make_shared<PoolStart>(*handler, std::move(request), session, traceId, gate);
    if (lane == nullptr) {
        pending->Submit();
        return;
    }
    lane->StartAfterChanges([pending]() { pending->Submit(); }, handler->readsState);
}

}  // namespace Vorn::Module

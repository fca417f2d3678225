#pragma once
// Modules and their request handlers. A module files one handler per command; OnRequest
// runs the handler of the request's command: an asynchronous one on the request pool, a
// synchronous one on its session's request lane (one at a time, in the order the requests
// came), an immediate one at once on the dispatching thread. A request dispatched without a
// session lane (straight to a module) has its synchronous handler run on the caller.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/ErrorMessage.h"
#include "protocol/ProtocolMessage.h"

namespace Vorn::Module {

class ModuleRequestHandler {
public:
    ModuleRequestHandler() = default;
    ModuleRequestHandler(const ModuleRequestHandler&) = delete;
    ModuleRequestHandler& operator=(const ModuleRequestHandler&) = delete;
    virtual ~ModuleRequestHandler() = default;

    virtual std::string GetError() { return errorText; }
    virtual bool HandleRequest(std::unique_ptr<Protocol::Request>& request) = 0;
    virtual bool IsAsync() { return isAsync; }
    // A text naming the request; the framework only asks for it, nothing orders or serialises
    // requests by it.
    virtual std::string GetRequestKey(const Protocol::Request& request) { return request.command; }

    // Copies the request's base fields into its response.
    static void SetBaseResponse(const Protocol::Request& request, Protocol::Response& response);
    static void SetResponseResult(Protocol::Response& response, bool ok, const std::string& message = "",
                                  int code = 9999);
    // Records the error of the request being handled on this thread; a failed response
    // sent for it carries this code and message.
    static void SetRequestContextError(const Protocol::ErrorMessage& error);
    static void SetResponseErrorFromRequestContext(Protocol::Response& response);
    static std::optional<Protocol::ErrorMessage> GetRequestContextError();
    static void ClearRequestContextError();
    // Counts a response handed to the session on this thread (SendResponse calls it).
    static void NoteResponseSent();

    std::string command;
    std::string errorText;
    std::string moduleName = Protocol::DEFAULT_MODULE_NAME;
    bool isAsync = true;
    // Order against the session's other requests (RequestLane). A synchronous handler's
    // requests change `changesState` (empty: nothing another request reads; EVERY_STATE:
    // what any request may read). An asynchronous handler's requests start once every earlier
    // request that changes `readsState` or EVERY_STATE has finished.
    std::string changesState;
    std::string readsState;
    // Does no work worth a thread and reads no state (heartCheck): answered on the
    // dispatching thread at once, behind nothing.
    bool isImmediate = false;
};

class BaseModule {
public:
    BaseModule() = default;
    BaseModule(const BaseModule&) = delete;
    BaseModule& operator=(const BaseModule&) = delete;
    virtual ~BaseModule() = default;

    virtual void RegisterHandlers() = 0;
    virtual void OnRequest(std::unique_ptr<Protocol::Request> request);

    ModuleRequestHandler* GetHandler(const std::string& command) const;

    // Runs the handler on the calling thread; an exception it throws becomes a failed answer of
    // its command, unless it had answered already. Visible for testing.
    static void RunHandler(ModuleRequestHandler& handler, std::unique_ptr<Protocol::Request> request);

    std::string moduleName = Protocol::DEFAULT_MODULE_NAME;
    std::map<std::string, std::unique_ptr<ModuleRequestHandler>> requestHandlerMap;

protected:
    // Files a handler under its command; an existing entry stays.
    void AddHandler(std::unique_ptr<ModuleRequestHandler> handler);
};

}  // namespace Vorn::Module

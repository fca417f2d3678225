#include "server/WsSessionImpl.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include "common/JsonUtil.h"
#include "common/StringUtil.h"
#include "framework/BaseModule.h"
#include "framework/ProtocolUtil.h"
#include "framework/ServerLog.h"
#include "framework/SessionContext.h"
#include "framework/TraceIdManager.h"
#include "protocol/JsonStream.h"
#include "protocol/KeptBodyPieces.h"
#include "protocol/MessageText.h"
#include "server/ModuleManager.h"
#include "server/ProtocolManager.h"

namespace Vorn::Server {

namespace {

// Compact JSON text of the document, written without recursion (a body may carry values
// from outside); nothing when the writer refuses a value (a NaN or an infinite number), so
// no broken text ever reaches the client.
std::optional<std::string> WriteCompactJson(const rapidjson::Document& document)
{
    std::string text;
    if (!JsonUtil::WriteCompact(document, text)) {
        return std::nullopt;
    }
    return text;
}

constexpr const char kJsonWriteError[] = "Failed to write json text";

// What a response whose body cannot be written as JSON is answered with.
constexpr int32_t kUnwritableBodyCode = 9999;
constexpr const char kUnwritableBodyText[] = "The response holds a value that cannot be written as JSON.";
constexpr const char kUnwrittenText[] = "The response of this command could not be written.";

// The converted message as compact text, or nothing with `error` saying why.
std::optional<std::string> DocumentText(const std::optional<rapidjson::Document>& document, std::string& error)
{
    if (!document.has_value()) {
        return std::nullopt;
    }
    std::optional<std::string> text = WriteCompactJson(*document);
    if (!text.has_value()) {
        error = kJsonWriteError;
    }
    return text;
}

}  // namespace

WsSessionImpl::WsSessionImpl(std::weak_ptr<WsChannel> channel, std::shared_ptr<ServerLoop> loop)
    : channel(std::move(channel)), loop(std::move(loop)), requestBuffer(std::make_unique<RequestBuffer>())
{
    // The message thread made room in a full buffer: the connection may read again.
    requestBuffer->SetRoomCallback([target = this->channel, sendLoop = this->loop]() {
        sendLoop->Post([target]() {
            if (auto connection = target.lock()) {
                connection->ResumeReading();
            }
        });
    });
}

std::shared_ptr<WsChannel> WsSessionImpl::GetChannel() const
{
    return channel.lock();
}

bool WsSessionImpl::PushMessage(const std::string& text)
{
    if (requestBuffer == nullptr || text.empty()) {
        return true;
    }
    return requestBuffer->Append(text);
}

void WsSessionImpl::Start()
{
    SetStatus(SESSION_STARTED);
    std::shared_ptr<WsSessionImpl> self = shared_from_this();
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        if (messageThreadStarted) {
            return;
        }
        messageThreadStarted = true;
    }
    // The thread owns a share of the session until it ends, so the session may be
    // destroyed on it; hence detached.
    messageThread = std::thread([self]() { self->HandleMessageBuffer(); });
    messageThread.detach();
}

void WsSessionImpl::HandleMessageBuffer()
{
    ServerLog::Info("Handle message buffer thread start.");
    while (GetStatus() != SESSION_CLOSED) {
        DispatchMessages();
        // A request that arrives ends the wait at once; closing ends it too.
        requestBuffer->WaitForRecord(LONGEST_WAIT);
    }
    requestBuffer->Clear();
    ServerLog::Info("Handle message buffer thread has exited.");
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        messageThreadExited = true;
    }
    waitCondition.notify_all();
}

void WsSessionImpl::DispatchMessages()
{
    // Everything these requests send answers this session, wherever it runs.
    const SessionContext::Scope answering(weak_from_this());
    for (int attempt = 0; attempt < TAKES_PER_PASS; ++attempt) {
        if (!WaitForSendRoom()) {
            return;  // closed
        }
        std::unique_ptr<Protocol::ProtocolMessage> message = requestBuffer->PopMessage();
        if (message == nullptr) {
            continue;
        }
        if (message->type == Protocol::MESSAGE_RESPONSE) {
            AnswerRefusal(std::move(message));
            continue;
        }
        if (message->type != Protocol::MESSAGE_REQUEST) {
            continue;
        }
        if (dynamic_cast<Protocol::Request*>(message.get()) == nullptr) {
            ServerLog::Info("Request is not supported");
            continue;
        }
        std::unique_ptr<Protocol::Request> request(static_cast<Protocol::Request*>(message.release()));
        try {
            ModuleManager::Instance()->Dispatch(request);
        } catch (const std::exception& e) {
            // The message thread must outlive any one request.
            ServerLog::Error("Failed to dispatch request, cause: ", e.what());
        }
    }
}

bool WsSessionImpl::WaitForSendRoom()
{
    if (GetStatus() == SESSION_CLOSED) {
        return false;
    }
    if (!sendRoomGate->IsFull()) {
        return true;
    }
    ServerLog::Info("Send queue is full: no request is taken until it drains.");
    if (!sendRoomGate->WaitForRoom("the message thread takes no request")) {
        return false;
    }
    ServerLog::Info("Send queue has drained: requests are taken again.");
    return true;
}

void WsSessionImpl::SetSendQueueFull(bool full)
{
    sendRoomGate->SetFull(full);
}

void WsSessionImpl::AnswerRefusal(std::unique_ptr<Protocol::ProtocolMessage> refusal)
{
    std::unique_ptr<Protocol::Response> response(static_cast<Protocol::Response*>(refusal.release()));
    const Protocol::ErrorMessage error = response->error.value_or(Protocol::ErrorMessage{});
    TraceIdManager::SetTraceId(TraceIdManager::GenerateTraceId());
    // The refusal is this request's own failure, not one a handler left recorded.
    Module::ModuleRequestHandler::ClearRequestContextError();
    Vorn::SendResponse(std::move(response), false, error.message, error.code);
}

int WsSessionImpl::GetStatus()
{
    return status.load();
}

void WsSessionImpl::SetStatus(int newStatus)
{
    if (status.load() != newStatus) {
        status.exchange(newStatus);
    }
    if (newStatus == SESSION_CLOSED) {
        requestBuffer->Interrupt();
        // Their answers could reach nobody; the request the lane runs ends on its own.
        requestLane->Stop();
        // Wakes the message thread and the lane if they wait for send room.
        sendRoomGate->Close();
    }
}

void WsSessionImpl::WaitFor(int milliseconds)
{
    std::unique_lock<std::mutex> lock(waitMutex);
    waitCondition.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this]() { return messageThreadExited || !messageThreadStarted; });
}

void WsSessionImpl::SendResponse(std::unique_ptr<Protocol::Response>& response)
{
    if (response == nullptr) {
        return;
    }
    DoSendResponse(*response);
}

void WsSessionImpl::DoSendResponse(const Protocol::Response& response)
{
    const auto* shared = dynamic_cast<const Protocol::SharedMessageResponse*>(&response);
    const auto* streamed = dynamic_cast<const Protocol::StreamedResponse*>(&response);
    if (shared != nullptr || streamed != nullptr) {
        const auto began = std::chrono::steady_clock::now();
        MessageText text;
        if (shared != nullptr ? shared->WriteMessage(text) : Protocol::WriteOwnMessage(*streamed, text)) {
            Protocol::NoteLargeAnswer(response, text.Size(), began);
            text.ToWireUtf8();
            DeferSendResponse(response, std::move(text));
            return;
        }
        ServerLog::Error(kJsonWriteError, ", command: ", response.command, ", moduleName: ", response.moduleName,
                         ", requestId: ", response.requestId, ", responseId: ", response.id);
        SendUnwritableResponse(response, true);
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    std::string error;
    const std::optional<rapidjson::Document> document = ProtocolManager::Instance()->ResponseToJson(response, error);
    std::optional<std::string> text = DocumentText(document, error);
    if (text.has_value()) {
        Protocol::NoteLargeAnswer(response, text->size(), began);
        DeferSendResponse(response, OnePiece(StringUtil::ToWireUtf8(std::move(*text))));
        return;
    }
    ServerLog::Error(error, ", command: ", response.command, ", moduleName: ", response.moduleName,
                     ", requestId: ", response.requestId, ", responseId: ", response.id);
    if (!document.has_value() && error.empty()) {
        return;  // its module has no converter: nothing could write any answer to it
    }
    SendUnwritableResponse(response, document.has_value());
}

void WsSessionImpl::SendUnwritableResponse(const Protocol::Response& response, bool bodyRefused)
{
    // The body holds a NaN or an infinite number (a ratio or average of empty data), or the
    // command's writer wrote nothing: the request is still answered, with the base fields
    // marked failed, so that the front end does not wait for it forever.
    Protocol::Response failed(response);
    failed.result = false;
    if (!failed.error.has_value()) {
        failed.error = Protocol::ErrorMessage{kUnwritableBodyCode, bodyRefused ? kUnwritableBodyText : kUnwrittenText};
    }
    rapidjson::Document baseFields;
    Protocol::ProtocolUtil::SetResponseJsonBaseInfo(failed, baseFields);
    if (std::optional<std::string> baseText = WriteCompactJson(baseFields)) {
        DeferSendResponse(failed, OnePiece(StringUtil::ToWireUtf8(std::move(*baseText))));
    }
}

void WsSessionImpl::SendBaseResponse(std::unique_ptr<Protocol::Response>& response)
{
    if (response == nullptr) {
        return;
    }
    rapidjson::Document document;
    Protocol::ProtocolUtil::SetResponseJsonBaseInfo(*response, document);
    std::optional<std::string> text = WriteCompactJson(document);
    if (!text.has_value()) {
        return;
    }
    DeferSendResponse(*response, OnePiece(StringUtil::ToWireUtf8(std::move(*text))));
}

void WsSessionImpl::DeferSendResponse(const Protocol::Response& response, MessageText text)
{
    ResponseRecord record;
    record.text = std::move(text);
    record.traceId = TraceIdManager::GetTraceId();
    record.result = response.result;
    record.command = response.command;
    record.requestId = response.requestId;
    record.id = response.id;
    std::weak_ptr<WsSessionImpl> weak = shared_from_this();
    loop->Post([weak, record = std::move(record)]() mutable { RunPostedResponse(weak, record); });
}

void WsSessionImpl::RunPostedResponse(const std::weak_ptr<WsSessionImpl>& weak, ResponseRecord& record)
{
    std::shared_ptr<WsSessionImpl> self = weak.lock();
    if (self == nullptr || self->GetStatus() == SESSION_CLOSED) {
        return;
    }
    TraceIdManager::SetTraceId(record.traceId);
    const std::optional<SendStatus> status = self->SendText(std::move(record.text));
    ServerLog::Info("Send response status: ", status == SendStatus::SENT, ", response result: ", record.result,
                    ", command: ", record.command, ", request id = ", record.requestId,
                    ", response id = ", record.id);
}

void WsSessionImpl::SendEvent(std::unique_ptr<Protocol::Event>& event)
{
    if (event == nullptr) {
        return;
    }
    DoSendEvent(*event);
}

void WsSessionImpl::DoSendEvent(const Protocol::Event& event)
{
    std::string error;
    std::optional<std::string> text = DocumentText(ProtocolManager::Instance()->EventToJson(event, error), error);
    if (!text.has_value()) {
        // An event whose body cannot be written (a NaN or an infinite number) is a fault of
        // its sender, worth an error; an event nobody converts is only noted.
        if (error == kJsonWriteError) {
            ServerLog::Error("Event dropped, ", error, ", event name: ", event.eventName);
        } else {
            ServerLog::Info(error);
        }
        return;
    }
    EventRecord record;
    record.text = StringUtil::ToWireUtf8(std::move(*text));
    record.traceId = TraceIdManager::GetTraceId();
    record.result = event.result;
    record.eventName = event.eventName;
    record.id = event.id;
    std::weak_ptr<WsSessionImpl> weak = shared_from_this();
    loop->Post([weak, record = std::move(record)]() mutable { RunPostedEvent(weak, record); });
}

void WsSessionImpl::RunPostedEvent(const std::weak_ptr<WsSessionImpl>& weak, EventRecord& record)
{
    std::shared_ptr<WsSessionImpl> self = weak.lock();
    if (self == nullptr || self->GetStatus() == SESSION_CLOSED) {
        return;
    }
    TraceIdManager::SetTraceId(record.traceId);
    const std::optional<SendStatus> status = self->SendText(OnePiece(std::move(record.text)));
    ServerLog::Info("Send event status: ", status == SendStatus::SENT, ", event result: ", record.result,
                    ", event name:", record.eventName, ", event id = ", record.id);
}

std::optional<SendStatus> WsSessionImpl::SendText(MessageText text)
{
    if (GetStatus() == SESSION_CLOSED) {
        ServerLog::Info("Session has been closed.");
        return std::nullopt;
    }
    std::shared_ptr<WsChannel> target = channel.lock();
    if (target == nullptr) {
        ServerLog::Error("Channel is null, so that message cannot be sent.");
        return std::nullopt;
    }
    return target->Send(std::move(text));
}

}  // namespace Vorn::Server

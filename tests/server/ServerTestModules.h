#pragma once
// Modules registered only in this test program, to drive the server's registries and
// session in-process:
//   "unit"         commands "unit/echo" (answers {"text": ...}, synchronous), "unit/asyncEcho"
//                  (the same on the pool), "unit/block" (synchronous: waits for UnitBlock's
//                  release, then answers like "unit/echo"), "unit/refuse" (its reader
//                  refuses), "unit/throw" (its reader throws);
//                  event "unit/event"; HTTP routes GET "ping", POST "upper".
//   "unitnomodule" a converter for "unitnomodule/x" but no module.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/WsSession.h"
#include "protocol/ProtocolMessage.h"

namespace ServerTest {

inline constexpr const char UNIT_MODULE[] = "unit";
inline constexpr const char UNIT_ECHO[] = "unit/echo";
inline constexpr const char UNIT_ASYNC_ECHO[] = "unit/asyncEcho";
inline constexpr const char UNIT_BLOCK[] = "unit/block";
inline constexpr const char UNIT_REFUSE[] = "unit/refuse";
inline constexpr const char UNIT_THROW[] = "unit/throw";
inline constexpr const char UNIT_EVENT[] = "unit/event";
inline constexpr const char NO_MODULE[] = "unitnomodule";
inline constexpr const char UNIT_REFUSAL_TEXT[] = "unit reader refuses";
// A response of this text holds its writer in UnitBlock until released.
inline constexpr const char UNIT_HOLD_WRITER_TEXT[] = "hold the writer";

class UnitRequest : public Vorn::Protocol::Request {
public:
    using Request::Request;
    std::string text;  // params.text
};

class UnitResponse : public Vorn::Protocol::Response {
public:
    explicit UnitResponse(const std::string& command = UNIT_ECHO) : Response(command) { moduleName = UNIT_MODULE; }
    std::string text;
};

class UnitEvent : public Vorn::Protocol::Event {
public:
    UnitEvent() : Event(UNIT_EVENT) { moduleName = UNIT_MODULE; }
    std::string text;
};

// Texts of the "unit/echo" requests the unit module has handled, in order.
class UnitRecorder {
public:
    static UnitRecorder& Instance();
    void Add(const std::string& text);
    std::vector<std::string> Texts();
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Clear();

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
};

// Where "unit/block" requests wait until the test releases them.
class UnitBlock {
public:
    static UnitBlock& Instance();
    // A handler waits here until the next Release (at most a minute).
    void Hold();
    // Waits until `count` handlers hold at once.
    bool WaitForHolders(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Release();

private:
    std::mutex mutex;
    std::condition_variable changed;
    int holders = 0;
    uint64_t releases = 0;
};

// How many modules the unit plug-in has created.
int UnitModulesCreated();

// A request for the unit module as the front end would send it.
std::string UnitRequestJson(int id, const std::string& text, const std::string& command = UNIT_ECHO);

// A session that records what it is asked to send.
class FakeSession : public Vorn::Server::WsSession {
public:
    void Start() override {}
    int GetStatus() override { return status; }
    void SendResponse(std::unique_ptr<Vorn::Protocol::Response>& response) override;
    void SendBaseResponse(std::unique_ptr<Vorn::Protocol::Response>& response) override { SendResponse(response); }
    void SendEvent(std::unique_ptr<Vorn::Protocol::Event>&) override {}
    void SetStatus(int value) override { status = value; }
    void WaitFor(int) override {}

    std::vector<std::string> Commands();

private:
    int status = Vorn::Server::SESSION_STARTED;
    std::mutex mutex;
    std::vector<std::string> commands;
};

}  // namespace ServerTest

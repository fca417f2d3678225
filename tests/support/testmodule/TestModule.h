#pragma once
// A module that exists only in the test build of the backend, so end-to-end tests can
// drive the whole request road without depending on any real module:
//   "test/echo"   answers with the request's "params" as its body;
//   "test/events" answers {"count": n}, then sends n "test/event" events {"index": i}
//                 in order from a pool task;
//   "test/slow"   waits "ms" milliseconds on the request lane, then answers {"ms": ms}.
//   "test/hold"   on a pool thread, waits for "test/release" (at most a minute), then sends
//                 one "test/event" when "event" is true, and answers {"held": true};
//   "test/release" releases every held request, waits until they have sent their answers
//                 and answers {"released": n}; it runs on the request lane.
//   "test/holdLane" synchronous: holds the request lane until "test/releaseLane" (at most a
//                 minute), then answers {"held": true};
//   "test/releaseLane" from the pool: releases every "test/holdLane", waits until they have
//                 answered and answers {"released": n}.
//   "test/registerCluster" {"clusterPath", "dbPath", "dataType": 0 text or 1 analysis
//                 database} registers a cluster pool as a cluster import would, and answers
//                 {"registered": true};
//   "test/setClusterBaseline" {"clusterPath"} makes that cluster the baseline (an empty
//                 path clears it), and answers {"baseline": path}.
//   "test/bulk"   {"bytes": n, "pieces": k} answers {"text": n letters "b"} from a pool
//                 thread: one large answer, sent as k pieces of one frame (1 by default).
//   "test/bulkLane" the same on the request lane: large answers in the order they were asked.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/BaseModule.h"
#include "framework/ProtocolUtil.h"
#include "protocol/JsonStream.h"
#include "protocol/ProtocolMessage.h"
#include "framework/ModulePlugin.h"

namespace Vorn::Test {

inline constexpr const char TEST_MODULE[] = "test";
inline constexpr const char TEST_CMD_ECHO[] = "test/echo";
inline constexpr const char TEST_CMD_EVENTS[] = "test/events";
inline constexpr const char TEST_CMD_SLOW[] = "test/slow";
inline constexpr const char TEST_CMD_HOLD[] = "test/hold";
inline constexpr const char TEST_CMD_RELEASE[] = "test/release";
inline constexpr const char TEST_CMD_HOLD_LANE[] = "test/holdLane";
inline constexpr const char TEST_CMD_RELEASE_LANE[] = "test/releaseLane";
inline constexpr const char TEST_CMD_REGISTER_CLUSTER[] = "test/registerCluster";
inline constexpr const char TEST_CMD_SET_CLUSTER_BASELINE[] = "test/setClusterBaseline";
inline constexpr const char TEST_CMD_BULK[] = "test/bulk";
inline constexpr const char TEST_CMD_BULK_LANE[] = "test/bulkLane";
inline constexpr const char TEST_EVENT[] = "test/event";

class TestRequest : public Protocol::Request {
public:
    using Request::Request;
    std::string paramsJson = "{}";  // "params" as compact JSON
    int64_t count = 0;
    int64_t ms = 0;
    int64_t bytes = 0;
    int64_t pieces = 1;
    bool event = false;
};

class TestResponse : public Protocol::Response {
public:
    using Response::Response;
    std::string bodyJson = "{}";
};

// The answer of "test/bulk", written without parsing its text, and cut into `pieces` as a
// large answer written by parts is.
class BulkResponse : public Protocol::Response, public Protocol::StreamedResponse {
public:
    using Response::Response;
    bool WriteText(std::string& out) const override;
    bool WriteTextPieces(std::vector<std::string>& out) const override;
    std::string text;
    int64_t pieces = 1;
};

class TestEvent : public Protocol::Event {
public:
    TestEvent() : Event(TEST_EVENT) { moduleName = TEST_MODULE; }
    int64_t index = 0;
};

class TestModule : public Module::BaseModule {
public:
    TestModule() { moduleName = TEST_MODULE; }
    void RegisterHandlers() override;
};

class TestProtocol : public Protocol::ProtocolUtil {
public:
    void RegisterRequestParsers() override;
    void RegisterResponseWriters() override;
    void RegisterEventWriters() override;
};

class TestPlugin : public Server::ModulePlugin<TestModule, TestProtocol> {
public:
    TestPlugin() : ModulePlugin(TEST_MODULE) {}
};

}  // namespace Vorn::Test

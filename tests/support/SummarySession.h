#pragma once
// The real backend (test build) with one client, for end-to-end tests of the "summary" module:
// register generated cluster databases with "test/registerCluster", then ask Summary commands
// and read their answers by request id.
//
//   SummarySession session;
//   session.RegisterCluster("/runs/c", folder / "cluster.db");
//   const auto answer = session.Ask("summary/query/parallelStrategy", R"({"clusterPath":"/runs/c"})");
//   // several requests in flight:
//   const int a = session.Send("summary", "summary/slowRank/advisor", params);
//   const auto advice = session.AnswerTo(a);

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "database/DataBaseManager.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/WsTestClient.h"

namespace Vorn::Test {

class SummarySession {
public:
    static constexpr std::chrono::milliseconds ANSWER_WAIT{60000};

    SummarySession();
    SummarySession(const SummarySession&) = delete;
    SummarySession& operator=(const SummarySession&) = delete;

    bool IsReady() const { return ready; }
    ServerProcess& Server() { return server; }

    // Sends a request; its id, or 0 when it could not be sent.
    int Send(const std::string& module, const std::string& command, const std::string& params,
             const std::string& projectName = "");
    // Sends a text as it is (a request built by the test).
    bool SendText(const std::string& text) { return client.SendText(text); }
    // The answer to request `id`; events and other answers that come first are kept for later
    // calls. A null document when it does not come in time.
    rapidjson::Document AnswerTo(int id);
    // True once an event named `name` came (one that came before, kept by AnswerTo, counts; it
    // is taken); false when none comes in time.
    bool AwaitEvent(const std::string& name);
    // Send, then AnswerTo.
    rapidjson::Document Ask(const std::string& command, const std::string& params, const std::string& projectName = "");
    rapidjson::Document AskModule(const std::string& module, const std::string& command, const std::string& params,
                                  const std::string& projectName = "");

    // "test/registerCluster": a cluster pool over `dbPath` under `clusterPath`.
    bool RegisterCluster(const std::string& clusterPath, const std::filesystem::path& dbPath,
                         Module::Timeline::DataType type = Module::Timeline::DataType::TEXT);
    // "test/setClusterBaseline"; an empty path clears the baseline.
    bool SetClusterBaseline(const std::string& clusterPath);
    // A "heartCheck" is answered.
    bool HeartCheck();
    // "import/action" of `path` as a new project; every message up to and including the
    // `count`-th message named `last`. Empty when they do not come in time.
    std::vector<NamedMessage> Import(const std::string& projectName, const std::filesystem::path& path,
                                     const std::string& last, size_t count = 1);

    // Lines of this run's log that contain `text`.
    std::vector<std::string> LogLines(const std::string& text);

    // The answer's "error.code", 0 without one; its "error.message", empty without one.
    static int ErrorCode(const rapidjson::Value& answer);
    static std::string ErrorMessage(const rapidjson::Value& answer);
    // A JSON string value holding `text` (quotes and escapes included).
    static std::string Quote(const std::string& text);

private:
    // The first message `matches` takes: one kept before, else the next that comes (the others
    // are kept); nothing when none comes in time.
    std::optional<NamedMessage> Take(const std::function<bool(const NamedMessage&)>& matches);

    ServerProcess server;
    WsTestClient client;
    bool ready = false;
    int requestId = 0;
    std::vector<NamedMessage> kept;
};

}  // namespace Vorn::Test

#pragma once
// The real backend with one client, for end-to-end tests of the "operator" module: import a
// path as the front end does, wait for the operator events, then ask operator commands.
//
//   OperatorSession session;
//   const auto messages = session.Import("job", folder, 2);  // reply .. both operator events
//   const auto answer = session.Ask("operator/category", R"({"rankId":"0", ...})");

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/WsTestClient.h"

namespace Vorn::Test {

inline constexpr const char* OPERATOR_COMPLETED = "parse/operatorCompleted";
// The header of a text rank's kernel detail CSV with two counters, "aicore_time" and "mac_ratio".
inline constexpr const char* KERNEL_CSV_HEADER_TWO_COUNTERS =
    "Device_id,Step Id,Task ID,Name,Type,OP State,Accelerator Core,Start Time(us),Duration(us),Wait Time(us),"
    "Block Dim,Input Shapes,Input Data Types,Input Formats,Output Shapes,Output Data Types,Output Formats,"
    "aicore_time(us),mac_ratio(%)";

class OperatorSession {
public:
    static constexpr std::chrono::milliseconds IMPORT_WAIT{60000};

    OperatorSession();
    // The backend run in `workFolder`, which the caller keeps: a later session there finds the
    // projects this one stored.
    // Benchmarks pass the release backend as `program`.
    explicit OperatorSession(const std::filesystem::path& workFolder, std::string program = PENDRASK_TEST_SERVER);
    // The same with more options on the backend's command line.
    OperatorSession(const std::filesystem::path& workFolder, std::vector<std::string> extraArgs,
                    std::string program = PENDRASK_TEST_SERVER);
    OperatorSession(const OperatorSession&) = delete;
    OperatorSession& operator=(const OperatorSession&) = delete;

    bool IsReady() const { return ready; }
    ServerProcess& Server() { return server; }
    WsTestClient& Client() { return client; }

    // "import/action" of `path` (projectAction 1 unless `action` says otherwise) sent while
    // `openProject` is open (another name resets the import), then every message until both
    // "allPagesSuccess" and `operatorEvents` "parse/operatorCompleted" came; empty when they do
    // not come in time.
    std::vector<NamedMessage> Import(const std::string& projectName, const std::filesystem::path& path,
                                     size_t operatorEvents, const std::string& action = "1",
                                     const std::string& openProject = "");
    // Every message until `operatorEvents` operator events came (nothing else awaited).
    std::vector<NamedMessage> AwaitOperatorEvents(size_t operatorEvents);

    // The answer of an operator command; a null document when none comes in time.
    rapidjson::Document Ask(const std::string& command, const std::string& params,
                            const std::string& projectName = "");
    // The answer of a command of another module.
    rapidjson::Document AskModule(const std::string& module, const std::string& command, const std::string& params,
                                  const std::string& projectName = "");
    // Sends a raw text as one message.
    bool SendText(const std::string& text) { return client.SendText(text); }
    // A "heartCheck" is answered; every message before its answer goes to `before`.
    bool HeartCheck(std::vector<NamedMessage>* before = nullptr);

    // The "parse/operatorCompleted" events among `messages`.
    static std::vector<const NamedMessage*> OperatorEvents(const std::vector<NamedMessage>& messages);
    // Lines of this run's log that contain `text`.
    std::vector<std::string> LogLines(const std::string& text);

private:
    ServerProcess server;
    WsTestClient client;
    bool ready = false;
    int requestId = 0;
};

// "<data>/<project>/node/dravik_1.db": the sample profiler database, then `sql`, on a host named
// after the project (projects on one host would name their ranks alike). Replaces an old file.
std::filesystem::path BuildProfilerProject(const std::filesystem::path& data, const std::string& project,
                                           const std::string& sql,
                                           const ProfilerDbBuilder::SchemaOptions& options = {});
// The rank id of device 0 among the operator events of `messages`; "" when there is none.
std::string DeviceZeroRank(const std::vector<NamedMessage>& messages);
// The error code of an answer; 0 for an answer without one.
int ErrorCode(const rapidjson::Value& answer);

}  // namespace Vorn::Test

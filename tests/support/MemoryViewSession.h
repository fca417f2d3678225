#pragma once
// The real backend with one client, for end-to-end tests of the "memory" module's views:
// write a rank folder of memory CSV files beside a small JSON trace, import it as the front
// end does, then ask memory commands.
//
//   MemoryRankFiles files;
//   files.records = {"ZEVK+QORM,10,1,2,0.5,s1,NPU:0"};
//   const fs::path rank = WriteMemoryRank(data / "job", files);
//   MemoryViewSession session;
//   const std::vector<std::string> ranks = session.Import("job", rank, 1);
//   const auto answer = session.Ask("Memory/view/type", R"({"rankId":")" + ranks[0] + R"("})");

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/ServerProcess.h"
#include "tests/support/WsTestClient.h"

namespace Vorn::Test {

inline constexpr const char* MEMORY_OPERATOR_HEADER =
    "Name,Size(KB),Allocation Time(us),Release Time(us),Active Release Time(us),Duration(us),Active Duration(us),"
    "Allocation Total Allocated(MB),Allocation Total Reserved(MB),Allocation Total Active(MB),"
    "Release Total Allocated(MB),Release Total Reserved(MB),Release Total Active(MB),Stream Ptr,Device Type";
// The same columns with Duration before Active Release Time: the import reads them by name.
inline constexpr const char* MEMORY_OPERATOR_HEADER_DURATION_FIRST =
    "Name,Size(KB),Allocation Time(us),Release Time(us),Duration(us),Active Release Time(us),Active Duration(us),"
    "Allocation Total Allocated(MB),Allocation Total Reserved(MB),Allocation Total Active(MB),"
    "Release Total Allocated(MB),Release Total Reserved(MB),Release Total Active(MB),Stream Ptr,Device Type";
inline constexpr const char* MEMORY_RECORD_CSV_HEADER =
    "Component,Timestamp(us),Total Allocated(MB),Total Reserved(MB),Total Active(MB),Stream Ptr,Device Type";
inline constexpr const char* STATIC_OPERATOR_HEADER =
    "Device_id,Op Name,Model Name,Graph ID,Node Index Start,Node Index End,Size(KB)";
inline constexpr const char* MODULE_MEMORY_HEADER = "Component,Timestamp(us),Total Reserved(MB),Device";

// The lines (after the headers above) of one rank's memory files. A file whose list is not
// set is not written; memory_record.csv is always written. The import takes the rank's device
// from the first operator row, so the default operators hold one row on device 0.
struct MemoryRankFiles {
    std::string trace;  // the JSON trace; a small one on device 0 when empty
    std::optional<std::vector<std::string>> operators =
        std::vector<std::string>{"idle,1,10,11,11,1,1,1,1,1,1,1,1,s1,NPU:0"};
    std::vector<std::string> records;
    std::optional<std::vector<std::string>> staticOperators;
    std::optional<std::vector<std::string>> modules;
};

// Writes the rank's files into `folder` (created) and returns it.
std::filesystem::path WriteMemoryRank(const std::filesystem::path& folder, const MemoryRankFiles& files);

// A JSON trace of one process on device 0 with the "X" slices given as {name, ts, dur} (us),
// all on thread 2 of process 1.
struct TraceSlice {
    std::string name;
    double ts = 0;
    double dur = 0;
};
std::string TraceOf(const std::vector<TraceSlice>& slices, const std::string& processLabel = "");

class MemoryViewSession {
public:
    static constexpr std::chrono::milliseconds IMPORT_WAIT{60000};

    // The backend `program` (another build's, for a benchmark of old against new), started with
    // `extraArgs` besides its usual options.
    explicit MemoryViewSession(std::string program = PENDRASK_TEST_SERVER, std::vector<std::string> extraArgs = {});
    MemoryViewSession(const MemoryViewSession&) = delete;
    MemoryViewSession& operator=(const MemoryViewSession&) = delete;

    bool IsReady() const { return ready; }
    ServerProcess& Server() { return server; }

    // "import/action" of `path` (projectAction "1"), then every message until "allPagesSuccess"
    // and `ranks` "parse/memoryCompleted" came; the rank ids of those events in arrival order
    // (empty when they do not come in time). Every message read goes to `messages`.
    // `openProject` is the project the front end has open (another name resets the import).
    std::vector<std::string> Import(const std::string& projectName, const std::filesystem::path& path, size_t ranks,
                                    std::vector<NamedMessage>* messages = nullptr,
                                    const std::string& openProject = "");

    // The answer of a memory command; a null document when none comes in time.
    rapidjson::Document Ask(const std::string& command, const std::string& params,
                            const std::string& projectName = "");
    rapidjson::Document AskModule(const std::string& module, const std::string& command, const std::string& params,
                                  const std::string& projectName = "");
    bool SendText(const std::string& text) { return client.SendText(text); }
    // The next answer of `command` (other messages are skipped); a null document when none
    // comes in time.
    rapidjson::Document AwaitAnswer(const std::string& command);
    // A "heartCheck" is answered; every message before its answer goes to `before`.
    bool HeartCheck(std::vector<NamedMessage>* before = nullptr);
    // "global/setBaseline" of a folder of the project `baselineProject` while `project` is open;
    // waits for the baseline's memory to be ready (its "allPagesSuccess"). True when it worked.
    bool SetBaseline(const std::string& baselineProject, const std::filesystem::path& path,
                     const std::string& project);
    // Lines of this run's log that contain `text`.
    std::vector<std::string> LogLines(const std::string& text);

private:
    ServerProcess server;
    WsTestClient client;
    bool ready = false;
    int requestId = 0;
};

// The error code of an answer; 0 when it has none.
int MemoryErrorCode(const rapidjson::Value& answer);
// The error message of an answer; "" when it has none.
std::string MemoryErrorText(const rapidjson::Value& answer);
// The compact text of a JSON value.
std::string JsonText(const rapidjson::Value& value);
// {"rankId": rankId} plus `more` (members without braces, may be empty).
std::string RankParams(const std::string& rankId, const std::string& more = "");

}  // namespace Vorn::Test

#pragma once
// What end-to-end tests of "import/action" share: the request parameters, a small JSON trace,
// a training run folder, and the reading of answers and events by name.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/WsTestClient.h"

namespace Vorn::Test {

// Two slices on one thread of a named process.
inline constexpr const char* SMALL_TRACE =
    R"({"traceEvents":[)"
    R"({"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"host"}},)"
    R"({"ph":"X","name":"first","pid":1,"tid":2,"ts":10,"dur":5},)"
    R"({"ph":"X","name":"second","pid":1,"tid":2,"ts":20,"dur":5}]})";

// {"projectName": ..., "path": [path], "projectAction": action}; no action when it is empty.
std::string ImportParams(const std::string& projectName, const std::string& path, const std::string& action);

// A training run folder of rank `rank`: its profiler information beside the run's output
// folder, which holds the timeline `trace` and the parallel metadata. Returns the output folder.
std::filesystem::path MakeTrainingRun(const std::filesystem::path& run, int rank,
                                      const std::string& trace = SMALL_TRACE);

// Writes `<folder>/job/node/dravik_1.db` with the profiler builder's sample rows and imports
// "job" as request `id`; true once every page of it is parsed.
bool ImportSampleProfilerJob(WsTestClient& client, const std::filesystem::path& folder, int id);

// One message from the backend, parsed, with its name and text.
using Answer = NamedMessage;

// A response's command or an event's name.
inline const std::string& Name(const Answer& answer)
{
    return answer.name;
}

// The next response of `command` or event of that name, skipping others (whose names go to
// `seen`); nothing before the deadline or within 200 messages.
std::optional<Answer> ReceiveCommand(WsTestClient& client, const std::string& command,
                                     std::vector<std::string>* seen = nullptr);

// Every message up to and including the named one; empty when it does not come in time.
inline std::vector<Answer> ReceiveUntil(WsTestClient& client, const std::string& last)
{
    return ReceiveMessagesUntil(client, last);
}

// The "error" texts of the "parse/fail" events among `answers`, in order.
std::vector<std::string> ParseFailTexts(const std::vector<Answer>& answers);

// The first of `answers` with that name; null when there is none.
const Answer* FindEvent(const std::vector<Answer>& answers, const std::string& name);

}  // namespace Vorn::Test

#include "tests/support/ImportRoad.h"

#include <algorithm>
#include <chrono>

#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WireMessages.h"

namespace Vorn::Test {

namespace {

constexpr int MAX_SKIPPED = 200;

}  // namespace

std::string ImportParams(const std::string& projectName, const std::string& path, const std::string& action)
{
    std::string params = R"({"projectName":")" + projectName + R"(","path":[")" + path + R"("])";
    if (!action.empty()) {
        params += R"(,"projectAction":)" + action;
    }
    return params + "}";
}

bool ImportSampleProfilerJob(WsTestClient& client, const std::filesystem::path& folder, int id)
{
    const std::filesystem::path db = folder / "job" / "node" / "dravik_1.db";
    std::filesystem::create_directories(db.parent_path());
    ProfilerDbBuilder().Schema().SampleRows().Build(db);
    const std::string params = ImportParams("job", (folder / "job").string(), "1");
    return client.SendText(RequestJson(id, "timeline", "import/action", params)) &&
           !ReceiveMessagesUntil(client, "allPagesSuccess", 1, std::chrono::seconds(60)).empty();
}

std::filesystem::path MakeTrainingRun(const std::filesystem::path& run, int rank, const std::string& trace)
{
    const auto output = run / "ZORBEL_PROFILER_OUTPUT";
    std::filesystem::create_directories(output);
    WriteFile(run / ("profiler_info_" + std::to_string(rank) + ".json"), "{}");
    WriteFile(output / "trace_view.json", trace);
    WriteFile(output / "profiler_metadata.json", "{}");
    return output;
}

std::optional<Answer> ReceiveCommand(WsTestClient& client, const std::string& command, std::vector<std::string>* seen)
{
    for (int i = 0; i < MAX_SKIPPED; ++i) {
        auto answer = ReceiveNamedMessage(client);
        if (!answer.has_value()) {
            return std::nullopt;
        }
        if (seen != nullptr) {
            seen->push_back(answer->name);
        }
        if (answer->name == command) {
            return answer;
        }
    }
    return std::nullopt;
}

std::vector<std::string> ParseFailTexts(const std::vector<Answer>& answers)
{
    std::vector<std::string> errors;
    for (const Answer& answer : answers) {
        if (answer.name == "parse/fail") {
            errors.emplace_back(answer.json["body"]["error"].GetString());
        }
    }
    return errors;
}

const Answer* FindEvent(const std::vector<Answer>& answers, const std::string& name)
{
    const auto found =
        std::find_if(answers.begin(), answers.end(), [&name](const Answer& answer) { return Name(answer) == name; });
    return found != answers.end() ? &*found : nullptr;
}

}  // namespace Vorn::Test

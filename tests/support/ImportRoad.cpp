#include "tests/support/ImportRoad.h"

#include <algorithm>

#include "tests/support/TestFiles.h"

namespace Vorn::Test {

namespace {

constexpr int MAX_SKIPPED = 200;

// The next message that is a JSON object; nothing at the deadline.
std::optional<Answer> ReceiveObject(WsTestClient& client)
{
    while (true) {
        const auto text = client.ReceiveText();
        if (!text.has_value()) {
            return std::nullopt;
        }
        Answer answer;
        answer.text = *text;
        answer.json.Parse(text->c_str());
        if (answer.json.IsObject()) {
            return answer;
        }
    }
}

}  // namespace

std::string ImportParams(const std::string& projectName, const std::string& path, const std::string& action)
{
    std::string params = R"({"projectName":")" + projectName + R"(","path":[")" + path + R"("])";
    if (!action.empty()) {
        params += R"(,"projectAction":)" + action;
    }
    return params + "}";
}

std::filesystem::path MakeTrainingRun(const std::filesystem::path& run, int rank)
{
    const auto output = run / "ZORBEL_PROFILER_OUTPUT";
    std::filesystem::create_directories(output);
    WriteFile(run / ("profiler_info_" + std::to_string(rank) + ".json"), "{}");
    WriteFile(output / "trace_view.json", SMALL_TRACE);
    WriteFile(output / "profiler_metadata.json", "{}");
    return output;
}

std::string Name(const Answer& answer)
{
    const char* key = answer.json.HasMember("command") ? "command" : "eventName";
    return answer.json.HasMember(key) && answer.json[key].IsString() ? answer.json[key].GetString() : std::string();
}

std::optional<Answer> ReceiveCommand(WsTestClient& client, const std::string& command, std::vector<std::string>* seen)
{
    for (int i = 0; i < MAX_SKIPPED; ++i) {
        auto answer = ReceiveObject(client);
        if (!answer.has_value()) {
            return std::nullopt;
        }
        const std::string received = Name(*answer);
        if (received.empty()) {
            continue;
        }
        if (seen != nullptr) {
            seen->push_back(received);
        }
        if (received == command) {
            return answer;
        }
    }
    return std::nullopt;
}

std::vector<Answer> ReceiveUntil(WsTestClient& client, const std::string& last)
{
    std::vector<Answer> answers;
    for (int i = 0; i < MAX_SKIPPED; ++i) {
        auto answer = ReceiveObject(client);
        if (!answer.has_value()) {
            return {};
        }
        const bool done = Name(*answer) == last;
        answers.push_back(std::move(*answer));
        if (done) {
            return answers;
        }
    }
    return {};
}

const Answer* FindEvent(const std::vector<Answer>& answers, const std::string& name)
{
    const auto found =
        std::find_if(answers.begin(), answers.end(), [&name](const Answer& answer) { return Name(answer) == name; });
    return found != answers.end() ? &*found : nullptr;
}

}  // namespace Vorn::Test

/*
 * Drives a backend process over one client connection and pairs its replies with requests. Every
 * request takes the next number of a shared counter, and an answer is recognised by carrying that
 * number. Messages that arrive while another one is awaited are put aside in `kept` and searched
 * first by the next wait, so answers and events can be asked for in a different order than they
 * came.
 */
#include "tests/support/SummarySession.h"

#include <sstream>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/ImportRoad.h"
#include "tests/support/WireMessages.h"

namespace Vorn::Test {

namespace {

constexpr int SWITCHING_PROTOCOLS = 101;

// The type checks come before GetInt, which must not be called on another type. Events never count
// as answers, even with a matching requestId.
bool IsAnswerTo(const NamedMessage& message, int id)
{
    if (message.isEvent || !message.json.IsObject()) {
        return false;
    }
    const auto requestId = message.json.FindMember("requestId");
    return requestId != message.json.MemberEnd() && requestId->value.IsInt() && requestId->value.GetInt() == id;
}

}  // namespace

SummarySession::SummarySession()
{
    // The connection is tried only when the server listens; 101 is the HTTP status that accepts a
    // WebSocket upgrade.
    ready = server.IsListening() && client.Connect(server.Port()) == SWITCHING_PROTOCOLS;
}

int SummarySession::Send(const std::string& module, const std::string& command, const std::string& params,
                         const std::string& projectName)
{
    // The number is used up even when sending fails. The result 0 then means that no answer will
    // come, and AskModule does not wait for one.
    const int id = ++requestId;
    return client.SendText(RequestJson(id, module, command, params, projectName)) ? id : 0;
}

// Returns the oldest kept match, or else reads on until one arrives. A message handed out is gone
// from the session, so a second wait for the same event needs a second event.
std::optional<NamedMessage> SummarySession::Take(const std::function<bool(const NamedMessage&)>& matches)
{
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (matches(*it)) {
            // Moved out first, because erase destroys the element.
            NamedMessage message = std::move(*it);
            kept.erase(it);
            return message;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_WAIT;
    // The deadline is checked between receives, so a steady flow of unwanted messages cannot keep
    // the loop going forever.
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<NamedMessage> message = ReceiveNamedMessage(client, ANSWER_WAIT);
        // A receive that yields nothing ends the wait at once, with an empty result.
        if (!message.has_value() || matches(*message)) {
            return message;
        }
        kept.push_back(std::move(*message));
    }
    return std::nullopt;
}

rapidjson::Document SummarySession::AnswerTo(int id)
{
    std::optional<NamedMessage> answer = Take([id](const NamedMessage& message) { return IsAnswerTo(message, id); });
    // Without an answer this is a default Document, which is JSON null. Callers must test IsObject
    // before they look up members.
    return answer.has_value() ? std::move(answer->json) : rapidjson::Document();
}

bool SummarySession::AwaitEvent(const std::string& name)
{
    return Take([&name](const NamedMessage& message) { return message.isEvent && message.name == name; })
        .has_value();
}

rapidjson::Document SummarySession::Ask(const std::string& command, const std::string& params,
                                        const std::string& projectName)
{
    return AskModule("summary", command, params, projectName);
}

rapidjson::Document SummarySession::AskModule(const std::string& module, const std::string& command,
                                              const std::string& params, const std::string& projectName)
{
    const int id = Send(module, command, params, projectName);
    return id == 0 ? rapidjson::Document() : AnswerTo(id);
}

bool SummarySession::RegisterCluster(const std::string& clusterPath, const std::filesystem::path& dbPath,
                                     Module::Timeline::DataType type)
{
    // Quote supplies the quotation marks and escapes the paths; the type travels as its enum
    // number.
    const std::string params = R"({"clusterPath":)" + Quote(clusterPath) + R"(,"dbPath":)" + Quote(dbPath.string()) +
                               R"(,"dataType":)" + std::to_string(static_cast<int>(type)) + "}";
    const auto answer = AskModule("test", "test/registerCluster", params);
    // An error answer without "result" gives false. GetBool needs a boolean, so a present "result"
    // must be one.
    return answer.IsObject() && answer.HasMember("result") && answer["result"].GetBool();
}

bool SummarySession::SetClusterBaseline(const std::string& clusterPath)
{
    const auto answer = AskModule("test", "test/setClusterBaseline", R"({"clusterPath":)" + Quote(clusterPath) + "}");
    return answer.IsObject() && answer.HasMember("result") && answer["result"].GetBool();
}

bool SummarySession::HeartCheck()
{
    const auto answer = AskModule("global", "heartCheck", "{}");
    return answer.IsObject() && answer.HasMember("result") && answer["result"].GetBool();
}

std::vector<NamedMessage> SummarySession::Import(const std::string& projectName, const std::filesystem::path& path,
                                                 const std::string& last, size_t count)
{
    const std::string params = ImportParams(projectName, path.string(), "1");
    if (!client.SendText(RequestJson(++requestId, "timeline", "import/action", params))) {
        return {};
    }
    // Reads straight from the client, past `kept`: messages put aside earlier are not in the
    // result, and those read here are not available to a later AnswerTo or AwaitEvent.
    return ReceiveMessagesUntil(client, last, count, ANSWER_WAIT, 4000);
}

std::vector<std::string> SummarySession::LogLines(const std::string& text)
{
    // Reads the log afresh on each call, so a later call also finds lines written in between.
    std::istringstream log(server.ReadLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        if (line.find(text) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// 0 stands for no error, but also for an error whose code is missing or not an integer. An answer
// with {"error":{"code":7}} gives 7.
int SummarySession::ErrorCode(const rapidjson::Value& answer)
{
    if (!answer.IsObject() || !answer.HasMember("error") || !answer["error"].IsObject()) {
        return 0;
    }
    const auto& error = answer["error"];
    return error.HasMember("code") && error["code"].IsInt() ? error["code"].GetInt() : 0;
}

std::string SummarySession::ErrorMessage(const rapidjson::Value& answer)
{
    if (!answer.IsObject() || !answer.HasMember("error") || !answer["error"].IsObject()) {
        return "";
    }
    const auto& error = answer["error"];
    return error.HasMember("message") && error["message"].IsString() ? error["message"].GetString() : "";
}

// The result includes the surrounding quotation marks: a"b becomes "a\"b", ready to be placed
// after a colon.
std::string SummarySession::Quote(const std::string& text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return buffer.GetString();
}

}  // namespace Vorn::Test

/*
 * Drives one server process through one WebSocket client: a request takes the next id, goes out as
 * JSON, and the reply and events are read back from the same connection. The constructors connect
 * and record the outcome in `ready`, which a test checks before sending. Import, AskModule and
 * HeartCheck turn a failed send into an empty vector, a null document or false. The free functions
 * at the end write a project database to import and pick values out of the messages that came
 * back.
 */
#include "tests/support/OperatorSession.h"

#include <functional>
#include <optional>
#include <sstream>
#include <utility>

#include "tests/support/ImportRoad.h"
#include "tests/support/WireMessages.h"

namespace Vorn::Test {

namespace {

// The HTTP status with which a server accepts a WebSocket upgrade; another status leaves the
// session not ready.
constexpr int SWITCHING_PROTOCOLS = 101;
constexpr size_t MESSAGE_LIMIT = 2000;

}  // namespace

OperatorSession::OperatorSession()
{
    // The && keeps the client from connecting to a port on which nothing listens.
    ready = server.IsListening() && client.Connect(server.Port()) == SWITCHING_PROTOCOLS;
}

OperatorSession::OperatorSession(const std::filesystem::path& workFolder, std::string program)
    : OperatorSession(workFolder, {}, std::move(program))
{
}

OperatorSession::OperatorSession(const std::filesystem::path& workFolder, std::vector<std::string> extraArgs,
                                 std::string program)
    : server(workFolder, std::move(extraArgs), std::move(program))
{
    ready = server.IsListening() && client.Connect(server.Port()) == SWITCHING_PROTOCOLS;
}

std::vector<NamedMessage> OperatorSession::Import(const std::string& projectName, const std::filesystem::path& path,
                                                  size_t operatorEvents, const std::string& action,
                                                  const std::string& openProject)
{
    if (!client.SendText(RequestJson(++requestId, "timeline", "import/action",
                                     ImportParams(projectName, path.string(), action), openProject))) {
        return {};
    }
    std::vector<NamedMessage> messages;
    bool ended = false;
    size_t events = 0;
    // The reply, the pages event and the operator events may come in any order, so the loop stops
    // only when both conditions hold. With `operatorEvents` 0, "allPagesSuccess" alone ends it.
    while (messages.size() < MESSAGE_LIMIT && !(ended && events >= operatorEvents)) {
        auto message = ReceiveNamedMessage(client, IMPORT_WAIT);
        if (!message.has_value()) {
            // A wait that runs out drops the messages gathered so far, so a caller never takes
            // half an import for a whole one.
            return {};
        }
        ended = ended || message->name == "allPagesSuccess";
        events += message->name == OPERATOR_COMPLETED ? 1 : 0;
        messages.push_back(std::move(*message));
    }
    // Reaching MESSAGE_LIMIT without both conditions also gives an empty result. The explicit move
    // matters: a local inside a conditional expression is copied otherwise.
    return ended && events >= operatorEvents ? std::move(messages) : std::vector<NamedMessage>{};
}

std::vector<NamedMessage> OperatorSession::AwaitOperatorEvents(size_t operatorEvents)
{
    return ReceiveMessagesUntil(client, OPERATOR_COMPLETED, operatorEvents, IMPORT_WAIT, MESSAGE_LIMIT);
}

rapidjson::Document OperatorSession::Ask(const std::string& command, const std::string& params,
                                         const std::string& projectName)
{
    return AskModule("operator", command, params, projectName);
}

rapidjson::Document OperatorSession::AskModule(const std::string& module, const std::string& command,
                                               const std::string& params, const std::string& projectName)
{
    if (!client.SendText(RequestJson(++requestId, module, command, params, projectName))) {
        return {};
    }
    std::optional<NamedMessage> answer = ReceiveCommand(client, command);
    // A rapidjson document can't be copied, so it is moved out of the message.
    return answer.has_value() ? std::move(answer->json) : rapidjson::Document();
}

bool OperatorSession::HeartCheck(std::vector<NamedMessage>* before)
{
    if (!client.SendText(HeartCheckJson(++requestId))) {
        return false;
    }
    auto messages = ReceiveMessagesUntil(client, "heartCheck", 1, IMPORT_WAIT, MESSAGE_LIMIT);
    // Taken before pop_back(), since an answer with nothing before it leaves the vector empty.
    const bool answered = !messages.empty();
    if (before != nullptr && answered) {
        messages.pop_back();
        *before = std::move(messages);
    }
    return answered;
}

std::vector<const NamedMessage*> OperatorSession::OperatorEvents(const std::vector<NamedMessage>& messages)
{
    // The pointers point into `messages`, so the caller keeps that vector alive and unchanged
    // while using them.
    std::vector<const NamedMessage*> events;
    for (const auto& message : messages) {
        if (message.isEvent && message.name == OPERATOR_COMPLETED) {
            events.push_back(&message);
        }
    }
    return events;
}

std::vector<std::string> OperatorSession::LogLines(const std::string& text)
{
    std::istringstream log(server.ReadLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        if (line.find(text) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::filesystem::path BuildProfilerProject(const std::filesystem::path& data, const std::string& project,
                                           const std::string& sql, const ProfilerDbBuilder::SchemaOptions& options)
{
    const std::filesystem::path path = data / project / "node/dravik_1.db";
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    // Runs after SampleRows() has inserted the HOST_INFO row it updates. It is joined straight to
    // `sql`, so a non-empty `sql` ends with its own semicolon.
    const std::string host = "UPDATE HOST_INFO SET hostUid = '" +
                             std::to_string(std::hash<std::string>()(project) % 100000) + "', hostName = 'host-" +
                             project + "';";
    ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows().Sql(sql + host).Build(path);
    return path;
}

std::string DeviceZeroRank(const std::vector<NamedMessage>& messages)
{
    for (const NamedMessage* event : OperatorSession::OperatorEvents(messages)) {
        const auto& ranks = event->json["body"]["rankList"];
        // An event that lists several ranks is passed over, even if device 0 is among them.
        if (ranks.Size() == 1 && std::string(ranks[0]["deviceId"].GetString()) == "0") {
            return event->json["body"]["rankId"].GetString();
        }
    }
    return "";
}

int ErrorCode(const rapidjson::Value& answer)
{
    // A null document, as Ask() gives when no answer came, also yields 0, so a test checks for an
    // answer separately.
    return answer.IsObject() && answer.HasMember("error") ? answer["error"]["code"].GetInt() : 0;
}

}  // namespace Vorn::Test

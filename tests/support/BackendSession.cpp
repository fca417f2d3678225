#include "tests/support/BackendSession.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/ImportRoad.h"
#include "tests/support/WireMessages.h"

namespace Vorn::Test {

namespace {

constexpr int SWITCHING_PROTOCOLS = 101;
constexpr const char* IMPORT_END = "allPagesSuccess";

}  // namespace

BackendSession::BackendSession(std::vector<std::string> extraArgs, std::string program)
    : server(std::move(extraArgs), 0, std::move(program))
{
    ready = server.IsListening() && client.Connect(server.Port()) == SWITCHING_PROTOCOLS;
}

std::vector<NamedMessage> BackendSession::Import(const std::string& projectName, const std::filesystem::path& path)
{
    const std::string params = ImportParams(projectName, path.string(), "1");
    if (!client.SendText(RequestJson(++requestId, "timeline", "import/action", params))) {
        return {};
    }
    return ReceiveMessagesUntil(client, IMPORT_END, 1, IMPORT_WAIT);
}

std::vector<std::string> BackendSession::Cards(const std::vector<NamedMessage>& messages)
{
    std::vector<std::string> cards;
    for (const NamedMessage& message : messages) {
        if (message.name == "parse/success") {
            cards.emplace_back(message.json["body"]["unit"]["metadata"]["cardId"].GetString());
        }
    }
    std::sort(cards.begin(), cards.end());
    return cards;
}

rapidjson::Document BackendSession::Ask(const std::string& command, const std::string& params,
                                        const std::string& fileId)
{
    return AskModule("timeline", command, params, fileId);
}

rapidjson::Document BackendSession::AskModule(const std::string& moduleName, const std::string& command,
                                              const std::string& params, const std::string& fileId)
{
    const std::string request = fileId.empty()
                                    ? RequestJson(++requestId, moduleName, command, params)
                                    : RequestJsonForFile(++requestId, moduleName, command, params, fileId);
    return SendAndAwait(request, command);
}

bool BackendSession::Send(const std::string& text)
{
    return client.SendText(text);
}

rapidjson::Document BackendSession::SendAndAwait(const std::string& text, const std::string& name,
                                                 std::vector<std::string>* seen)
{
    if (!Send(text)) {
        return {};
    }
    std::optional<NamedMessage> answer = ReceiveCommand(client, name, seen);
    return answer.has_value() ? std::move(answer->json) : rapidjson::Document();
}

bool BackendSession::HeartCheck()
{
    const auto answer = SendAndAwait(HeartCheckJson(++requestId), "heartCheck");
    return answer.IsObject() && answer.HasMember("result") && answer["result"].IsBool() && answer["result"].GetBool();
}

std::vector<NamedMessage> BackendSession::SendUntil(const std::string& moduleName, const std::string& command,
                                                    const std::string& params, const std::string& last,
                                                    const std::string& projectName)
{
    if (!client.SendText(RequestJson(++requestId, moduleName, command, params, projectName))) {
        return {};
    }
    return ReceiveMessagesUntil(client, last, 1, IMPORT_WAIT);
}

std::vector<std::string> BackendSession::ErrorLines()
{
    std::istringstream log(server.ReadLog());
    std::vector<std::string> errors;
    for (std::string line; std::getline(log, line);) {
        if (line.find("[ERROR]") != std::string::npos) {
            errors.push_back(line);
        }
    }
    return errors;
}

std::string BackendSession::Text(const rapidjson::Value& answer)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    answer.Accept(writer);
    return buffer.GetString();
}

}  // namespace Vorn::Test

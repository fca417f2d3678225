/*
 * Drives one backend process through one WebSocket client: requests go out, and messages are read
 * back until one with the wanted name arrives. The requests built here take their ids from one
 * counter, raised before each use. Everything comes over the same connection in order of arrival,
 * so a method that waits consumes the messages it passes, and a later call does not see them
 * again. A failed send or a missing answer shows as an empty vector or a null document.
 */
#include "tests/support/BackendSession.h"

#include <algorithm>
#include <iterator>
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
constexpr const char* IMPORT_COMMAND = "import/action";
constexpr const char* IMPORT_END = "allPagesSuccess";
// Bounds how many messages Import passes over while looking for its reply, so that a steady stream
// of other events cannot keep it looping.
constexpr size_t MAX_EARLIER_EVENTS = 400;
constexpr const char* CLUSTER_END = "parse/clusterStep2Completed";

// Appends every message up to and including the one named `last`; false when it does not come.
bool AppendUntil(WsTestClient& client, const std::string& last, std::vector<NamedMessage>& messages)
{
    std::vector<NamedMessage> rest = ReceiveMessagesUntil(client, last, 1, BackendSession::IMPORT_WAIT);
    // The messages are moved because each holds a RapidJSON document, which has no copy
    // constructor.
    std::move(rest.begin(), rest.end(), std::back_inserter(messages));
    return !rest.empty();
}

}  // namespace

BackendSession::BackendSession(std::vector<std::string> extraArgs, std::string program)
    : server(std::move(extraArgs), 0, std::move(program))
{
    // The order matters: the client connects only once the server listens. A status other than 101
    // means the upgrade to WebSocket did not happen, and the session stays not ready.
    ready = server.IsListening() && client.Connect(server.Port()) == SWITCHING_PROTOCOLS;
}

BackendSession::BackendSession(const std::filesystem::path& workFolder, std::vector<std::string> extraArgs)
    : server(workFolder, std::move(extraArgs))
{
    ready = server.IsListening() && client.Connect(server.Port()) == SWITCHING_PROTOCOLS;
}

std::vector<NamedMessage> BackendSession::Import(const std::string& projectName, const std::filesystem::path& path)
{
    const std::string params = ImportParams(projectName, path.string(), "1");
    if (!client.SendText(RequestJson(++requestId, "timeline", "import/action", params))) {
        return {};
    }
    // Events an earlier import sent late (its ranks' last units) are no part of this one: every
    // event of this import follows its reply.
    std::vector<NamedMessage> messages;
    // Each message read here that is not the reply is dropped. The wait applies to each message
    // anew, so the whole search may take longer than IMPORT_WAIT.
    for (size_t skipped = 0; messages.empty() && skipped < MAX_EARLIER_EVENTS; ++skipped) {
        std::optional<NamedMessage> message = ReceiveNamedMessage(client, IMPORT_WAIT);
        if (!message.has_value()) {
            return {};
        }
        if (!message->isEvent && message->name == IMPORT_COMMAND) {
            messages.push_back(std::move(*message));
        }
    }
    if (messages.empty() || !AppendUntil(client, IMPORT_END, messages)) {
        return {};
    }
    return messages;
}

std::vector<NamedMessage> BackendSession::ImportCluster(const std::string& projectName,
                                                        const std::filesystem::path& path)
{
    std::vector<NamedMessage> messages = Import(projectName, path);
    const auto isClusterEnd = [](const NamedMessage& message) { return message.name == CLUSTER_END; };
    // The cluster event may already have come before "allPagesSuccess" and so be among the
    // collected messages. Waiting for it again would then run into the time limit and turn a good
    // import into an empty result.
    if (messages.empty() || std::any_of(messages.begin(), messages.end(), isClusterEnd)) {
        return messages;
    }
    if (!AppendUntil(client, CLUSTER_END, messages)) {
        return {};
    }
    return messages;
}

std::vector<std::string> BackendSession::Cards(const std::vector<NamedMessage>& messages)
{
    std::vector<std::string> cards;
    for (const NamedMessage& message : messages) {
        // Only this event is read for a card id; the path below must exist in it and end in a
        // string, as RapidJSON asserts on both.
        if (message.name == "parse/success") {
            cards.emplace_back(message.json["body"]["unit"]["metadata"]["cardId"].GetString());
        }
    }
    // The ids sort as texts, so "10" comes before "2"; duplicates stay.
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
    // Both branches are temporaries, so the document is moved out and never copied.
    return answer.has_value() ? std::move(answer->json) : rapidjson::Document();
}

bool BackendSession::HeartCheck()
{
    const auto answer = SendAndAwait(HeartCheckJson(++requestId), "heartCheck");
    // The object test comes first because a missing answer is a null document, on which HasMember
    // may not be called.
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
        // Works line by line: of an entry that spans several lines, only those carrying the tag
        // are returned.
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

/*
 * Builds rank folders of CSV and trace files and drives a real server process over one WebSocket
 * connection. Requests carry a rising id, but replies are picked out of the incoming stream by
 * command name, so the session is meant for one request at a time. Import has to succeed before
 * memory commands can use the rank ids it returns. The free functions at the end read answers and
 * build parameters.
 */
#include "tests/support/MemoryViewSession.h"

#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/ImportRoad.h"
#include "tests/support/WireMessages.h"

namespace Vorn::Test {

namespace {

namespace fs = std::filesystem;

constexpr int SWITCHING_PROTOCOLS = 101;
// Upper bound on the messages read in one wait, so a server that keeps sending unrelated messages
// cannot hold a test forever.
constexpr size_t MESSAGE_LIMIT = 4000;
constexpr const char* MEMORY_COMPLETED = "parse/memoryCompleted";

void WriteCsv(const fs::path& file, const char* header, const std::vector<std::string>& lines)
{
    std::ofstream out(file, std::ios::trunc);
    out << header << "\n";
    for (const auto& line : lines) {
        out << line << "\n";
    }
}

}  // namespace

fs::path WriteMemoryRank(const fs::path& folder, const MemoryRankFiles& files)
{
    fs::create_directories(folder);
    // The stream is a temporary, so the trace is flushed and closed at the end of this statement.
    // The default slices cover 10 to 15 and 20 to 25 us.
    std::ofstream(folder / "trace_view.json", std::ios::trunc)
        << (files.trace.empty() ? TraceOf({{"first", 10, 5}, {"second", 20, 5}}) : files.trace);
    WriteCsv(folder / "memory_record.csv", MEMORY_RECORD_CSV_HEADER, files.records);
    // An unset list and an empty one differ: unset writes no file, empty writes a file with just
    // the header. A file left in the folder by an earlier call is not removed.
    if (files.operators) {
        WriteCsv(folder / "operator_memory.csv", MEMORY_OPERATOR_HEADER, *files.operators);
    }
    if (files.staticOperators) {
        WriteCsv(folder / "static_op_mem.csv", STATIC_OPERATOR_HEADER, *files.staticOperators);
    }
    if (files.modules) {
        WriteCsv(folder / "npu_module_mem.csv", MODULE_MEMORY_HEADER, *files.modules);
    }
    return folder;
}

std::string TraceOf(const std::vector<TraceSlice>& slices, const std::string& processLabel)
{
    std::ostringstream text;
    // The process name event is always written first, so everything after it can start with a
    // comma and an empty slice list still gives valid JSON.
    text << R"({"traceEvents":[{"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"host"}})";
    if (!processLabel.empty()) {
        text << R"(,{"ph":"M","name":"process_labels","pid":1,"tid":0,"args":{"labels":")" << processLabel
             << R"("}})";
    }
    for (const auto& slice : slices) {
        text << R"(,{"ph":"X","name":")" << slice.name << R"(","pid":1,"tid":2,"ts":)" << slice.ts << R"(,"dur":)"
             << slice.dur << "}";
    }
    text << "]}";
    return text.str();
}

// `server` is declared before `client`, so the client is destroyed first, while the server object
// still exists.
MemoryViewSession::MemoryViewSession(std::string program, std::vector<std::string> extraArgs)
    : server(std::move(extraArgs), 0, std::move(program))
{
    // The connection is tried only when the server listens. The constructor does not throw for a
    // failure here; tests check IsReady().
    ready = server.IsListening() && client.Connect(server.Port()) == SWITCHING_PROTOCOLS;
}

std::vector<std::string> MemoryViewSession::Import(const std::string& projectName, const fs::path& path,
                                                   size_t ranks, std::vector<NamedMessage>* messages,
                                                   const std::string& openProject)
{
    if (!client.SendText(RequestJson(++requestId, "timeline", "import/action",
                                     ImportParams(projectName, path.string(), "1"), openProject))) {
        return {};
    }
    std::vector<std::string> rankIds;
    bool ended = false;
    // Both conditions are needed because the events may come in either order: with two ranks, an
    // "allPagesSuccess" after the first completed rank keeps the loop reading until the second
    // one. Each read gets the full IMPORT_WAIT, so this is a limit on silence and not on the whole
    // import.
    for (size_t read = 0; read < MESSAGE_LIMIT && !(ended && rankIds.size() >= ranks); ++read) {
        auto message = ReceiveNamedMessage(client, IMPORT_WAIT);
        if (!message.has_value()) {
            // The messages read so far stay in `messages`, which helps to tell why an import
            // stalled.
            return {};
        }
        ended = ended || message->name == "allPagesSuccess";
        if (message->isEvent && message->name == MEMORY_COMPLETED) {
            // The rank id must be copied out before the message is moved into `messages` below.
            rankIds.emplace_back(message->json["body"]["memoryResult"][0]["rankInfo"]["rankId"].GetString());
        }
        if (messages != nullptr) {
            messages->push_back(std::move(*message));
        }
    }
    // Checked again because the loop also ends at MESSAGE_LIMIT; a partial list of ranks is never
    // returned.
    return ended && rankIds.size() >= ranks ? rankIds : std::vector<std::string>{};
}

rapidjson::Document MemoryViewSession::Ask(const std::string& command, const std::string& params,
                                           const std::string& projectName)
{
    return AskModule("memory", command, params, projectName);
}

rapidjson::Document MemoryViewSession::AskModule(const std::string& module, const std::string& command,
                                                 const std::string& params, const std::string& projectName)
{
    if (!client.SendText(RequestJson(++requestId, module, command, params, projectName))) {
        return {};
    }
    return AwaitAnswer(command);
}

// Matches by command name and not by request id: an unread answer to an earlier request of the
// same command would be returned first. Messages skipped on the way are dropped, so events a test
// needs must be collected before, with Import or HeartCheck.
rapidjson::Document MemoryViewSession::AwaitAnswer(const std::string& command)
{
    // A comparison of large ranks may take a while: wait as long as for an import.
    for (size_t read = 0; read < MESSAGE_LIMIT; ++read) {
        auto message = ReceiveNamedMessage(client, IMPORT_WAIT);
        if (!message.has_value()) {
            break;
        }
        if (!message->isEvent && message->name == command) {
            return std::move(message->json);
        }
    }
    return rapidjson::Document();
}

bool MemoryViewSession::HeartCheck(std::vector<NamedMessage>* before)
{
    if (!client.SendText(HeartCheckJson(++requestId))) {
        return false;
    }
    auto messages = ReceiveMessagesUntil(client, "heartCheck", 1, IMPORT_WAIT, MESSAGE_LIMIT);
    const bool answered = !messages.empty();
    if (before != nullptr && answered) {
        // The last message is the heartCheck answer itself, which does not belong to `before`.
        // Without an answer `before` keeps its old content.
        messages.pop_back();
        *before = std::move(messages);
    }
    return answered;
}

bool MemoryViewSession::SetBaseline(const std::string& baselineProject, const fs::path& path,
                                    const std::string& project)
{
    // The project name and path are put into the JSON as they are, so they must not need escaping.
    const auto reply = AskModule("global", "global/setBaseline",
                                 R"({"projectName":")" + baselineProject + R"(","filePath":")" + path.string() +
                                     R"("})",
                                 project);
    // A timed-out request gives a null document, so the type is tested before any member is read.
    if (!reply.IsObject() || !reply["result"].GetBool()) {
        return false;
    }
    // The baseline's memory import sends no event of its own: poll its type until it answers.
    const std::string baselineRank = reply["body"]["rankId"].GetString();
    const auto deadline = std::chrono::steady_clock::now() + IMPORT_WAIT;
    // The deadline is checked between polls; an Ask already under way can run past it by its own
    // wait.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto type = Ask("Memory/view/type", RankParams(baselineRank));
        if (type.IsObject() && type["result"].GetBool()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<std::string> MemoryViewSession::LogLines(const std::string& text)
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

// A null document from a timeout gives 0 too, so 0 alone does not prove that the command
// succeeded.
int MemoryErrorCode(const rapidjson::Value& answer)
{
    return answer.IsObject() && answer.HasMember("error") ? answer["error"]["code"].GetInt() : 0;
}

std::string MemoryErrorText(const rapidjson::Value& answer)
{
    return answer.IsObject() && answer.HasMember("error") ? answer["error"]["message"].GetString() : "";
}

std::string JsonText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

std::string RankParams(const std::string& rankId, const std::string& more)
{
    // The comma is added only with `more`: rank r1 alone gives {"rankId":"r1"}, and with
    // "type":"x" it gives {"rankId":"r1","type":"x"}.
    return R"({"rankId":")" + rankId + "\"" + (more.empty() ? "" : "," + more) + "}";
}

}  // namespace Vorn::Test

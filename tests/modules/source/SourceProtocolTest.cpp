// The source module's command table, its request readers and the JSON of its source and API
// responses.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/source/SourceModule.h"
#include "modules/source/handler/SourceDetailsHandlers.h"
#include "modules/source/SourceProtocol.h"
#include "protocol/SourceMessages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ValidJson.h"

using namespace Vorn;
using namespace Vorn::Protocol;
using Vorn::Test::MessageJson;

namespace {

// Makes the two inherited tables public, so that a test can go through the registered names and
// call a single writer directly, without the dispatch around it.
class ExposedProtocol : public SourceProtocol {
public:
    using ProtocolUtil::requestParsers;
    using ProtocolUtil::responseWriters;
};

// Takes the same way as a real message: the JSON text is parsed, the command picks the reader, and
// the reader fills its request. Register has to come first, because it fills the table that
// FromJson searches.
std::unique_ptr<Request> Read(const std::string& command, const std::string& params, std::string& error)
{
    SourceProtocol protocol;
    protocol.Register();
    return protocol.FromJson(Vorn::Test::ParseValidJson(MessageJson(3, "source", command, params)), error);
}

// Checks the class of the request as well as giving access to it. On a mismatch the failure is
// recorded and an empty T is returned, so the caller's remaining checks run instead of following a
// null pointer. Some cases below call it for the class check alone. The reference is valid only
// while the request lives.
template <typename T>
const T& As(const std::unique_ptr<Request>& request)
{
    const auto* typed = dynamic_cast<const T*>(request.get());
    EXPECT_NE(typed, nullptr);
    static const T empty;
    return typed != nullptr ? *typed : empty;
}

TEST(SourceProtocol, EveryCommandHasOneReaderAndTheViewsTheirWriters)
{
    ExposedProtocol protocol;
    protocol.Register();
    // Registering a second time must change nothing: the counts below stay at 13 and do not become
    // 26. The module's handlers are held to the same rule further down.
    protocol.Register();
    EXPECT_EQ(protocol.RequestReaderCount(), 13u);
    EXPECT_EQ(protocol.ResponseWriterCount(), 13u);
    EXPECT_EQ(protocol.EventWriterCount(), 0u);
    std::vector<std::string> commands;
    for (const auto& entry : protocol.requestParsers) {
        commands.push_back(entry.first);
    }
    // The names are compared in alphabetical order, so the table has to be iterated in key order.
    // A new command needs its place in this list as well as the higher counts.
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "source/api/instructions", "source/api/instructions/dynamic", "source/api/line",
                            "source/api/line/dynamic", "source/cache/cachelineRecords", "source/code/file",
                            "source/details/baseInfo", "source/details/computeworkload",
                            "source/details/interCoreLoadAnalysis", "source/details/memoryGraph",
                            "source/details/memoryTable", "source/details/roofline",
                            "source/queryTopWarpStallReason"}));

    Module::SourceModule module;
    module.RegisterHandlers();
    module.RegisterHandlers();
    EXPECT_EQ(module.requestHandlerMap.size(), 13u);
    for (const auto& [command, handler] : module.requestHandlerMap) {
        // Only the cache-line reader runs on the framework's pool; its default module name is
        // the module's once filed.
        const bool cacheLines = command == "source/cache/cachelineRecords";
        // Exactly one command may be asynchronous. Changing this for another handler fails here,
        // with its command in the message.
        EXPECT_EQ(handler->IsAsync(), cacheLines) << command;
        EXPECT_EQ(handler->moduleName, "source") << command;
        EXPECT_EQ(handler->command, command);
    }
    EXPECT_EQ(Module::Source::QueryCachelineRecordHandler().moduleName, "unknown");
}

TEST(SourceProtocol, ReadersTakeTextsAndFlagsOfTheirKindOnly)
{
    struct Case {
        std::string command;
        std::string params;  // "" for no "params" at all
        std::function<void(const std::unique_ptr<Request>&)> check;
    };
    // A member of the wrong JSON kind is treated as absent, not converted and not refused: the
    // number 3 gives an empty blockId, and 1 or "true" leaves isCompared false. Unknown members
    // are ignored, and missing params or an array in their place leave the defaults. In each case
    // a request is still made.
    const std::vector<Case> cases = {
        {"source/details/memoryTable", R"({"blockId":"3","isCompared":true,"other":1})",
         [](const auto& r) {
             EXPECT_EQ(As<DetailsMemoryTableRequest>(r).blockId, "3");
             EXPECT_TRUE(As<DetailsMemoryTableRequest>(r).isCompared);
         }},
        {"source/details/memoryGraph", R"({"blockId":3,"isCompared":1})",
         [](const auto& r) {
             EXPECT_EQ(As<DetailsMemoryGraphRequest>(r).blockId, "");
             EXPECT_FALSE(As<DetailsMemoryGraphRequest>(r).isCompared);
         }},
        {"source/details/baseInfo", R"({"isCompared":"true"})",
         [](const auto& r) { EXPECT_FALSE(As<SourceDetailBaseInfoRequest>(r).isCompared); }},
        {"source/api/line", R"({"coreName":"c\u0000d","sourceName":"a.cpp"})",
         [](const auto& r) {
             EXPECT_EQ(As<SourceApiLineRequest>(r).coreName, "c") << "cut at the NUL";
             EXPECT_EQ(As<SourceApiLineRequest>(r).sourceName, "a.cpp");
         }},
        {"source/api/line/dynamic", "", [](const auto& r) { EXPECT_EQ(As<SourceApiLineDynamicRequest>(r).coreName, ""); }},
        {"source/code/file", R"(["sourceName"])", [](const auto& r) { EXPECT_EQ(As<SourceCodeFileRequest>(r).sourceName, ""); }},
        {"source/api/instructions/dynamic", R"({"coreName":""})",
         [](const auto& r) { EXPECT_EQ(As<SourceApiInstrDynamicRequest>(r).coreName, ""); }},
        {"source/queryTopWarpStallReason", R"({"isCompared":false})",
         [](const auto& r) { EXPECT_FALSE(As<SourceTopWarpStallReasonRequest>(r).isCompared); }},
        {"source/cache/cachelineRecords", R"({"anything":[1]})",
         [](const auto& r) {
             // Compares the exact class, because a dynamic_cast to the base would also accept any
             // derived request.
             EXPECT_EQ(typeid(*r), typeid(Request)) << "a plain request";
         }},
        {"source/details/roofline", R"({"x":1})", [](const auto& r) { As<DetailsRooflineRequest>(r); }},
        {"source/api/instructions", R"({"x":1})", [](const auto& r) { As<SourceApiInstrRequest>(r); }},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto request = Read(c.command, c.params, error);
        // Must stop the test when there is no request, since the next line and some of the checks
        // dereference it.
        ASSERT_NE(request, nullptr) << c.command << ": " << error;
        EXPECT_EQ(request->command, c.command);
        c.check(request);
    }
    std::string error;
    // A message with nothing but a command lacks the rest of the base info, so the reader returns
    // null and gives the reason in error. This is the opposite of wrong params, which are
    // tolerated.
    EXPECT_EQ(SourceApiLineRequest::FromJson(Vorn::Test::ParseValidJson(R"({"command":"source/api/line"})"), error),
              nullptr);
    EXPECT_EQ(error, "Failed to set request base info, command is: source/api/line");
}

// Cuts the body out of the written response. The 7 is the length of the "body": key, and the 8
// also takes off the closing brace of the whole document, so the body has to be its last member.
// For {"id":1,"body":{}} the key is at 8 and the size is 18, which leaves 18 - 8 - 8 = 2
// characters, the {}. Without a body the full text is returned, so a failed comparison shows what
// was written.
std::string Body(const JsonResponse& response)
{
    const std::string text = Vorn::Test::TextOf(response.ToJson());
    const size_t body = text.find(R"("body":)");
    return body == std::string::npos ? text : text.substr(body + 7, text.size() - body - 8);
}

TEST(SourceProtocol, SourceAndApiResponsesWriteTheirMembersInOrder)
{
    SourceCodeFileResponse code;
    EXPECT_EQ(Body(code), R"({"fileContent":""})");

    SourceApiInstrResponse raw;
    // The instruction block is sent as one JSON string with its quotes escaped, not as a nested
    // object, so the receiver has to parse it a second time.
    raw.instructions = R"({"Cores":["c"]})";
    EXPECT_EQ(Body(raw), R"({"instructions":"{\"Cores\":[\"c\"]}"})");

    SourceApiLineResponse lines;
    EXPECT_EQ(Body(lines), R"({"lines":[]})");
    // The record takes cycles before the executed count, but the JSON writes them the other way
    // round: 1.5 is the "Cycle" and 4 the "Instruction Executed".
    lines.lines = {{-1, 1.5F, 4, {{"0x1", "0x8"}}}};
    EXPECT_EQ(Body(lines), R"({"lines":[{"Line":-1,"Instruction Executed":4,"Cycle":1.5,"Address Range":[["0x1","0x8"]]}]})");

    SourceApiLineDynamicResponse dynamicLines;
    // The fixed form of this response has keys of its own: "Lines", "Instructions Executed" and
    // "Cycles", where the plain line response writes "lines", "Instruction Executed" and "Cycle".
    dynamicLines.lines = {{2, 0.5F, 3, {}}};
    SourceDynamicLineRecord line;
    line.textColumns = {{"Pipe", "VEC"}};
    line.intColumns = {{"Line", 7}};
    line.floatColumns = {{"Cycles", 2.5F}};
    line.columnDetails = {{"Stall", {12.5F, {{"mem", 3}}}}};
    line.addressRange = {{"a", "b"}};
    dynamicLines.dynamicLines = {line};
    EXPECT_EQ(Body(dynamicLines), R"({"Lines":[{"Line":2,"Instructions Executed":3,"Cycles":0.5,"Address Range":[]}]})")
        << "no declared columns: the fixed form, whatever the typed lines hold";
    // Declared column types alone switch to the typed form; the fixed line with number 2 is then
    // no longer written. Columns come out grouped as texts, integers, floats, address range and
    // details, whatever the order of the declaration, while the types themselves are listed by
    // name.
    dynamicLines.filesDtype = {{"Pipe", 3}, {"Cycles", 2}, {"Line", 1}, {"Stall", 100}};
    EXPECT_EQ(Body(dynamicLines),
              R"({"Lines":[{"Pipe":"VEC","Line":7,"Cycles":2.5,"Address Range":[["a","b"]],)"
              R"("Stall":{"Percent":12.5,"Details":{"mem":3}}}],)"
              R"("Files Dtype":{"Lines":{"Cycles":2,"Line":1,"Pipe":3,"Stall":100}}})");
    // With no typed lines left, the typed form still applies and gives an empty list. It does not
    // fall back to the fixed line that is still set.
    dynamicLines.dynamicLines.clear();
    EXPECT_EQ(Body(dynamicLines), R"({"Lines":[],"Files Dtype":{"Lines":{"Cycles":2,"Line":1,"Pipe":3,"Stall":100}}})");

    SourceApiInstrDynamicResponse instructions;
    // Set before the fixed form is written, yet missing from its JSON: the core is sent only with
    // declared column types.
    instructions.core = "c0";
    // The last two numbers are the theoretical stall cycles, 4, and then the real ones, 5; the
    // JSON writes the real ones first.
    instructions.instructions = {{"0x1", "add", 3, 1, "VEC", "a:1", 4, 5}};
    EXPECT_EQ(Body(instructions),
              R"({"Instructions":[{"Source":"a:1","Address":"0x1","Zorbel Inner Code":"add","Cycles":3,)"
              R"("Instructions Executed":1,"Pipe":"VEC","RealStallCycles":5,"TheoreticalStallCycles":4}]})");
    SourceDynamicInstrRecord instruction;
    // The register table is already JSON text, but it goes out as a quoted string. A detail column
    // without any entries still gets both "Percent" and "Details".
    instruction.textColumns = {{"GPR Status", "[]"}};
    instruction.columnDetails = {{"S", {0.0F, {}}}};
    instructions.dynamicInstructions = {instruction};
    instructions.instructionsDtype = {{"GPR Status", 5}, {"S", 100}};
    EXPECT_EQ(Body(instructions), R"({"Instructions":[{"GPR Status":"[]","S":{"Percent":0.0,"Details":{}}}],)"
                                  R"("Instructions Dtype":{"Instructions":{"GPR Status":5,"S":100}},"Core":"c0"})");
}

TEST(SourceProtocol, AResponseOfAnotherClassGivesNoDocument)
{
    ExposedProtocol protocol;
    protocol.Register();
    SourceCodeFileResponse wrong;
    wrong.command = "source/api/line";
    Vorn::Test::LogCapture log;
    std::string error;
    // The right command name is not enough: a plain Response has no JSON form of its own, so the
    // writer logs that and returns an empty optional instead of a document or an exception.
    EXPECT_FALSE(protocol.responseWriters.at("source/api/line")(Response("source/api/line")).has_value());
    EXPECT_TRUE(log.Contains("does not write itself"));
}

}  // namespace

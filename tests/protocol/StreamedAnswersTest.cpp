// Large answers written straight into their text: byte for byte what the document road gives,
// on texts that need escapes, non-ASCII names, empty lists and edge numbers; a value that
// cannot be JSON refuses the whole answer, as the document road does; a kept body written in
// pieces is the text of one, also once mended for the wire.

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "modules/rl/RLProtocol.h"
#include "protocol/JsonStream.h"
#include "protocol/KeptBodyPieces.h"
#include "protocol/LodrinMessages.h"
#include "protocol/MessageText.h"
#include "protocol/RlMessages.h"
#include "protocol/SnapshotMessages.h"
#include "protocol/SourceMessages.h"
#include "protocol/TritonMessages.h"
#include "tests/support/ProtocolTestSupport.h"

using namespace Vorn::Protocol;
using Vorn::Test::TextOf;

namespace {

// One text with each kind of trouble for a JSON writer: a quote and a backslash, tab and newline
// with their short escapes, a control byte that needs the six-character form, then two three-byte
// and one four-byte UTF-8 sequences. All of it is well-formed UTF-8, so a difference between the
// two roads comes from escaping and not from mending bad bytes.
const std::string AWKWARD = "quote\" back\\slash\ttab\nline \x01 ctl, \xe5\xbe\xae\xe8\xbd\xaf \xf0\x9f\x94\xa5 end";

// The streamed text of a response, checked equal to its document's text.
template <typename Response>
void ExpectSameText(const Response& response)
{
    // ASSERT_TRUE leaves just this helper when the streamed road refuses; the calling test goes on
    // with its next answer. The comparison is on raw bytes, so a different member order or number
    // format fails it even where the JSON would mean the same.
    std::string streamed;
    ASSERT_TRUE(response.WriteText(streamed));
    EXPECT_EQ(streamed, TextOf(response.ToJson()));
}

template <typename Response>
Response Failed()
{
    // Starts from the same kind of answer the passing cases use and turns it into a failure, with
    // the error text in need of escapes too. The payload stays unset, so what is compared is the
    // frame and the error.
    auto response = Vorn::Test::Answered<Response>(9, "source");
    response.result = false;
    response.error = ErrorMessage{3101, AWKWARD};
    return response;
}

SourceDynamicInstrRecord DynamicRecord(int32_t seed)
{
    // The seed varies the address, the cycles and the ratio, so that neighbouring records differ:
    // seed 3 gives "0x3", 3 and about 0.3. The remaining columns are the same in each record.
    SourceDynamicInstrRecord record;
    // AWKWARD stands here as a column name and as a value, because names and values both have to
    // be escaped. Its value is empty, which must still be written as a string.
    record.textColumns = {{"Address", "0x" + std::to_string(seed)}, {AWKWARD, ""}, {"Source", AWKWARD}};
    record.intColumns = {{"Cycles", seed}, {"Min", std::numeric_limits<int32_t>::min()},
                         {"Max", std::numeric_limits<int32_t>::max()}};
    // Floats at the edges of their formatting: 1e-38 lies below the smallest normal float, 3.4e38
    // just under the largest, and negative zero must keep its sign in both texts.
    record.floatColumns = {{"Ratio", 0.1F * static_cast<float>(seed)}, {"Tiny", 1e-38F}, {"Huge", 3.4e38F},
                           {"Negative zero", -0.0F}};
    // One column with nested detail entries and one whose detail list is empty, so the inner list
    // is compared in both states.
    record.columnDetails = {{"Stall", {12.5F, {{"wait \"sync\"", 3}, {AWKWARD, -1}}}}, {"Empty", {0.0F, {}}}};
    return record;
}

// The view's body as the service keeps it: its pieces put in the wire's UTF-8.
std::shared_ptr<const WireText> KeptBodyOf(const RLPipelineResponse& fields)
{
    // The body is written twice, in pieces and whole, and the pieces must join to the whole before
    // they are used. The checks are EXPECT and not ASSERT because an ASSERT returns without a
    // value, which a function returning a pointer cannot do.
    std::vector<std::string> pieces;
    EXPECT_TRUE(fields.WriteBodyPieces(pieces));
    std::string body;
    EXPECT_TRUE(fields.WriteBody(body));
    std::string joined;
    for (const auto& piece : pieces) {
        joined += piece;
    }
    EXPECT_EQ(joined, body);
    // The pieces are moved out here, so the comparison with the whole body has to come before this
    // line.
    return std::make_shared<const WireText>(std::move(pieces));
}

// What the session sends of a response: its message with its own parts put in the wire's UTF-8.
std::string WireTextOf(const SharedMessageResponse& response)
{
    // Unlike WriteText, which gives one string, WriteMessage fills a message made of parts. The
    // parts are put in UTF-8 first and joined afterwards, so a caller comparing with the
    // conversion of the whole text also checks that the cuts between parts change nothing.
    MessageText message;
    EXPECT_TRUE(response.WriteMessage(message));
    message.ToWireUtf8();
    return message.Joined();
}

}  // namespace

TEST(StreamedAnswers, SourceViewsWriteTheirDocumentsText)
{
    // Answer with declared column types and records to match. The third record is empty, so it has
    // no value for any of the declared columns, and both roads must treat that gap alike.
    SourceApiInstrDynamicResponse typed = Vorn::Test::Answered<SourceApiInstrDynamicResponse>(7, "source");
    typed.core = AWKWARD;
    typed.instructionsDtype = {{"Address", 1}, {AWKWARD, 2}, {"Cycles", 0}};
    typed.dynamicInstructions = {DynamicRecord(1), DynamicRecord(2), SourceDynamicInstrRecord{}};
    ExpectSameText(typed);

    // The same response type filled through its fixed list instead, with the column types left
    // empty. The second element is default-made, so zeros and empty strings are compared as well.
    SourceApiInstrDynamicResponse fixed = Vorn::Test::Answered<SourceApiInstrDynamicResponse>(7, "source");
    fixed.instructions = {{"0x10", AWKWARD, -5, 0, "VECTOR", "main.cpp:3", std::numeric_limits<int32_t>::max(), 1},
                          {}};
    ExpectSameText(fixed);

    SourceApiLineDynamicResponse lines = Vorn::Test::Answered<SourceApiLineDynamicResponse>(7, "source");
    lines.filesDtype = {{"Line", 0}};
    SourceDynamicLineRecord line;
    // The cast to the base reference assigns just the part of the line record that it shares with
    // an instruction record. The address ranges belong to the derived type and are filled
    // separately on the next line.
    static_cast<SourceDynamicInstrRecord&>(line) = DynamicRecord(3);
    line.addressRange = {{"0x1", "0x8"}, {AWKWARD, ""}};
    lines.dynamicLines = {line, SourceDynamicLineRecord{}};
    ExpectSameText(lines);

    // The fixed form of the line answer: one line with an address range and one without, whose
    // range list must still come out as the document has it.
    SourceApiLineDynamicResponse fixedLines = Vorn::Test::Answered<SourceApiLineDynamicResponse>(7, "source");
    fixedLines.lines = {{3, 1.5F, 4, {{"0x1", "0x8"}}}, {0, 0.0F, 0, {}}};
    ExpectSameText(fixedLines);

    SourceApiLineResponse plain = Vorn::Test::Answered<SourceApiLineResponse>(7, "source");
    // Takes the very lines of the previous answer, so the same values are also compared in the
    // response type that has no dynamic form.
    plain.lines = fixedLines.lines;
    ExpectSameText(plain);
}

TEST(StreamedAnswers, EmptyAndFailedAnswersKeepTheirFrame)
{
    // Nothing but the frame and the empty lists is written here. Separators are easy to get wrong
    // in this case, since a streamed writer has no finished document to look at.
    ExpectSameText(Vorn::Test::Answered<SourceApiInstrDynamicResponse>(7, "source"));
    ExpectSameText(Vorn::Test::Answered<SourceApiLineDynamicResponse>(7, "source"));
    ExpectSameText(Vorn::Test::Answered<SourceApiLineResponse>(7, "source"));
    ExpectSameText(Vorn::Test::Answered<TritonMemoryBlocksResponse>(7, "triton"));
    ExpectSameText(Vorn::Test::Answered<LodrinMemoryAllocationsResponse>(7, "leaks"));
    // Failed answers go through the same comparison, so the error member has to stand at the same
    // place and be escaped the same way on both roads.
    ExpectSameText(Failed<SourceApiInstrDynamicResponse>());
    ExpectSameText(Failed<TritonMemoryBlocksResponse>());
    ExpectSameText(Failed<LodrinMemoryAllocationsResponse>());
    ExpectSameText(Vorn::Test::Answered<MemSnapshotBlocksResponse>(7, "memsnapshot"));
    ExpectSameText(Failed<MemSnapshotBlocksResponse>());
}

TEST(StreamedAnswers, TritonBlocksWriteTheirDocumentsText)
{
    TritonMemoryBlocksResponse response = Vorn::Test::Answered<TritonMemoryBlocksResponse>(7, "triton");
    Vorn::Module::Triton::TritonMemoryBlock block;
    block.id = AWKWARD;
    block.offset = 0;
    // The largest unsigned 64-bit value, 18446744073709551615. Written through a signed type it
    // would become -1, and through a double it would lose its last digits. The end of life below
    // holds the same number.
    block.size = std::numeric_limits<uint64_t>::max();
    block.allocTime = 17;
    block.lifeStart = 0;
    block.lifeEnd = UINT64_C(18446744073709551615);
    block.address = 4096;
    block.isTmpBuf = true;
    block.sourceLocation = AWKWARD;
    block.buffer = "buf \"0\"";
    // The default block after the full one shows that nothing of the first, such as its flag or
    // its strings, carries over into the second.
    response.blocks = {block, Vorn::Module::Triton::TritonMemoryBlock{}};
    response.maxSize = block.size;
    response.total = 2;
    response.status = AWKWARD;
    ExpectSameText(response);
}

TEST(StreamedAnswers, AStringWrittenThroughTheEscapingOutputIsTheStringValue)
{
    // All 256 byte values in order, so NUL, each control byte and bytes that are not valid UTF-8
    // are included. The counter is an int because a char could not reach 256 and the loop would
    // not end.
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        everyByte.push_back(static_cast<char>(byte));
    }
    // The last value is itself JSON text, {"a":"\""}, whose quotes and backslash must be escaped
    // once more when it is written as a string.
    for (const std::string& value : {std::string(), AWKWARD, everyByte, std::string("{\"a\":\"\\\"\"}")}) {
        std::string whole;
        std::string piecewise;
        {
            // The stream has a block of its own, so it is gone before the text it writes into is
            // read.
            JsonStream stream(whole);
            stream.StartArray();
            stream.Value(value);
            stream.Value(value);
            stream.EndArray();
        }
        {
            JsonStream stream(piecewise);
            stream.StartArray();
            // The string is written twice, as in the array above, so the comma between two values
            // and the start of a second string are checked too.
            for (int round = 0; round < 2; ++round) {
                stream.StringValueOf([&value](EscapingOutput& escaping) {
                    // Characters go in one at a time, so a multi-byte sequence is spread over
                    // several Put calls and must still come out as it does from a single Value
                    // call.
                    for (const char c : value) {
                        escaping.Put(c);
                    }
                });
            }
            stream.EndArray();
            EXPECT_TRUE(stream.Ok());
        }
        EXPECT_EQ(piecewise, whole);
    }
}

// A long string is the writer's own text, and the answer holding it is not given room for
// six bytes a character (the writer's worst case): 100 MB answers would touch 600 MB.
TEST(StreamedAnswers, ALongStringIsTheWritersTextInRoomNearItsSize)
{
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        everyByte.push_back(static_cast<char>(byte));
    }
    // One byte below 64 KiB, exactly 64 KiB and 1 MiB: both sides of the length from which the
    // room is checked below, and one far beyond it.
    for (const size_t length : {size_t{65535}, size_t{65536}, size_t{1} << 20}) {
        std::string value;
        // The size decides what is added next: 0 takes the 256 byte values, 256 and 1256 each take
        // 1000 plain letters, 2256 divides by 3 and takes the byte values again. Long plain runs
        // and dense escapes thus alternate every 2256 bytes.
        while (value.size() < length) {
            value += value.size() % 3 == 0 ? everyByte : std::string(1000, 'b');
        }
        // The loop overshoots, so the value is cut to the exact length; without this the case of
        // 65535 would not lie below the boundary.
        value.resize(length);
        rapidjson::StringBuffer expected;
        {
            // The expected text comes from rapidjson's own writer and not from a second
            // JsonStream, so a fault shared by both of the stream's string roads would show here.
            rapidjson::Writer<rapidjson::StringBuffer> writer(expected);
            writer.StartArray();
            writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
            writer.Int(7);
            writer.EndArray();
        }
        std::string text;
        {
            JsonStream stream(text);
            stream.StartArray();
            stream.Value(value);
            // A number after the long string shows that the stream still knows its place in the
            // array and puts the comma.
            stream.Value(7);
            stream.EndArray();
            EXPECT_TRUE(stream.Ok());
        }
        // The size is passed along with the pointer, so the text is compared by its length and not
        // up to a first NUL.
        EXPECT_EQ(text, std::string(expected.GetString(), expected.GetSize())) << length;
        if (length >= 65536) {
            // Each 2256 bytes of the value become 2398 of text: 27 control bytes grow by five, and
            // seven other characters by one. Room for the worst case of six bytes a character
            // would be more than five times the text and would fail this bound.
            EXPECT_LT(text.capacity(), 2 * text.size()) << length;
        }
    }
}

TEST(StreamedAnswers, LeakCurvesWriteTheirDocumentsText)
{
    using Vorn::Module::Lodrin::MemoryAllocation;
    // Above the largest signed 64-bit value, so times and sizes must be written as unsigned on
    // both roads.
    constexpr uint64_t LARGEST = std::numeric_limits<uint64_t>::max();
    auto response = Vorn::Test::Answered<LodrinMemoryAllocationsResponse>(7, "leaks");
    response.minTimestamp = 0;
    response.maxTimestamp = LARGEST;
    MemoryAllocation edge;
    // The lowest signed id next to the largest unsigned times covers both number kinds within one
    // element.
    edge.id = std::numeric_limits<int64_t>::min();
    edge.timestamp = LARGEST;
    edge.totalSize = LARGEST;
    edge.deviceId = AWKWARD;  // not sent
    MemoryAllocation negative;
    negative.id = -1;
    // A default allocation stands first, so the edge values are followed and preceded by plain
    // ones and each separator is compared.
    response.allocations = {MemoryAllocation{}, edge, negative};
    response.reservedLine = {{0, 0}, {LARGEST, LARGEST}};
    response.deviceUsedLine = {{5, 1}};
    ExpectSameText(response);  // processUsedLine stays empty

    // A repeat answered from the body kept of this answer: the same text, by both roads.
    std::string body;
    // The body is the part after which the frame can differ: it is taken once from the full answer
    // and handed to a second one.
    ASSERT_TRUE(response.WriteBody(body));
    auto repeat = Vorn::Test::Answered<LodrinMemoryAllocationsResponse>(7, "leaks");
    // The repeat has no allocations or lines of its own, so equal text can only come from the kept
    // body. The request number and module are the same as in the first answer, which makes the
    // frames equal too.
    repeat.keptBody = std::make_shared<const std::string>(body);
    std::string original;
    ASSERT_TRUE(response.WriteText(original));
    std::string repeated;
    ASSERT_TRUE(repeat.WriteText(repeated));
    EXPECT_EQ(repeated, original);
    EXPECT_EQ(TextOf(repeat.ToJson()), original);
}

TEST(StreamedAnswers, SnapshotBlockBarsWriteTheirDocumentsText)
{
    constexpr int64_t LOWEST = std::numeric_limits<int64_t>::min();
    constexpr int64_t HIGHEST = std::numeric_limits<int64_t>::max();
    // The chart form of the answer, with a view from 10 to 20 against which the bars below are
    // placed.
    auto chart = Vorn::Test::Answered<MemSnapshotBlocksResponse>(7, "memsnapshot");
    chart.minTimestamp = 10;
    chart.maxTimestamp = 20;
    chart.minSize = 0;
    chart.maxSize = std::numeric_limits<uint64_t>::max();
    chart.total = 5;
    // Before, inside, across and after the view; never freed; extreme ids and addresses.
    const auto bar = [](int64_t id, int64_t address, int64_t alloc, int64_t free) {
        // Half the address serves as size, so the sizes reach extremes too: the highest address
        // gives a very large one, the lowest a negative one, and address 1 gives 0 by integer
        // division.
        BlockViewItemDTO block;
        block.id = id;
        block.address = address;
        block.size = address / 2;
        block.state = AWKWARD;  // not sent
        block.allocEventId = alloc;
        block.freeEventId = free;
        return block;
    };
    // Against the view from 10 to 20, events 12 to 15 lie inside, 5 to 25 span it, 21 starts after
    // it and 0 to 9 ends before it. An event of -1 stands for none, on both sides in the first
    // bar. Ids and addresses take both ends of the signed range.
    chart.viewBlocks = {bar(0, 0, -1, -1), bar(LOWEST, HIGHEST, 12, 15), bar(HIGHEST, LOWEST, 5, 25),
                        bar(-7, 4096, 21, -1), bar(3, 1, 0, 9)};
    ExpectSameText(chart);

    auto table = Vorn::Test::Answered<MemSnapshotBlocksResponse>(7, "memsnapshot");
    // The same response type in its table form, which has rows and column ranges in place of bars.
    table.isTable = true;
    BlockTableItemDTO row;
    row.id = 1;
    row.address = 4096;
    // Fractions with an exact binary form, so the comparison does not hang on rounding.
    row.size = 1.5;
    row.requestedSize = 0.25;
    row.state = AWKWARD;
    row.freeEventId = 7;
    table.tableBlocks = {row, BlockTableItemDTO{}};
    // Ranges at both ends of the signed 64-bit numbers, which a detour through a double would
    // round.
    table.columnRanges = {{"id", {LOWEST, HIGHEST}}, {"allocEventId", {-1, 7}}};
    ExpectSameText(table);
}

TEST(StreamedAnswers, AValueThatIsNoJsonRefusesTheAnswer)
{
    SourceApiInstrDynamicResponse typed = Vorn::Test::Answered<SourceApiInstrDynamicResponse>(7, "source");
    typed.instructionsDtype = {{"Ratio", 1}};
    SourceDynamicInstrRecord record;
    // JSON has no form for NaN. The record is otherwise good, so the refusal can be laid to this
    // single value.
    record.floatColumns = {{"Ratio", std::numeric_limits<float>::quiet_NaN()}};
    typed.dynamicInstructions = {record};
    std::string text;
    // Just the result is checked: after a refusal the text may hold a beginning of the answer, and
    // nothing here relies on it.
    EXPECT_FALSE(typed.WriteText(text));
    std::string documentText;
    const auto document = typed.ToJson();
    // Building the document succeeds even with NaN inside; it is the writing that refuses. The
    // assertion also guards the dereference on the next line.
    ASSERT_TRUE(document.has_value());
    EXPECT_FALSE(Json::WriteText(*document, documentText));

    SourceApiLineResponse lines = Vorn::Test::Answered<SourceApiLineResponse>(7, "source");
    // Infinity is refused like NaN, here in a plain line answer.
    lines.lines = {{1, std::numeric_limits<float>::infinity(), 0, {}}};
    EXPECT_FALSE(lines.WriteText(text));
}

TEST(StreamedAnswers, RlPipelineWritesItsDocumentsTextAlsoFromAKeptBody)
{
    // Holds one set of values from which the answer below is filled field by field.
    auto view = std::make_shared<RLPipelineResponse>();
    view->minTime = std::numeric_limits<int64_t>::min();
    view->maxTime = std::numeric_limits<int64_t>::max();
    // The first lane has a full slice and a default one, the second lane no slices and empty
    // names.
    view->taskData = {{{{AWKWARD, "Task", -1, 0, AWKWARD, "Actor"}, {}}, "7", AWKWARD}, {{}, "", ""}};
    view->microBatchData = {{{{"/a/b.db", "FP", 5, 6, "TransformerBlock", AWKWARD}}, "0", "host"}};
    view->stageTypeList = {"Actor", AWKWARD, ""};
    view->backendType = "Megatron";
    view->framework = AWKWARD;
    auto fields = Vorn::Test::Answered<RLPipelineResponse>(7, "rl");
    fields.minTime = view->minTime;
    fields.maxTime = view->maxTime;
    fields.taskData = view->taskData;
    fields.microBatchData = view->microBatchData;
    fields.stageTypeList = view->stageTypeList;
    fields.backendType = view->backendType;
    fields.framework = view->framework;
    // Another request's answer from the body kept of this one: its own base fields, the same body.
    auto shared = Vorn::Test::Answered<RLPipelineResponse>(7, "rl");
    // This answer gets no lanes or names of its own; what it writes beyond the frame has to come
    // from the kept pieces.
    shared.keptBody = KeptBodyOf(fields);

    std::string fromFields;
    ASSERT_TRUE(fields.WriteText(fromFields));
    EXPECT_EQ(fromFields, TextOf(RLProtocol::PipelineResponseToJson(fields)));
    std::string fromView;
    ASSERT_TRUE(shared.WriteText(fromView));
    EXPECT_EQ(fromView, fromFields);
    EXPECT_EQ(TextOf(RLProtocol::PipelineResponseToJson(shared)), fromFields);

    std::string empty;
    // An answer with neither fields nor a kept body must write its empty body and not fail.
    ASSERT_TRUE(Vorn::Test::Answered<RLPipelineResponse>(7, "rl").WriteText(empty));
    EXPECT_EQ(empty, TextOf(RLProtocol::PipelineResponseToJson(Vorn::Test::Answered<RLPipelineResponse>(7, "rl"))));
}

TEST(StreamedAnswers, RlPipelineLanesWrittenSideBySideGiveTheDocumentsText)
{
    // Enough slices for the lanes to be written apart: lanes of one slice, none and many, the
    // extremes of the numbers and names that need escaping, slices sharing their texts or not.
    auto fields = Vorn::Test::Answered<RLPipelineResponse>(8, "rl");
    fields.minTime = 0;
    fields.maxTime = std::numeric_limits<int64_t>::max();
    // Lanes 0, 3 and 6 go to the task data, the other six to the micro batches, so both lists mix
    // lanes of different sizes.
    for (int lane = 0; lane < 9; ++lane) {
        RLPipelineRankData data;
        data.rankId = lane == 4 ? AWKWARD : std::to_string(lane);
        data.hostName = lane % 2 == 0 ? "host" : AWKWARD;
        // Lane 1 gets no slices, lane 2 gets one and the other seven get 20000 each, to which two
        // more are added further down.
        const int slices = lane == 1 ? 0 : lane == 2 ? 1 : 20000;
        for (int at = 0; at < slices; ++at) {
            // The first slice starts at the lowest number, the others at a thousand times their
            // index less the lane: slice 2 of lane 3 starts at 1997. Widening the index first
            // keeps the product in 64 bits.
            const int64_t start = at == 0 ? std::numeric_limits<int64_t>::min() : int64_t{at} * 1000 - lane;
            // The periods 7, 2 and 5 differ, so the mix of texts repeats after 70 slices only, and
            // neighbours share some of their texts but not others.
            data.lists.push_back({at % 7 == 0 ? AWKWARD : "", at % 2 == 0 ? "FP" : "BP", start, at % 3 - 1,
                                  at % 5 == 0 ? AWKWARD : "TransformerLayer", "Actor"});
        }
        // Leaves lanes 1 and 2 at none and one slice; adding to them would lose these two cases.
        if (slices > 1) {
            // Runs of slices that share their texts, a name too long to be framed between them,
            // and the largest numbers.
            data.lists.push_back({"", "FP", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                                  std::string(5000, 'n') + AWKWARD, "Actor"});
            // An ordinary slice after the long one checks that the writer finds back to its usual
            // path.
            data.lists.push_back({"", "FP", 0, std::numeric_limits<int64_t>::max(), "TransformerLayer", "Actor"});
        }
        (lane % 3 == 0 ? fields.taskData : fields.microBatchData).push_back(std::move(data));
    }
    fields.stageTypeList = {"Actor", AWKWARD};
    fields.backendType = "Megatron";
    fields.framework = "verl";
    std::string text;
    ASSERT_TRUE(fields.WriteText(text));
    EXPECT_EQ(text, TextOf(RLProtocol::PipelineResponseToJson(fields)));
    auto shared = Vorn::Test::Answered<RLPipelineResponse>(8, "rl");
    shared.keptBody = KeptBodyOf(fields);
    // Guards the test's purpose: were the body kept as one piece, the comparisons below would pass
    // without touching lanes written apart.
    EXPECT_GT(shared.keptBody->Pieces().size(), 6u) << "lanes written apart are pieces of their own";
    std::string fromBody;
    ASSERT_TRUE(shared.WriteText(fromBody));
    EXPECT_EQ(fromBody, text);
    // The kept pieces were put in UTF-8 one by one, the expected text as a whole; equal results
    // mean that no cut changed how a byte is read.
    EXPECT_EQ(WireTextOf(shared), Vorn::StringUtil::ToWireUtf8(text));
}

TEST(StreamedAnswers, RlPipelineKeptBodySentSharedIsTheWireTextOfTheFields)
{
    // Ill-formed bytes and a lead byte of another code page inside lanes written apart, at their
    // edges and in the pieces between them; the message sent from the kept body is the whole
    // text put in the wire's UTF-8, the kept pieces shared and not copied.
    auto fields = Vorn::Test::Answered<RLPipelineResponse>(10, "rl");
    // In UTF-8 the first is a byte that occurs nowhere, the second a three-byte sequence lacking
    // its last byte, the third a continuation byte on its own. The fourth is well-formed, two
    // bytes and then four, and must pass unchanged.
    const std::string bad[] = {"\xFF", "\xE4\xB8", "\x81", "\xC3\xA9\xF0\x9F\x98\x80"};
    for (int lane = 0; lane < 4; ++lane) {
        RLPipelineRankData data;
        data.rankId = bad[lane];
        // Takes the neighbour's bytes, lane 3 wrapping round to the first entry, so rank and host
        // of a lane differ.
        data.hostName = bad[(lane + 1) % 4];
        for (int at = 0; at < 20000; ++at) {
            // Every 999th slice has a special name: slice 999 takes entry 3, slice 1998 entry 2,
            // slice 2997 entry 1. The very last slice ends in the lane's own bytes, which puts
            // them right at the lane's edge.
            data.lists.push_back({"", at % 2 == 0 ? "FP" : "BP", at, 1, at % 999 == 0 ? bad[at % 4] : "TransformerLayer",
                                  at + 1 == 20000 ? bad[lane] : "Actor"});
        }
        fields.microBatchData.push_back(std::move(data));
    }
    fields.framework = bad[0];
    std::string text;
    ASSERT_TRUE(fields.WriteText(text));
    auto shared = Vorn::Test::Answered<RLPipelineResponse>(10, "rl");
    shared.keptBody = KeptBodyOf(fields);
    // Makes sure the conversion has something to change; otherwise the comparison after it would
    // prove nothing.
    ASSERT_NE(Vorn::StringUtil::ToWireUtf8(text), text);
    EXPECT_EQ(WireTextOf(shared), Vorn::StringUtil::ToWireUtf8(text));
    MessageText message;
    ASSERT_TRUE(shared.WriteMessage(message));
    const auto views = message.Views();
    // One part before the kept pieces and one after them, the frame of this request. The assertion
    // also makes the index on the next line valid.
    ASSERT_EQ(views.size(), shared.keptBody->Pieces().size() + 2);
    // Equal addresses, not just equal bytes, show that the message points into the kept body.
    EXPECT_EQ(views[1].data(), shared.keptBody->Pieces().front().data());
}

TEST(StreamedAnswers, AKeptBodyInPiecesIsTheTextOfOneAndReadsAsItOnTheWire)
{
    // Runs of characters of two to four bytes over the places the pieces are cut, ill-formed
    // bytes and a lead byte of another code page before ASCII at those places, and a body that
    // ends in the middle of a run.
    const size_t cut = Vorn::Protocol::KEPT_BODY_PIECE_BYTES;
    // Three full pieces and a remainder, so the body has three inner cuts, each treated below with
    // a run of its own.
    std::string large(3 * cut + 12345, 'a');
    // The literal "\x81" "a" is split because the letter would otherwise be read as a further hex
    // digit of the escape.
    const std::string runs[] = {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xFF\xFE\x80", "\x81" "a", "\xE4\xB8"};
    for (size_t at = 0; at < 3; ++at) {
        for (size_t i = 0; i < 40; ++i) {
            // Forty runs start 60 bytes before each cut. With the nine-byte run the cut falls six
            // bytes into a run, one byte into its four-byte character; with the runs of three and
            // two bytes it falls where a run begins. The sizes match, so the body keeps its
            // length.
            large.replace((at + 1) * cut - 60 + i * runs[at].size(), runs[at].size(), runs[at]);
        }
    }
    // The body stops after two bytes of a three-byte sequence, so what follows them is the text
    // that closes the answer.
    large.replace(large.size() - 2, 2, runs[3]);
    for (const std::string& body : {std::string(), std::string("{\"a\":1}"), large}) {
        auto curve = Vorn::Test::Answered<LodrinMemoryAllocationsResponse>(9, "leaks");
        curve.keptBody = std::make_shared<const std::string>(body);
        // Through the base type, the view that is shared by answers of different kinds.
        const StreamedResponse& answer = curve;
        std::string whole;
        ASSERT_TRUE(answer.WriteText(whole));
        std::vector<std::string> pieces;
        ASSERT_TRUE(answer.WriteTextPieces(pieces));
        // The two short bodies give 0 + 2 pieces, the large one 3 + 2.
        EXPECT_EQ(pieces.size(), body.size() / cut + 2) << body.size();
        std::string joined;
        for (const auto& piece : pieces) {
            // A piece may exceed the cut by up to 512 bytes, which leaves room for the frame and
            // for a cut moved off a character.
            EXPECT_LE(piece.size(), cut + 512) << body.size();
            joined += piece;
        }
        EXPECT_EQ(joined, whole) << body.size();
        // Converts the pieces as a list, in place. A character torn between two pieces, or a stray
        // lead byte at the end of one, must come out as it does in the whole text.
        Vorn::StringUtil::ToWireUtf8(pieces);
        std::string wire;
        for (const auto& piece : pieces) {
            wire += piece;
        }
        EXPECT_EQ(wire, Vorn::StringUtil::ToWireUtf8(whole)) << body.size();
    }
}

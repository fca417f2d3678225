// The memory-leak messages: strict readers, parameter checks, writers and the parse event.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/JsonFields.h"
#include "protocol/LodrinMessages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Protocol;
using Vorn::Module::Lodrin::MemoryDetailNode;
using Vorn::Test::CheckCase;
using Vorn::Test::ExpectChecks;
using Vorn::Test::TextOf;

namespace {

// The shared tail of several refusals; the checks below put the name of the field in front of it.
const std::string ILLEGAL = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
// Ends inside the string of the command, so each expected text goes on with the command and its
// closing quote.
const std::string BASE = R"({"id":1,"type":"response","moduleName":"leaks","command":")";

// Builds a whole message around the params and reads it as a T. A null result means that the
// request was refused, with the reason in `error`. The id 12 comes back in the reasons as
// requestId=12.
template <typename T>
std::unique_ptr<T> Read(const std::string& command, const std::string& params, std::string& error)
{
    return Vorn::Test::ReadRequest<T>(Vorn::Test::MessageJson(12, "leaks", command, params), error);
}

// The id 12 is the requestId that the expected texts carry.
template <typename Response>
Response Filled()
{
    return Vorn::Test::Answered<Response>(12, "leaks");
}

// A node without children whose name and tag are the same text; callers hang it into a tree by
// moving it into a parent's subNodes.
std::unique_ptr<MemoryDetailNode> Node(const std::string& tag, int64_t size)
{
    auto node = std::make_unique<MemoryDetailNode>();
    node->name = tag;
    node->tag = tag;
    node->size = size;
    return node;
}

}  // namespace

TEST(LeakReaders, MissingParamsOrRequiredMembers)
{
    const std::string lacks = "Request[requestId=12] json lacks member params or deviceId.";
    // The last form has a lower-case i in deviceid, so member names are matched by case. The
    // reason is the same for all four and does not say which part is missing.
    for (const std::string params : {"", "null", "[]", R"({"deviceid":"0"})"}) {
        std::string error;
        EXPECT_EQ(Read<LodrinEventRequest>("Memory/leaks/events", params, error), nullptr) << params;
        EXPECT_EQ(error, lacks) << params;
    }
    // Each case reads another request type, so the call is wrapped in a std::function that reports
    // only whether a request came out.
    const struct {
        std::function<bool(std::string&)> read;
        std::string error;
    } cases[] = {
        {[](std::string& e) {
             return Read<LodrinPythonTraceRequest>("Memory/leaks/traces", R"({"deviceId":"0"})", e) != nullptr;
         },
         "Request[requestId=12] json lacks member params or deviceId or threadId."},
        {[](std::string& e) {
             // Only the timestamp is missing, yet the reason lists all the required members.
             return Read<LodrinMemoryDetailRequest>("Memory/leaks/details", R"({"deviceId":"0","eventType":"HAL"})",
                                                    e) != nullptr;
         },
         "Request[requestId=12] json lacks member params or deviceId or timestamp or eventType."},
        {[](std::string& e) {
             return Read<LodrinMemoryBlockRequest>("Memory/leaks/blocks", R"({"eventType":"x"})", e) != nullptr;
         },
         "Request[requestId=12] json lacks member params or deviceId or eventType."},
        {[](std::string& e) {
             return Read<LodrinMemoryAllocationRequest>("Memory/leaks/allocations", R"({"deviceId":"0"})", e) !=
                    nullptr;
         },
         "Request[requestId=12] json lacks member params or deviceId or eventType."},
        {[](std::string& e) {
             // Calls FromJson directly because Read always sends the whole id 12. An id of 1.5 is
             // no integer, and the reason is about the base info although params are missing as
             // well, so the base is checked first.
             return LodrinEventRequest::FromJson(
                        Vorn::Test::ParseValidJson(
                            R"({"id":1.5,"moduleName":"leaks","command":"Memory/leaks/events"})"),
                        e) != nullptr;
         },
         "Failed to set request base info, command is: Memory/leaks/events"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.read(error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(LeakReaders, MembersOfTheWrongTypeKeepDefaults)
{
    std::string error;
    // A negative number, a fraction and a text: none is an unsigned integer, so the optional start
    // stays at 0 and the request is still read.
    for (const std::string time : {"-1", "1.5", "\"3\""}) {
        const auto traces = Read<LodrinPythonTraceRequest>(
            "Memory/leaks/traces", R"({"deviceId":"0","threadId":4,"allowTrim":1,"startTimestamp":)" + time + "}",
            error);
        ASSERT_NE(traces, nullptr) << error;
        EXPECT_EQ(traces->params.startTimestamp, 0u) << time;
        // The 1 that was sent is not converted to true.
        EXPECT_FALSE(traces->params.allowTrim);
        // The badly typed members beside it do not keep the thread id from being read.
        EXPECT_EQ(traces->params.threadId, 4u);
    }
    const auto largest = Read<LodrinMemoryDetailRequest>(
        "Memory/leaks/details",
        R"({"deviceId":"0","eventType":"HAL","timestamp":18446744073709551615,"relativeTime":true})", error);
    ASSERT_NE(largest, nullptr);
    // 2^64-1 must arrive unchanged; neither a signed integer nor a double could hold it exactly.
    EXPECT_EQ(largest->timestamp, 18446744073709551615ULL);
    EXPECT_TRUE(largest->relativeTime);

    // The reader asks only whether the required member is there, so a numeric device id passes and
    // leaves the text empty. CheckParams then refuses the empty text, so both stages are needed
    // before a request is used.
    const auto numeric = Read<LodrinEventRequest>("Memory/leaks/events", R"({"deviceId":3})", error);
    ASSERT_NE(numeric, nullptr);
    std::string checkError;
    EXPECT_FALSE(numeric->params.CheckParams(checkError));
    EXPECT_EQ(checkError, "Invalid deviceId, detail: Parameter is empty.");
}

TEST(LeakReaders, BlocksChartAndTableForms)
{
    Vorn::Test::LogCapture log;
    std::string error;
    // The filter on size is one that the table form refuses. A chart request that carries it and
    // is still read therefore shows that the chart form does not look at the filters.
    const std::string common = R"("deviceId":"0","eventType":"HAL","currentPage":2,"pageSize":10,)"
                               R"("filters":{"size":"5"},"lazyUsedThreshold":{"perT":50,"valueT":1000})";
    // A missing isTable, false and the non-boolean 1 all select the chart form.
    for (const std::string isTable : {"", R"("isTable":false,)", R"("isTable":1,)"}) {
        const auto chart = Read<LodrinMemoryBlockRequest>("Memory/leaks/blocks", "{" + isTable + common + "}", error);
        ASSERT_NE(chart, nullptr) << error;
        // The table members keep their defaults although a page size of 10 and a perT of 50 were
        // sent.
        EXPECT_EQ(chart->params.tableViewParams.orderBy, "startTimestamp") << isTable;
        EXPECT_EQ(chart->params.tableViewParams.pageSize, 0);
        EXPECT_TRUE(chart->params.tableViewParams.filters.empty());
        EXPECT_EQ(chart->params.lazyUsedThreshold.perT, 0u);
    }

    // The same members as before; only isTable is now true, which brings the filters into play and
    // makes the whole read fail.
    const auto refused =
        Read<LodrinMemoryBlockRequest>("Memory/leaks/blocks", R"({"isTable":true,)" + common + "}", error);
    EXPECT_EQ(refused, nullptr);
    const std::string reason = "Invalid filter, detail: column 'size' is not searchable";
    EXPECT_EQ(error, reason);
    // The log line carries a prefix that the reason handed back to the caller does not have.
    EXPECT_TRUE(log.Contains("Failed set filters from json param: " + reason));

    // A table request that is accepted in full. Its three thresholds differ: the first has two
    // valid numbers, the second has a negative one and a fraction, and the third is not an object.
    const auto table = Read<LodrinMemoryBlockRequest>(
        "Memory/leaks/blocks",
        R"({"isTable":true,"deviceId":"0","eventType":"HAL","currentPage":2,"pageSize":10,"orderBy":"size",)"
        R"("desc":true,"filters":{"owner":"PTA"},"rangeFilters":{"_startTimestamp":[1,2]},)"
        R"("lazyUsedThreshold":{"perT":50,"valueT":1000},"delayedFreeThreshold":{"perT":-1,"valueT":2.5},)"
        R"("longIdleThreshold":5})",
        error);
    ASSERT_NE(table, nullptr) << error;
    const auto& params = table->params;
    EXPECT_EQ(params.tableViewParams.currentPage, 2);
    EXPECT_EQ(params.tableViewParams.orderBy, "size");
    EXPECT_TRUE(params.tableViewParams.desc);
    EXPECT_EQ(params.tableViewParams.filters.at("owner"), "PTA");
    EXPECT_EQ(params.lazyUsedThreshold.perT, 50u);
    EXPECT_EQ(params.lazyUsedThreshold.valueT, 1000u);
    // Threshold values that cannot be read do not refuse the request; they stay at 0.
    EXPECT_EQ(params.delayedFreeThreshold.perT, 0u);
    EXPECT_EQ(params.delayedFreeThreshold.valueT, 0u);
    EXPECT_EQ(params.longIdleThreshold.perT, 0u);

    // Without this the searches below would also see the lines logged by the reads above.
    log.Clear();
    // The request names the column by its key, event, while the reason shows its title, Event.
    EXPECT_EQ(Read<LodrinEventRequest>("Memory/leaks/events", R"({"deviceId":"0","orderBy":"event"})", error), nullptr);
    EXPECT_EQ(error, "Invalid order, detail: column 'Event' is not sortable");
    EXPECT_TRUE(
        log.Contains("Failed set order from json param: Invalid order, detail: column 'Event' is not sortable"));
    // ptr is a known column that is not open to range filters, as its header in the events answer
    // says.
    EXPECT_EQ(
        Read<LodrinEventRequest>("Memory/leaks/events", R"({"deviceId":"0","rangeFilters":{"ptr":[1,2]}})", error),
        nullptr);
    EXPECT_TRUE(log.Contains("Failed set range filters from json param: "));
}

TEST(LeakChecks, Events)
{
    // A device id is all that valid event params need. Each case changes one thing about them, and
    // an empty expected text means that the check passes.
    LodrinEventReqParams good;
    good.deviceId = "0";
    using P = LodrinEventReqParams;
    // Equal start and end times pass, although the message speaks of less than. A start of 9 with
    // the end left at its default counts as swapped. An end of 2^63 is refused because it no
    // longer fits a signed 64-bit integer.
    ExpectChecks<P>(
        good, {
                  {"Unpaged", [](P&) {}, ""},
                  {"EqualTimes", [](P& p) { p.startTimestamp = p.endTimestamp = 9; }, ""},
                  {"TimesSwapped", [](P& p) { p.startTimestamp = 9; },
                   "The start timestamp (startTimestamp) should be less than the end timestamp (endTimestamp)."},
                  {"EndBeyondInt64", [](P& p) { p.endTimestamp = 9223372036854775808ULL; },
                   "Invalid timestamp, detail: exceeds the range of [0,9223372036854775807]"},
                  {"RangeAtBounds",
                   [](P& p) {
                       // Both limits are inclusive: 0 and 1000000000000 pass, while -1 and
                       // 1000000000001, one step outside, are refused below.
                       p.tableViewParams.rangeFilters = {{"_timestamp", {0, 1000000000000}}};
                   },
                   ""},
                  {"RangeBelowZero",
                   [](P& p) {
                       p.tableViewParams.rangeFilters = {{"_timestamp", {-1, 5}}};
                   },
                   "Invalid range value, detail: less than 0"},
                  {"RangeAboveLimit",
                   [](P& p) {
                       p.tableViewParams.rangeFilters = {{"_timestamp", {5, 1000000000001}}};
                   },
                   "Invalid range value, detail: greater than 1000000000000"},
                  {"PageWithoutSize", [](P& p) { p.tableViewParams.currentPage = 1; },
                   "Invalid pagination params, detail: pagesize: 0 is invalid"},
                  {"SizeWithoutPage", [](P& p) { p.tableViewParams.pageSize = 10; },
                   "Invalid pagination params, detail: current page: 0 is invalid"},
                  {"LastPage",
                   [](P& p) {
                       // The largest page size together with the last page. Leaving both at 0
                       // means unpaged and passes as well, but setting only one of them is
                       // refused, as the two cases above show.
                       p.tableViewParams.pageSize = 1000;
                       p.tableViewParams.currentPage = 10000000000;
                   },
                   ""},
                  {"SizeOver1000",
                   [](P& p) {
                       // One above the largest page size; the page is valid, so the reason can
                       // only name the size.
                       p.tableViewParams.pageSize = 1001;
                       p.tableViewParams.currentPage = 1;
                   },
                   "Invalid pagination params, detail: pagesize: 1001 is invalid"},
                  {"PageBeyond",
                   [](P& p) {
                       p.tableViewParams.pageSize = 10;
                       // One above the last page, this time with a valid size, so the reason names
                       // the page.
                       p.tableViewParams.currentPage = 10000000001;
                   },
                   "Invalid pagination params, detail: current page: 10000000001 is invalid"},
                  {"DeviceOf500", [](P& p) { p.deviceId = std::string(500, 'd'); }, ""},
                  {"DeviceOf501", [](P& p) { p.deviceId = std::string(501, 'd'); },
                   "Invalid deviceId, detail: Parameter length exceeds the upper limit 500."},
                  {"DeviceWithTab", [](P& p) { p.deviceId = "\t"; }, "Invalid deviceId, detail: " + ILLEGAL},
                  {"DeviceWithFormFeed", [](P& p) { p.deviceId = "0\f"; }, "Invalid deviceId, detail: " + ILLEGAL},
              });
}

TEST(LeakChecks, BlocksAndTraces)
{
    // Block params need an event type besides the device id; clearing it is one of the cases
    // below.
    LodrinMemoryBlockReqParams blocks;
    blocks.deviceId = "0";
    blocks.eventType = "HAL";
    using B = LodrinMemoryBlockReqParams;
    // The limits differ in kind. A maxSize of 1073741824, which is 2^30, and a percentage of 100
    // still pass, and one more is refused. A threshold's valueT is already refused at 2^63-1, the
    // very number that the timestamp message gives as its maximum.
    ExpectChecks<B>(
        blocks,
        {
            {"Defaults", [](B&) {}, ""},
            {"SizesSwapped",
             [](B& p) {
                 p.minSize = 10;
                 p.maxSize = 5;
             },
             "[minSize] must be less than [maxSize]."},
            {"MaxSizeAtLimit", [](B& p) { p.maxSize = 1073741824; }, ""},
            {"MaxSizeBeyond", [](B& p) { p.maxSize = 1073741825; },
             "The maximum size (maxSize = 1073741825) exceeds 1073741824."},
            {"EndBeyondInt64", [](B& p) { p.endTimestamp = 9223372036854775808ULL; },
             "Invalid timestamp, detail: exceeds the maximum limit of 9223372036854775807"},
            {"PercentAtLimit", [](B& p) { p.lazyUsedThreshold.perT = 100; }, ""},
            {"PercentBeyond", [](B& p) { p.lazyUsedThreshold.perT = 101; }, "Invalid lazy_used threshold."},
            {"ValueBeyond", [](B& p) { p.lazyUsedThreshold.valueT = 9223372036854775807ULL; },
             "Invalid lazy_used threshold."},
            {"DelayedFree", [](B& p) { p.delayedFreeThreshold.perT = 101; }, "Invalid delayed free threshold."},
            {"LongIdle", [](B& p) { p.longIdleThreshold.valueT = 9223372036854775807ULL; },
             "Invalid long idle threshold"},
            {"EmptyEventType", [](B& p) { p.eventType.clear(); }, "Invalid eventType, detail: Parameter is empty."},
            {"Paged",
             [](B& p) {
                 // The block table follows the same paging limits as the events: 1000 rows pass
                 // and 1001 do not.
                 p.tableViewParams.pageSize = 1000;
                 p.tableViewParams.currentPage = 1;
             },
             ""},
            {"PageOver",
             [](B& p) {
                 p.tableViewParams.pageSize = 1001;
                 p.tableViewParams.currentPage = 1;
             },
             "Invalid pagination params, detail: pagesize: 1001 is invalid"},
        });

    LodrinPythonTraceReqParams traces;
    traces.deviceId = "0";
    using T = LodrinPythonTraceReqParams;
    // The largest thread id that passes is 2^63-2; 2^63-1 is already too large, though the field
    // is unsigned and could hold it.
    ExpectChecks<T>(
        traces,
        {
            {"ThreadAtLimit", [](T& p) { p.threadId = 9223372036854775806ULL; }, ""},
            {"ThreadBeyond", [](T& p) { p.threadId = 9223372036854775807ULL; }, "The threadId value is too large."},
            {"EmptyDevice", [](T& p) { p.deviceId.clear(); }, "Invalid deviceId, detail: Parameter is empty."},
        });
}

TEST(LeakWriters, EventsHeadersFollowTheCallStackColumns)
{
    auto response = Filled<LodrinEventResponse>();
    response.total = 1;
    Vorn::Module::Lodrin::MemoryEvent event;
    event.id = 1;
    event.event = "MALLOC";
    event.eventType = "HAL";
    // 2^64-1 shows that the time is written as an unsigned number; as a signed one it would appear
    // as -1.
    event.timestamp = 18446744073709551615ULL;
    // Both stacks are filled while the response's flags are still off, so the first text below
    // must show neither. The flags decide, not the content of the event.
    event.callStackC = "c";
    event.callStackPython = "py";
    response.events.push_back(event);
    // The ending shared by the columns that can be sorted and searched but not filtered by range.
    const std::string headerTail = R"(,"sortable":true,"searchable":true,"rangeFilterable":false})";
    // The whole text is compared, so header order and flags are fixed too. Only _timestamp can be
    // filtered by range, and the rows carry a deviceId for which there is no header.
    EXPECT_EQ(TextOf(response.ToJson()),
              BASE +
                  R"(Memory/leaks/events","requestId":12,"result":true,"body":{"headers":[)"
                  R"({"name":"ID","key":"id","sortable":true,"searchable":false,"rangeFilterable":false},)"
                  R"({"name":"Event","key":"event","sortable":false,"searchable":true,"rangeFilterable":false},)"
                  R"({"name":"Event Type","key":"eventType")" +
                  headerTail + "," + R"({"name":"Name","key":"name")" + headerTail + "," +
                  R"J({"name":"Timestamp(ns)","key":"_timestamp","sortable":true,"searchable":false,)J"
                  R"("rangeFilterable":true},)"
                  R"({"name":"Process Id","key":"processId")" +
                  headerTail + "," + R"({"name":"Thread Id","key":"threadId")" + headerTail + "," +
                  R"({"name":"Ptr","key":"ptr")" + headerTail + "," +
                  R"({"name":"Attr","key":"attr","sortable":false,"searchable":true,"rangeFilterable":false}],)"
                  R"("events":[{"id":1,"event":"MALLOC","eventType":"HAL","name":"","_timestamp":18446744073709551615,)"
                  R"("processId":0,"threadId":0,"deviceId":"","ptr":"","attr":""}],"total":1}})");

    response.hasCallStackC = true;
    response.hasCallStackPython = true;
    const auto both = Vorn::Test::ParseValidJson(TextOf(response.ToJson()));
    const auto& headers = both["body"]["headers"];
    // The nine columns from above and one for each flag.
    ASSERT_EQ(headers.Size(), 11u);
    // The headers put Python before C, while the rows write callStackC before callStackPython, so
    // members must be matched by key and not by position.
    EXPECT_STREQ(headers[9]["name"].GetString(), "Call Stack(Python)");
    EXPECT_STREQ(headers[10]["name"].GetString(), "Call Stack(C)");
    const std::string withStacks = TextOf(response.ToJson());
    EXPECT_NE(withStacks.find(R"("attr":"","callStackC":"c","callStackPython":"py"})"), std::string::npos);
}

TEST(LeakWriters, BlocksRowsThenTwelveHeaders)
{
    auto response = Filled<LodrinMemoryBlocksResponse>();
    Vorn::Module::Lodrin::MemoryBlock block;
    block.id = 2;
    block.addr = "0x10";
    block.size = 18446744073709551615ULL;
    // Only the last of the three neighbouring flags is set, so a mix-up between them would show in
    // the text.
    block.longIdle = true;
    response.blocks.push_back(block);
    const std::string text = TextOf(response.ToJson());
    // The searched text runs from the start of the body to the opening of the headers, which fixes
    // that the rows come first. A block without accesses has -1 for both access times, where the
    // other times default to 0.
    EXPECT_NE(text.find(R"("body":{"minTimestamp":0,"maxTimestamp":0,"minSize":0,"maxSize":0,"total":0,)"
                        R"("blocks":[{"id":2,"addr":"0x10","size":18446744073709551615,"_startTimestamp":0,)"
                        R"("_endTimestamp":0,"owner":"","attr":"","processId":0,"threadId":0,"deviceId":"",)"
                        R"("eventType":"","_firstAccessTimestamp":-1,"_lastAccessTimestamp":-1,)"
                        R"("maxAccessInterval":0,"lazyUsed":false,"delayedFree":false,"longIdle":true}],"headers":[)"),
              std::string::npos)
        << text;
    // A row has 17 members, so some of them are sent without a column of their own.
    EXPECT_EQ(Vorn::Test::ParseValidJson(text)["body"]["headers"].Size(), 12u);
}

TEST(LeakWriters, TracesPutTheThreadBesideTheBody)
{
    auto response = Filled<LodrinPythonTracesResponse>();
    response.threadId = 9;
    // Without slices the range is written with its initial values, so minTimestamp, at 2^63-1,
    // lies above maxTimestamp, at 0. The thread id stands next to the body, not in it.
    EXPECT_EQ(TextOf(response.ToJson()),
              BASE + R"(Memory/leaks/traces","requestId":12,"result":true,"threadId":9,"body":{"traces":[],)"
                     R"("minTimestamp":9223372036854775807,"maxTimestamp":0,"maxDepth":0}})");
    // A slice with nothing set is still written in full, with UNKNOWN as its function and a depth
    // of -1.
    response.traces.push_back(Vorn::Module::Lodrin::PythonTraceSlice());
    EXPECT_NE(TextOf(response.ToJson())
                  .find(R"("traces":[{"func":"UNKNOWN","startTimestamp":0,"endTimestamp":0,"depth":-1}])"),
              std::string::npos);
}

TEST(LeakWriters, DetailTreeAndAllocations)
{
    auto details = Filled<LodrinMemoryDetailsResponse>();
    // Without a root the body is an empty object, not null.
    EXPECT_EQ(TextOf(details.ToJson()), BASE + R"(Memory/leaks/details","requestId":12,"result":true,"body":{}})");

    details.root = Node("HAL", 30);
    details.root->subNodes.push_back(Node("ZEVK", 20));
    // A null child between two real ones: the writer leaves it out, so the expected array goes
    // straight from ZEVK to MURV without a null entry.
    details.root->subNodes.push_back(nullptr);
    details.root->subNodes.back() = nullptr;
    // front() is ZEVK, so this adds a third level. Nodes without children, such as this one, are
    // written with an empty subNodes array.
    details.root->subNodes.front()->subNodes.push_back(Node("ZEVK@model", 5));
    details.root->subNodes.push_back(Node("MURV", 10));
    EXPECT_EQ(
        TextOf(details.ToJson()),
        BASE +
            R"(Memory/leaks/details","requestId":12,"result":true,"body":{"name":"HAL","tag":"HAL","size":30,)"
            R"("subNodes":[{"name":"ZEVK","tag":"ZEVK","size":20,"subNodes":[{"name":"ZEVK@model",)"
            R"("tag":"ZEVK@model","size":5,"subNodes":[]}]},{"name":"MURV","tag":"MURV","size":10,"subNodes":[]}]}})");

    auto allocations = Filled<LodrinMemoryAllocationsResponse>();
    Vorn::Module::Lodrin::MemoryAllocation point;
    point.id = 3;
    point.timestamp = 4;
    point.totalSize = 5;
    // An allocation point is written with only its id, timestamp and total size, so this text must
    // not appear in the output.
    point.deviceId = "not written";
    allocations.allocations.push_back(point);
    // The values fill timestamp and processUsed in that order. The two lines that stay empty are
    // still written, as empty arrays.
    allocations.processUsedLine.push_back({6, 7});
    EXPECT_EQ(TextOf(allocations.ToJson()),
              BASE +
                  R"(Memory/leaks/allocations","requestId":12,"result":true,"body":{"minTimestamp":0,"maxTimestamp":0,)"
                  R"("allocations":[{"id":3,"timestamp":4,"totalSize":5}],"reservedLine":[],)"
                  R"("processUsedLine":[{"timestamp":6,"processUsed":7}],"deviceUsedLine":[]}})");
}

TEST(LeakWriters, DeepDetailTreesAreWrittenAndFreedWithoutRecursion)
{
    // Deep enough to overflow a recursive writer or destructor on a default stack.
    constexpr int DEPTH = 200000;
    auto details = Filled<LodrinMemoryDetailsResponse>();
    details.root = Node("HAL", 1);
    // A plain pointer to the deepest node so far. Each node lives on the heap and is owned by its
    // parent's subNodes, so the pointer stays valid while the chain grows below it.
    MemoryDetailNode* tail = details.root.get();
    for (int level = 0; level < DEPTH; ++level) {
        tail->subNodes.push_back(Node("n", level));
        tail = tail->subNodes.back().get();
    }
    const auto document = details.ToJson();
    ASSERT_TRUE(document.has_value());
    // The body is the root node itself. The walk down is a loop too, as a recursive one would meet
    // the same stack limit as the code under test.
    const rapidjson::Value* node = &(*document)["body"];
    int depth = 0;
    // Stops at the last node, whose subNodes is empty. The root is not counted, so the number of
    // steps equals DEPTH.
    while ((*node)["subNodes"].Size() > 0) {
        node = &(*node)["subNodes"][0];
        ++depth;
    }
    EXPECT_EQ(depth, DEPTH);
    std::string text;
    // Turning the document into text is a second pass over all the levels, apart from ToJson, and
    // must manage the depth as well.
    EXPECT_TRUE(Json::WriteText(*document, text));
    // Frees the whole chain at this point. Plain nested unique_ptr members would go one destructor
    // call deeper for each level.
    details.root.reset();
}

TEST(LeakParseEvent, LeakAndSnapshotForms)
{
    LodrinParseSuccessEvent leak;
    leak.id = 5;
    leak.moduleName = "timeline";  // written as "leaks" whatever the event carries
    leak.result = true;
    leak.dbPath = "/d/leaks_dump_1.db";
    leak.module = "leaks";
    // The length is given because a bare literal would end at its NUL. The text then really holds
    // five characters, and the output shows it cut to ZE. Device 1 has no event types and gets an
    // empty array.
    leak.deviceIds = {{"0", {"HAL", std::string("ZE\0VK", 5)}}, {"1", {}}};
    leak.threadIds = {7};
    // Filled on purpose: with the module "leaks" the slices must not be written.
    leak.snapshotSlices["0"] = SnapshotDeviceSlices();
    leak.errMsg = "none";
    EXPECT_EQ(TextOf(leak.ToJson()),
              R"({"id":5,"type":"event","moduleName":"leaks","eventName":"parse/leaksMemoryCompleted","result":true,)"
              R"("body":{"deviceIds":{"0":["HAL","ZE"],"1":[]},"threadIds":[7],"dbPath":"/d/leaks_dump_1.db",)"
              R"("module":"leaks","fileHash":""},"errMsg":"none"})");

    LodrinParseSuccessEvent snapshot;
    // This module name selects the snapshot form, which adds the completion flag and the slices to
    // the body after fileHash.
    snapshot.module = "memsnapshot";
    snapshot.snapshotParsingComplete = false;
    SnapshotDeviceSlices device;
    // Larger than 32 bits can hold, so a narrower count would show in the text.
    device.eventCount = 5000000000;
    device.sliceCount = 2;
    device.readySlices = {0};
    // The values are index, first event id, last event id and ready. The second slice starts at
    // 100, right after the 99 that ends the first; it is not ready, is missing from readySlices
    // and has -1 as its end.
    device.slices = {{0, 0, 99, true}, {1, 100, -1, false}};
    snapshot.snapshotSlices["0"] = device;
    // The search runs on to errMsg, which shows that the slices close inside the body and that
    // errMsg follows outside it, even when it is empty.
    EXPECT_NE(TextOf(snapshot.ToJson())
                  .find(R"("module":"memsnapshot","fileHash":"","snapshotParsingComplete":false,"snapshotSlices":)"
                        R"({"0":{"eventCount":5000000000,"sliceCount":2,"readySlices":[0],"slices":[)"
                        R"({"index":0,"startEventId":0,"endEventId":99,"ready":true},)"
                        R"({"index":1,"startEventId":100,"endEventId":-1,"ready":false}]}}},"errMsg":""})"),
              std::string::npos);
}

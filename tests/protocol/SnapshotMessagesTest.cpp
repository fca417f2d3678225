// The memory-snapshot messages: strict readers, parameter checks and writers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/JsonFields.h"
#include "protocol/SnapshotMessages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Protocol;
using Vorn::Test::CheckCase;
using Vorn::Test::ExpectChecks;
using Vorn::Test::TextOf;

namespace {

const std::string ILLEGAL = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
const std::string BASE = R"({"id":1,"type":"response","moduleName":"leaks","command":")";

template <typename T>
std::unique_ptr<T> Read(const std::string& command, const std::string& params, std::string& error)
{
    return Vorn::Test::ReadRequest<T>(Vorn::Test::MessageJson(7, "leaks", command, params), error);
}

template <typename Response>
Response Filled()
{
    return Vorn::Test::Answered<Response>(7, "leaks");
}

}  // namespace

TEST(SnapshotReaders, RefusalsNameTheRequestAndTheCommandsMembers)
{
    const struct {
        std::function<bool(std::string&)> read;
        std::string error;
    } cases[] = {
        {[](std::string& e) { return Read<MemSnapshotStateRequest>("Memory/snapshot/state", "", e) != nullptr; },
         "Request[requestId=7] json lacks member params, deviceId or eventId."},
        {[](std::string& e) {
             return Read<MemSnapshotStateRequest>("Memory/snapshot/state", R"({"deviceId":"0"})", e) != nullptr;
         },
         "Request[requestId=7] json lacks member params, deviceId or eventId."},
        {[](std::string& e) { return Read<MemSnapshotStateRequest>("Memory/snapshot/state", "null", e) != nullptr; },
         "Request[requestId=7] json lacks member params, deviceId or eventId."},
        {[](std::string& e) {
             return Read<MemSnapshotBlocksRequest>("Memory/snapshot/blocks", R"([{"deviceId":"0","eventType":"x"}])",
                                                   e) != nullptr;
         },
         "Request[requestId=7] json lacks member params or deviceId or eventType."},
        {[](std::string& e) {
             return Read<MemSnapshotDetailRequest>("Memory/snapshot/detail", R"({"deviceId":"0","type":"block"})", e) !=
                    nullptr;
         },
         "Request[requestId=7] json lacks member params deviceId, type or id."},
        {[](std::string& e) { return Read<MemSnapshotEventsRequest>("Memory/snapshot/events", "{}", e) != nullptr; },
         "Request[requestId=7] json lacks member params or deviceId."},
        {[](std::string& e) {
             return Read<MemSnapshotLeakStatsRequest>("Memory/snapshot/leakStats", "", e) != nullptr;
         },
         "Request[requestId=7] json lacks member params or deviceId."},
        {[](std::string& e) {
             return Read<MemSnapshotAllocationsRequest>("Memory/snapshot/allocations", R"({"deviceId":"0"})", e) !=
                    nullptr;
         },
         "Request[requestId=7] json lacks member params or deviceId or eventType."},
        {[](std::string& e) {
             return MemSnapshotAllocationLinesRequest::FromJson(
                        Vorn::Test::ParseValidJson(R"({"moduleName":"leaks","params":{}})"), e) != nullptr;
         },
         "Failed to set request base info, command is: Memory/snapshot/allocationLines"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.read(error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(SnapshotReaders, WrongTypesKeepDefaults)
{
    std::string error;
    const auto state = Read<MemSnapshotStateRequest>("Memory/snapshot/state", R"({"deviceId":3,"eventId":"5"})", error);
    ASSERT_NE(state, nullptr) << error;
    EXPECT_EQ(state->eventId, 0u);
    EXPECT_EQ(state->deviceId, "");
    EXPECT_EQ(state->sliceIndex, -1);
    const auto minusOne = Read<MemSnapshotStateRequest>("Memory/snapshot/state",
                                                        R"({"deviceId":"0","eventId":-1,"sliceIndex":2})", error);
    ASSERT_NE(minusOne, nullptr);
    EXPECT_EQ(minusOne->eventId, 0u);
    EXPECT_EQ(minusOne->sliceIndex, 2);

    const auto detail = Read<MemSnapshotDetailRequest>(
        "Memory/snapshot/detail", R"({"deviceId":"0","type":"segment","id":-4,"eventId":null,"segmentAddress":"0x10"})",
        error);
    ASSERT_NE(detail, nullptr) << error;
    EXPECT_EQ(detail->id, -4);
    EXPECT_TRUE(detail->hasEventId);
    EXPECT_EQ(detail->eventId, 0u);
    EXPECT_TRUE(detail->hasSegmentAddress);
    EXPECT_EQ(detail->segmentAddress, "0x10");
    EXPECT_FALSE(detail->hasStream);

    // A required member of the wrong type passes the reader; the check refuses its default.
    const auto stats = Read<MemSnapshotLeakStatsRequest>("Memory/snapshot/leakStats", R"({"deviceId":3})", error);
    ASSERT_NE(stats, nullptr) << error;
    std::string checkError;
    EXPECT_FALSE(stats->params.CheckParams(checkError));
    EXPECT_EQ(checkError, "Invalid deviceId, detail: Parameter is empty.");
}

TEST(SnapshotReaders, ChartAndListFormsReadOnlyThePage)
{
    std::string error;
    for (const std::string isTable : {"", R"("isTable":1,)", R"("isTable":false,)"}) {
        const auto blocks = Read<MemSnapshotBlocksRequest>(
            "Memory/snapshot/blocks",
            "{" + isTable +
                R"("deviceId":"0","eventType":"x","currentPage":2,"pageSize":50,"orderBy":"id",)"
                R"("filters":{"size":"9"},"startTimestamp":3,"endTimestamp":9})",
            error);
        ASSERT_NE(blocks, nullptr) << error;
        const auto& table = blocks->params.tableViewParams;
        EXPECT_EQ(table.orderBy, "allocEventId") << isTable;
        EXPECT_FALSE(table.desc);
        EXPECT_TRUE(table.filters.empty());
        EXPECT_EQ(table.currentPage, 2);
        EXPECT_EQ(table.pageSize, 50);
        EXPECT_EQ(blocks->params.endTimestamp, 9u);
    }

    const auto events = Read<MemSnapshotEventsRequest>(
        "Memory/snapshot/events", R"({"deviceId":"0","startTimestamp":3,"endTimestamp":9,"pageSize":10})", error);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->params.startTimestamp, 0u);
    EXPECT_EQ(events->params.endTimestamp, 0u);
    EXPECT_EQ(events->params.tableViewParams.pageSize, 10);
    EXPECT_EQ(events->params.tableViewParams.orderBy, "");
}

TEST(SnapshotReaders, TableFormChecksAgainstTheColumns)
{
    Vorn::Test::LogCapture log;
    std::string error;
    const auto refused = Read<MemSnapshotBlocksRequest>(
        "Memory/snapshot/blocks", R"({"isTable":true,"deviceId":"0","eventType":"x","filters":{"size":"9"}})", error);
    EXPECT_EQ(refused, nullptr);
    const std::string reason =
        "Failed set filters from json param: Invalid filter, detail: column 'size' is not searchable";
    EXPECT_EQ(error, reason);
    EXPECT_TRUE(log.Contains("Failed set common table params from json param: " + reason));

    const auto table = Read<MemSnapshotEventsRequest>(
        "Memory/snapshot/events",
        R"({"isTable":true,"deviceId":"0","startTimestamp":3,"endTimestamp":9,"orderBy":"size","order":"descend",)"
        R"("filters":{"callstack":"f"},"rangeFilters":{"reserved":[1,2]}})",
        error);
    ASSERT_NE(table, nullptr) << error;
    EXPECT_EQ(table->params.startTimestamp, 3u);
    EXPECT_EQ(table->params.tableViewParams.orderBy, "size");
    EXPECT_TRUE(table->params.tableViewParams.desc);
    EXPECT_EQ(table->params.tableViewParams.filters.at("callstack"), "f");
}

TEST(SnapshotChecks, BoundariesAndTexts)
{
    MemSnapshotBlocksReqParams blocks;
    blocks.deviceId = "0";
    blocks.eventType = "x";
    using B = MemSnapshotBlocksReqParams;
    ExpectChecks<B>(
        blocks,
        {
            {"Defaults", [](B&) {}, ""},
            {"SizesSwapped", [](B& p) { p.minSize = 4096; }, "[minSize] must be less than [maxSize]."},
            {"EqualSizes", [](B& p) { p.minSize = p.maxSize = 8; }, ""},
            {"IndicesSwapped",
             [](B& p) {
                 p.startTimestamp = 2;
                 p.endTimestamp = 1;
             },
             "The start idx should be less than the end idx."},
            {"EqualIndices", [](B& p) { p.startTimestamp = p.endTimestamp = 5; }, ""},
            {"EndBeyondInt64", [](B& p) { p.endTimestamp = 9223372036854775808ULL; },
             "Invalid idx, detail: exceeds the maximum limit of 9223372036854775807"},
            {"DeviceOf501", [](B& p) { p.deviceId = std::string(501, 'd'); },
             "Invalid deviceId, detail: Parameter length exceeds the upper limit 500."},
            {"DeviceWithSemicolon", [](B& p) { p.deviceId = "0;"; }, "Invalid deviceId, detail: " + ILLEGAL},
            {"EmptyEventType", [](B& p) { p.eventType.clear(); }, "Invalid eventType, detail: Parameter is empty."},
        });

    MemSnapshotEventsReqParams events;
    events.deviceId = "0";
    using E = MemSnapshotEventsReqParams;
    ExpectChecks<E>(
        events, {
                    {"Unpaged", [](E&) {}, ""},
                    {"PageWithoutSize", [](E& p) { p.tableViewParams.currentPage = 1; },
                     "Invalid pagination params, detail: pagesize: 0 is invalid"},
                    {"SizeOver1000",
                     [](E& p) {
                         p.tableViewParams.pageSize = 1001;
                         p.tableViewParams.currentPage = 1;
                     },
                     "Invalid pagination params, detail: pagesize: 1001 is invalid"},
                    {"SizeWithoutPage", [](E& p) { p.tableViewParams.pageSize = 10; },
                     "Invalid pagination params, detail: current page: 0 is invalid"},
                    {"LastPage",
                     [](E& p) {
                         p.tableViewParams.pageSize = 1000;
                         p.tableViewParams.currentPage = 10000000000;
                     },
                     ""},
                    {"PageBeyond",
                     [](E& p) {
                         p.tableViewParams.pageSize = 1000;
                         p.tableViewParams.currentPage = 10000000001;
                     },
                     "Invalid pagination params, detail: current page: 10000000001 is invalid"},
                    {"NegativeSize",
                     [](E& p) {
                         p.tableViewParams.pageSize = -1;
                         p.tableViewParams.currentPage = 1;
                     },
                     "Invalid pagination params, detail: pagesize: -1 is invalid"},
                    {"EmptyDevice", [](E& p) { p.deviceId.clear(); }, "Invalid deviceId, detail: Parameter is empty."},
                    {"EndBeyondInt64", [](E& p) { p.endTimestamp = 9223372036854775808ULL; },
                     "Invalid idx, detail: exceeds the maximum limit of 9223372036854775807"},
                });

    MemSnapshotLeakStatsReqParams stats;
    stats.deviceId = "0";
    using S = MemSnapshotLeakStatsReqParams;
    ExpectChecks<S>(stats, {
                               {"EqualIndices", [](S& p) { p.startTimestamp = p.endTimestamp = 7; }, ""},
                               {"EndAtInt64Max", [](S& p) { p.endTimestamp = 9223372036854775807ULL; }, ""},
                               {"IndicesSwapped", [](S& p) { p.startTimestamp = 1; },
                                "The start idx should be less than the end idx."},
                               {"EndBeyondInt64", [](S& p) { p.endTimestamp = 9223372036854775808ULL; },
                                "Invalid idx, detail: exceeds the maximum limit of 9223372036854775807"},
                               {"DeviceWithTab", [](S& p) { p.deviceId = "0\t"; },
                                "Invalid deviceId, detail: " + ILLEGAL},
                           });
}

TEST(SnapshotWriters, BlocksChartLimitsBarsToTheView)
{
    auto response = Filled<MemSnapshotBlocksResponse>();
    response.minTimestamp = 100;
    response.maxTimestamp = 500;
    response.total = 3;
    for (const int64_t freeEvent : {-1, 600, 300}) {
        BlockViewItemDTO block;
        block.id = 4;
        block.address = 255;
        block.size = 1024;
        block.allocEventId = 10;
        block.freeEventId = freeEvent;
        response.viewBlocks.push_back(block);
    }
    EXPECT_EQ(
        TextOf(response.ToJson()),
        BASE +
            R"(Memory/snapshot/blocks","requestId":7,"result":true,"body":{"minTimestamp":100,)"
            R"("maxTimestamp":500,"minSize":0,"maxSize":0,"total":3,"blocks":[)"
            R"({"id":4,"addr":"255","size":1024,"_startTimestamp":100,"_endTimestamp":500,"allocEventId":10,"freeEventId":-1},)"
            R"({"id":4,"addr":"255","size":1024,"_startTimestamp":100,"_endTimestamp":500,"allocEventId":10,"freeEventId":600},)"
            R"({"id":4,"addr":"255","size":1024,"_startTimestamp":100,"_endTimestamp":300,"allocEventId":10,"freeEventId":300}]}})");
    EXPECT_EQ(response.viewBlocks[0].allocEventId, 10);  // the response itself is unchanged
    EXPECT_EQ(
        TextOf(BlockViewItemDTO()),
        R"({"id":0,"addr":"0","size":0,"_startTimestamp":-1,"_endTimestamp":-1,"allocEventId":-1,"freeEventId":-1})");
}

TEST(SnapshotWriters, BlocksTableHeadersCarryRangesOnlyWhereFilterable)
{
    auto response = Filled<MemSnapshotBlocksResponse>();
    response.isTable = true;
    response.columnRanges = {{"size", {1, 9}}, {"address", {2, 3}}};
    BlockTableItemDTO row;
    row.id = 1;
    row.address = 255;
    row.size = 1.5;
    row.state = "active_allocated";
    response.tableBlocks.push_back(row);
    const auto json = Vorn::Test::ParseValidJson(TextOf(response.ToJson()));
    const auto& headers = json["body"]["headers"];
    ASSERT_EQ(headers.Size(), 7u);
    for (const auto& header : headers.GetArray()) {
        const std::string key = header["key"].GetString();
        EXPECT_EQ(header.HasMember("min"), key == "size") << key;
        EXPECT_EQ(header.HasMember("max"), key == "size") << key;
    }
    EXPECT_EQ(headers[2]["min"].GetInt64(), 1);
    EXPECT_EQ(headers[2]["max"].GetInt64(), 9);
    EXPECT_EQ(TextOf(row), R"({"id":1,"address":"255","size":1.5,"requestedSize":0.0,"state":"active_allocated",)"
                           R"("allocEventId":-1,"freeEventId":-1})");
}

TEST(SnapshotWriters, DetailsAndTheirForms)
{
    TraceEntryDetailDTO event;
    event.id = 3;
    event.action = "alloc";
    event.address = 255;
    event.size = 1572864;
    event.stream = 7;
    event.allocated = 1000;
    event.active = 400;
    event.reserved = 0;
    event.callstack = "f.py:1";
    const std::string eventText =
        R"J({"ID":3,"Action":"alloc","Address":"0xff","Size(MBytes)":1.5,"Stream":7,"Caching Allocated(MBytes)":0.001,)J"
        R"J("Caching Active(MBytes)":0.0,"Caching Reserved(MBytes)":0.0,"CallStack":"f.py:1"})J";
    EXPECT_EQ(TextOf(event), eventText);

    auto block = std::make_unique<BlockDetailDTO>();
    block->id = 9;
    block->address = 255;
    block->size = 1572864;
    block->requestedSize = 1000;
    block->allocEvent = event;
    block->freeCompletedEvent = TraceEntryDetailDTO();  // id -1: as absent
    EXPECT_EQ(TextOf(*block), R"J({"ID":9,"Requested Size(MBytes)":0.001,"Size(MBytes)":1.5,"Address":"255",)J"
                              R"("Alloc Event":)" +
                                  eventText + R"(,"Free Requested Event":{},"Free Completed Event":{}})");

    SegmentDetailDTO segment;
    segment.segment.address = 0;
    segment.segment.stream = 2;
    segment.segmentSize = 2097152;
    segment.blockCount = 3;
    EXPECT_EQ(TextOf(segment),
              R"J({"Address":"0x0","Stream":2,"Segment Size(MBytes)":2.0,"Allocated Size(MBytes)":0.0,)J"
              R"J("Gap Size(MBytes)":0.0,"Block Count":3,"Gap Count":0,"Max Gap Size(MBytes)":0.0,)J"
              R"("Event Message":"allocation event not captured","Alloc Or Map Event":{}})");
    segment.allocOrMapEvent = event;
    EXPECT_EQ(TextOf(segment).find("Event Message"), std::string::npos);

    auto response = Filled<MemSnapshotDetailResponse>();
    EXPECT_EQ(TextOf(response.ToJson()), BASE + R"(Memory/snapshot/detail","requestId":7,"result":true})");
    response.detail = std::move(block);
    EXPECT_NE(TextOf(response.ToJson()).find(R"("result":true,"body":{"ID":9,)"), std::string::npos);
}

TEST(SnapshotWriters, StateEventsCurvesAndStatistics)
{
    auto state = Filled<MemSnapshotStateResponse>();
    SegmentItemDTO segment;
    segment.address = 4096;
    segment.stream = 1;
    segment.size = 8192;
    segment.allocOrMapEventId = -1;
    segment.allocated = 512;
    SegmentBlockItemDTO inner;
    inner.id = 2;
    inner.size = 512;
    inner.offset = 64;
    segment.blocks.push_back(inner);
    state.segments.push_back(segment);
    state.segments.push_back(SegmentItemDTO());
    EXPECT_EQ(TextOf(state.ToJson()),
              BASE + R"(Memory/snapshot/state","requestId":7,"result":true,"body":{"segments":[)"
                     R"({"address":"0x1000","stream":1,"size":8192,"allocOrMapEventId":-1,"allocated":512,)"
                     R"("blocks":[{"id":2,"size":512,"offset":64}]},)"
                     R"({"address":"0x0","stream":0,"size":0,"allocOrMapEventId":0,"allocated":0,"blocks":[]}]}})");

    auto events = Filled<MemSnapshotEventsResponse>();
    events.total = 1;
    TraceEntryListItemDTO item;
    item.id = 0;
    item.action = "free";
    item.address = 255;
    events.listEvents.push_back(item);
    EXPECT_EQ(
        TextOf(events.ToJson()),
        BASE + R"(Memory/snapshot/events","requestId":7,"result":true,"body":{"minTimestamp":0,)"
               R"("maxTimestamp":0,"total":1,"events":[{"id":0,"action":"free","address":255,"size":0,"stream":0}]}})");
    events.isTable = true;
    TraceEntryTableItemDTO row;
    row.callstack = "c";
    events.tableEvents.push_back(row);
    const auto table = Vorn::Test::ParseValidJson(TextOf(events.ToJson()));
    EXPECT_EQ(table["body"]["headers"].Size(), 9u);
    EXPECT_FALSE(table["body"]["headers"][3].HasMember("min"));
    EXPECT_STREQ(table["body"]["events"][0]["callstack"].GetString(), "c");

    auto allocations = Filled<MemSnapshotAllocationsResponse>();
    allocations.maxSize = 5;
    AllocationRecordDTO point;
    point.timestamp = 3;
    point.totalSize = 18446744073709551615ULL;
    allocations.allocations.push_back(point);
    const std::string untotalled = TextOf(allocations.ToJson());
    EXPECT_EQ(untotalled.find("\"total\""), std::string::npos);
    allocations.total = 12;
    EXPECT_EQ(TextOf(allocations.ToJson()),
              BASE + R"(Memory/snapshot/allocations","requestId":7,"result":true,"body":{"minTimestamp":0,)"
                     R"("maxTimestamp":0,"maxSize":5,"total":{"allocations":12},)"
                     R"("allocations":[{"timestamp":3,"totalSize":18446744073709551615}]}})");

    auto lines = Filled<MemSnapshotAllocationLinesResponse>();
    lines.total = 12;
    ReservedRecordDTO reserved;
    reserved.timestamp = -1;
    reserved.reservedSize = 4;
    lines.reservedLine.push_back(reserved);
    EXPECT_EQ(
        TextOf(lines.ToJson()),
        BASE + R"(Memory/snapshot/allocationLines","requestId":7,"result":true,"body":{"minTimestamp":0,)"
               R"("maxTimestamp":0,"total":{"reservedLine":12},"reservedLine":[{"timestamp":-1,"reservedSize":4}]}})");

    auto stats = Filled<MemSnapshotLeakStatsResponse>();
    stats.totalSize = 3.5;
    stats.maxSize = 2.25;
    stats.minSize = 1.25;
    EXPECT_EQ(TextOf(stats.ToJson()), BASE + R"(Memory/snapshot/leakStats","requestId":7,"result":true,"body":)"
                                             R"({"totalSize":3.5,"maxSize":2.25,"minSize":1.25}})");
}

TEST(SnapshotWriters, ImportEvents)
{
    MemSnapshotSliceReadyEvent ready;
    ready.id = 2;
    ready.result = true;
    EXPECT_EQ(TextOf(ready.ToJson()),
              R"({"id":2,"type":"event","moduleName":"leaks","eventName":"parse/memSnapshotSliceReady","result":true,)"
              R"("body":{"fileId":"","fileHash":"","deviceId":"","slice":{"index":-1,"startEventId":0,"endEventId":-1,)"
              R"("ready":false}}})");

    MemSnapshotParseProgressEvent progress;
    progress.fileId = "/d/s.pickle";
    progress.progress = 40;
    EXPECT_EQ(TextOf(progress.ToJson()),
              R"({"id":0,"type":"event","moduleName":"leaks","eventName":"parse/memSnapshotProgress","result":false,)"
              R"("body":{"fileId":"/d/s.pickle","progress":40}})");
}

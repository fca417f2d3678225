// "Memory/snapshot/events", "Memory/snapshot/leakStats" and "Memory/snapshot/state" over the
// WebSocket, on a manifest and slice files the test writes; the state's cache in process.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/snapshot/MemSnapshotHandlers.h"
#include "modules/snapshot/MemoryStateCache.h"
#include "protocol/SnapshotMessages.h"
#include "tests/modules/snapshot/SnapshotSession.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Test::ManifestDevice;
using Vorn::Test::SnapshotSession;
using Builder = Vorn::Test::SnapshotSliceDbBuilder;

// Writes a manifest with small slice databases, asks the snapshot commands about them, and
// compares the answers with values worked out from those few events and blocks. Five tests send
// their requests to a running backend; two call the handler code inside the test process, where
// the state cache can be read and changed directly. The expected numbers hang on the shared data,
// so changing one event or block there moves results in several tests. Two of the four slices
// exist to be refused: one is not ready, the other is ready but unreadable.
constexpr const char* EVENTS = "Memory/snapshot/events";
constexpr const char* LEAKS = "Memory/snapshot/leakStats";
constexpr const char* STATE = "Memory/snapshot/state";
constexpr const char* BLOCKS = "Memory/snapshot/blocks";
constexpr const char* DETAIL = "Memory/snapshot/detail";

// Slice 1 (events 5..11): two touching same-stream maps and a third of another stream, an
// unmap in the middle of the first, a segment at address 0, one allocated and freed again.
void WriteStateSlices(const std::string& snapshot, bool brokenSlices = true)
{
    const std::string artifacts = snapshot + ".quorlet";
    // Slice 0 (events 0..4): release requests on address 64 at 3 and 4, no segment event.
    Builder first;
    // Gives allocations 0, 1 and 2 at addresses 0, 64 and 128, then two release requests for
    // address 64. The two requests let the detail test tell the first from a later one.
    for (int64_t id = 0; id < 5; ++id) {
        first.AddEntry("0", {.id = id, .action = id >= 3 ? Builder::FREE_REQUESTED : Builder::ALLOC,
                             .address = id >= 3 ? 64 : 64 * id, .size = 64});
    }
    // Block 1 lives from event 1 to event 4. Block 2 has -1 as its allocation event, so it was
    // there before the slice's first event.
    first.AddBlock("0", {.id = 1, .address = 64, .size = 64, .allocEventId = 1, .freeEventId = 4})
        .AddBlock("0", {.id = 2, .address = 128, .size = 64, .allocEventId = -1, .freeEventId = 0});
    first.Write(artifacts + "/s0.db");
    Builder second;
    using B = Builder;
    // Events 5 and 6 join into 0x200000 to 0x400000, while event 7 touches that range but stays
    // apart because its stream is 1. Event 8 cuts out 0x280000 to 0x290000, leaving 0x200000 to
    // 0x280000 and 0x290000 to 0x400000. With the segment at address 0, four segments remain after
    // event 11.
    second.AddEntry("0", {.id = 5, .action = B::SEGMENT_MAP, .address = 0x200000, .size = 0x100000, .callstack = "a"})
        .AddEntry("0", {.id = 6, .action = B::SEGMENT_MAP, .address = 0x300000, .size = 0x100000})
        .AddEntry("0", {.id = 7, .action = B::SEGMENT_MAP, .address = 0x400000, .size = 0x100000, .stream = 1})
        .AddEntry("0", {.id = 8, .action = B::SEGMENT_UNMAP, .address = 0x280000, .size = 0x10000})
        .AddEntry("0", {.id = 9, .action = B::SEGMENT_ALLOC, .address = 0, .size = 4096})
        .AddEntry("0", {.id = 10, .action = B::SEGMENT_ALLOC, .address = 0x600000, .size = 8192})
        .AddEntry("0", {.id = 11, .action = B::SEGMENT_FREE, .address = 0x600000, .size = 8192});
    // Blocks 6 and 7 fall into the lower piece of the split range, block 9 into the segment at
    // address 0. Only block 7 is released, at event 10, so states and statistics at event 11 count
    // the other two.
    second.AddBlock("0", {.id = 6, .address = 0x200200, .size = 512, .allocEventId = 6, .freeEventId = -1})
        .AddBlock("0", {.id = 7, .address = 0x200400, .size = 256, .allocEventId = 7, .freeEventId = 10})
        .AddBlock("0", {.id = 9, .address = 0x10, .size = 100, .state = B::INACTIVE, .allocEventId = 9,
                        .freeEventId = -1});
    second.Write(artifacts + "/s1.db");
    // The manifest calls slice 3 ready, so requests for it get as far as opening this file and
    // fail there. Slice 2 is not ready and has no file.
    std::ofstream(artifacts + "/s3.db") << "not a database\n";
    ManifestDevice device;
    device.eventCount = 20;
    device.slices = {{0, 0, 4, "s0.db", true}, {1, 5, 11, "s1.db", true}, {2, 12, 14, "s2.db", false},
                     {3, 15, 19, "s3.db", true}};
    // The last entry is the latest ready slice, which a request without a slice index is answered
    // from. With the broken slices that is 3, without them 1.
    device.readyOrder = {0, 1, 3};
    // Keeps just slices 0 and 1, whose events 0 to 11 make a count of 12, so that the latest ready
    // slice is one that can be opened.
    if (!brokenSlices) {
        device.eventCount = 12;
        device.slices.resize(2);
        device.readyOrder = {0, 1};
    }
    Vorn::Test::WriteSliceManifest(snapshot, Vorn::Test::SliceManifestJson({{"0", device}}, "complete", "", 10));
}

class SnapshotStateViewsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no request is sent to a
        // backend that did not start.
        ASSERT_TRUE(session.IsReady());
        snapshot = (dir / "state.pickle").string();
        std::ofstream(snapshot) << "pickle";
        WriteStateSlices(snapshot);
    }

    rapidjson::Document Ask(const char* command, const std::string& params, const std::string& path = "")
    {
        return session.Ask(command, params, path.empty() ? snapshot : path);
    }

    // An empty expected error asks only for some message. The last check makes sure the command
    // itself refused, not a backend that does not know it. The fatal assertion leaves this helper
    // alone; the calling test goes on.
    void ExpectFailure(const char* command, const std::string& params, const std::string& error)
    {
        const auto answer = Ask(command, params);
        ASSERT_TRUE(answer.IsObject()) << params;
        EXPECT_FALSE(answer["result"].GetBool()) << params;
        if (!error.empty()) {
            EXPECT_EQ(SnapshotSession::Error(answer), error) << command << " " << params;
        } else {
            EXPECT_FALSE(SnapshotSession::Error(answer).empty()) << params;
        }
        EXPECT_EQ(SnapshotSession::Error(answer).find("not supported"), std::string::npos);
    }

    Vorn::Test::TempDir dir{"pendrask-snapshot-state"};
    SnapshotSession session;
    std::string snapshot;
};

TEST_F(SnapshotStateViewsEndToEnd, EventsListAndTable)
{
    // Page 2 of size 3 skips events 5, 6 and 7 and begins at 8. The timestamps and the total still
    // describe the whole slice, 5 to 11 and seven events.
    const auto list = Ask(EVENTS, R"({"deviceId":"0","sliceIndex":1,"currentPage":2,"pageSize":3})");
    ASSERT_TRUE(SnapshotSession::Succeeded(list)) << SnapshotSession::Error(list);
    EXPECT_EQ(list["body"]["minTimestamp"].GetInt(), 5);
    EXPECT_EQ(list["body"]["maxTimestamp"].GetInt(), 11);
    EXPECT_EQ(list["body"]["total"].GetInt(), 7) << "whatever the page";
    ASSERT_EQ(list["body"]["events"].Size(), 3u);
    EXPECT_EQ(list["body"]["events"][0]["id"].GetInt(), 8);
    EXPECT_EQ(std::string(list["body"]["events"][0]["action"].GetString()), "segment_unmap");

    // The filter is written in capitals while the stored action is in lower case, and it still
    // matches. It finds the maps 5, 6 and 7 but not "segment_unmap", which does not contain the
    // text. Descending ids put 7 first.
    const auto table = Ask(EVENTS, R"({"deviceId":"0","sliceIndex":1,"isTable":true,"currentPage":1,"pageSize":10,)"
                                   R"("filters":{"action":"SEGMENT_MAP"},"orderBy":"id","order":"descend"})");
    ASSERT_TRUE(SnapshotSession::Succeeded(table)) << SnapshotSession::Error(table);
    const auto& headers = table["body"]["headers"];
    ASSERT_EQ(headers.Size(), 9u);
    EXPECT_EQ(std::string(headers[0]["key"].GetString()), "id");
    EXPECT_EQ(std::string(headers[8]["key"].GetString()), "callstack");
    EXPECT_EQ(table["body"]["total"].GetInt(), 3);
    ASSERT_EQ(table["body"]["events"].Size(), 3u);
    EXPECT_EQ(table["body"]["events"][0]["id"].GetInt(), 7);
    // The size range is in units of 1024 bytes: events 9 and 10 have 4096 and 8192 bytes, thus 4
    // and 8, and both ends count. Event 11 also has 8192 bytes but lies after the window's end at
    // 10.
    const auto window = Ask(EVENTS, R"({"deviceId":"0","sliceIndex":1,"isTable":true,"currentPage":1,"pageSize":10,)"
                                    R"("startTimestamp":6,"endTimestamp":10,"rangeFilters":{"size":[4,8]}})");
    ASSERT_TRUE(SnapshotSession::Succeeded(window)) << SnapshotSession::Error(window);
    ASSERT_EQ(window["body"]["events"].Size(), 2u) << "4096 and 8192 bytes";
    EXPECT_DOUBLE_EQ(window["body"]["events"][0]["size"].GetDouble(), 4.0);

    const std::string tag = "[MemSnapshotHandler] ";
    // No slice is named here, and the latest ready one cannot be opened. Getting the message about
    // the parameters shows that they are checked before the database is touched.
    ExpectFailure(EVENTS, R"({"deviceId":"0","currentPage":1,"pageSize":100001})",
                  tag + "Invalid params: pageSize must be less than 100000");
    ExpectFailure(EVENTS, R"({"deviceId":"0","currentPage":0,"pageSize":10})",
                  tag + "Invalid params: pageSize and currentPage must be greater than 0");
    // The page times its size is 4611686018427387904 * 2 = 2^63, one more than a signed 64-bit
    // number holds. The page one lower gives 2^63 - 2, which fits, so that request succeeds below.
    ExpectFailure(EVENTS, R"({"deviceId":"0","currentPage":4611686018427387904,"pageSize":2})",
                  tag + "Invalid params: currentPage exceeds the maximum value");
    EXPECT_TRUE(SnapshotSession::Succeeded(Ask(EVENTS, R"({"deviceId":"0","sliceIndex":1,"currentPage":4611686018427387903,"pageSize":2})")));
    ExpectFailure(EVENTS, R"({"deviceId":"0","isTable":true,"startTimestamp":9,"endTimestamp":8})", "");
    ExpectFailure(EVENTS, R"({"deviceId":"0","isTable":true,"currentPage":1,"pageSize":1001})", "");
    ExpectFailure(EVENTS, R"({"deviceId":"0","isTable":true,"currentPage":10000000001,"pageSize":10})", "");
    // For events a slice that is not ready is an error, unlike leak statistics, which answer with
    // zeros.
    ExpectFailure(EVENTS, R"({"deviceId":"0","sliceIndex":2,"currentPage":1,"pageSize":10})",
                  tag + "Failed to query events: get database connection failed");
    for (const char* device : {"0' OR '1'='1", "0\\\"", "0;", "0 --"}) {
        ExpectFailure(EVENTS, std::string(R"({"deviceId":")") + device + R"(","currentPage":1,"pageSize":10})", "");
    }
    EXPECT_TRUE(session.backend.HeartCheck());
}

TEST_F(SnapshotStateViewsEndToEnd, LeakStatistics)
{
    // Blocks 6 and 9 are unreleased at 11, with 512 and 100 bytes. In units of 1024 bytes, rounded
    // to three decimals, they give 0.5 and 0.098, and their 612 bytes together 0.598. Block 7 was
    // released at 10 and does not count.
    const auto stats = Ask(LEAKS, R"({"deviceId":"0","sliceIndex":1,"startTimestamp":5,"endTimestamp":11})");
    ASSERT_TRUE(SnapshotSession::Succeeded(stats)) << SnapshotSession::Error(stats);
    EXPECT_DOUBLE_EQ(stats["body"]["totalSize"].GetDouble(), 0.598);
    EXPECT_DOUBLE_EQ(stats["body"]["maxSize"].GetDouble(), 0.5);
    EXPECT_DOUBLE_EQ(stats["body"]["minSize"].GetDouble(), 0.098);
    // Having no data yet is a success with zeros, whether the snapshot has no manifest or the
    // slice is not ready. A ready slice that cannot be opened is a failure, as the request after
    // the loop shows.
    for (const auto& [params, path] : std::vector<std::pair<std::string, std::string>>{
             {R"({"deviceId":"0","endTimestamp":3})", (dir / "none.pickle").string()},
             {R"({"deviceId":"0","sliceIndex":2,"endTimestamp":13})", ""}}) {
        const auto zero = Ask(LEAKS, params, path);
        ASSERT_TRUE(SnapshotSession::Succeeded(zero)) << SnapshotSession::Error(zero);
        EXPECT_EQ(zero["body"]["totalSize"].GetDouble(), 0.0);
    }
    ExpectFailure(LEAKS, R"({"deviceId":"0","sliceIndex":3,"endTimestamp":16})",
                  "[MemSnapshotLeakStatsHandler] Failed to query leak stats: get database connection failed");
}

TEST_F(SnapshotStateViewsEndToEnd, StateAfterAnEvent)
{
    const auto state = Ask(STATE, R"({"deviceId":"0","sliceIndex":1,"eventId":11})");
    ASSERT_TRUE(SnapshotSession::Succeeded(state)) << SnapshotSession::Error(state);
    const auto& segments = state["body"]["segments"];
    ASSERT_EQ(segments.Size(), 4u);
    EXPECT_EQ(std::string(segments[0]["address"].GetString()), "0x0");
    // Offsets count from the start of the segment: the block at 0x10 in the segment at 0 gives 16,
    // and 0x200200 less 0x200000 gives 512 further down.
    EXPECT_EQ(segments[0]["blocks"][0]["offset"].GetInt(), 16);
    EXPECT_EQ(std::string(segments[1]["address"].GetString()), "0x200000");
    // The unmap at 0x280000 cut this range short: 0x280000 - 0x200000 = 0x80000.
    EXPECT_EQ(segments[1]["size"].GetInt(), 0x80000);
    ASSERT_EQ(segments[1]["blocks"].Size(), 1u) << "the block freed at 10 is gone";
    EXPECT_EQ(segments[1]["blocks"][0]["offset"].GetInt(), 512);
    EXPECT_EQ(segments[1]["allocated"].GetInt(), 512);
    EXPECT_EQ(std::string(segments[2]["address"].GetString()), "0x400000");
    EXPECT_EQ(segments[2]["stream"].GetInt(), 1);
    // The rest above the hole comes last, so the list is not in address order. No event mapped
    // this piece as such, hence the -1 for its origin.
    EXPECT_EQ(std::string(segments[3]["address"].GetString()), "0x290000");
    EXPECT_EQ(segments[3]["allocOrMapEventId"].GetInt(), -1);

    // Slice 0 has no segment events, so the answer must carry an empty array, not leave the field
    // out or fail.
    const auto empty = Ask(STATE, R"({"deviceId":"0","sliceIndex":0,"eventId":4})");
    ASSERT_TRUE(SnapshotSession::Succeeded(empty));
    EXPECT_TRUE(empty["body"]["segments"].IsArray());
    EXPECT_EQ(empty["body"]["segments"].Size(), 0u);
    // One above the largest signed 64-bit value is refused. The largest value itself is accepted
    // on the next line, although it lies far beyond the slice's last event, 11.
    ExpectFailure(STATE, R"({"deviceId":"0","eventId":9223372036854775808})", "eventId exceeds INT64_MAX");
    EXPECT_TRUE(SnapshotSession::Succeeded(Ask(STATE, R"({"deviceId":"0","sliceIndex":1,"eventId":9223372036854775807})")));
    ExpectFailure(STATE, R"({"deviceId":")" + std::string(501, 'a') + R"(","eventId":1})",
                  "Invalid deviceId, detail: Parameter length exceeds the upper limit 500.");
    ExpectFailure(STATE, R"({"deviceId":"0","sliceIndex":2,"eventId":13})",
                  "[MemSnapshotStateHandler] Failed to query state: get database connection failed");
    EXPECT_TRUE(session.backend.HeartCheck());
}

TEST_F(SnapshotStateViewsEndToEnd, StateIsCachedUnderTheSliceScope)
{
    using namespace Vorn::Module::MemSnapshot;
    Vorn::Test::SessionScope scope;
    // The cache belongs to the process, so entries left by another test could make the lookups
    // below succeed without the handler having stored anything.
    MemoryStateCache::Instance().Clear();
    QueryMemSnapshotStateHandler handler;
    const std::string plain = (dir / "plain.pickle").string();
    WriteStateSlices(plain, false);
    // The request sets no slice index, yet the entry must be stored under the slice it was
    // resolved to, "#slice=1". A key without the slice would let states of different slices answer
    // for one another.
    auto request = std::make_unique<Vorn::Protocol::MemSnapshotStateRequest>();
    request->projectName = plain;
    request->deviceId = "0";
    request->eventId = 11;
    std::unique_ptr<Vorn::Protocol::Request> base = std::move(request);
    EXPECT_TRUE(handler.HandleRequest(base));
    EXPECT_TRUE(GetCachedMemoryState(plain + "#slice=1", "0", 11).has_value()) << "the latest ready slice";
    // Names slice 1 openly, because the latest ready slice of this snapshot is 3, the one that
    // cannot be opened. The key has the same form as before.
    auto sliced = std::make_unique<Vorn::Protocol::MemSnapshotStateRequest>();
    sliced->projectName = snapshot;
    sliced->deviceId = "0";
    sliced->eventId = 11;
    sliced->sliceIndex = 1;
    base = std::move(sliced);
    EXPECT_TRUE(handler.HandleRequest(base));
    const auto cached = GetCachedMemoryState(snapshot + "#slice=1", "0", 11);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->size(), 4u);
    // Both the database class and the cache outlive the test, so they are emptied before the next
    // one runs.
    Vorn::Module::FullDb::MemSnapshotDatabase::Reset();
    MemoryStateCache::Instance().Clear();
}

TEST_F(SnapshotStateViewsEndToEnd, BlocksChartAndTable)
{
    const auto chart = Ask(BLOCKS, R"({"deviceId":"0","eventType":"x","sliceIndex":1})");
    ASSERT_TRUE(SnapshotSession::Succeeded(chart)) << SnapshotSession::Error(chart);
    const auto& body = chart["body"];
    EXPECT_EQ(body["minTimestamp"].GetInt(), 5);
    EXPECT_EQ(body["maxTimestamp"].GetInt(), 11);
    // The chart gives 0 for both size limits when the request sets none, although the blocks have
    // 100 to 512 bytes.
    EXPECT_EQ(body["minSize"].GetInt(), 0);
    EXPECT_EQ(body["maxSize"].GetInt(), 0);
    EXPECT_EQ(body["total"].GetInt(), 3);
    ASSERT_EQ(body["blocks"].Size(), 3u);
    std::vector<std::pair<int64_t, int64_t>> bars;
    for (const auto& bar : body["blocks"].GetArray()) {
        bars.emplace_back(bar["_startTimestamp"].GetInt64(), bar["_endTimestamp"].GetInt64());
    }
    // Blocks 6 and 9 have no release event, so their bars run to the slice's end at 11. Block 7
    // ends at its release, 10.
    EXPECT_EQ(bars, (std::vector<std::pair<int64_t, int64_t>>{{6, 11}, {7, 10}, {9, 11}}));
    const auto early = Ask(BLOCKS, R"({"deviceId":"0","eventType":"x","sliceIndex":0})");
    ASSERT_TRUE(SnapshotSession::Succeeded(early));
    // Block 2 has -1 as its allocation event; its bar starts at the slice's first event, 0.
    EXPECT_EQ(early["body"]["blocks"][0]["_startTimestamp"].GetInt(), 0) << "allocated before the range";
    // 32000 is the largest page size the chart accepts; 32001 is refused below.
    const auto paged = Ask(BLOCKS, R"({"deviceId":"0","eventType":"x","sliceIndex":1,"currentPage":1,"pageSize":32000})");
    ASSERT_TRUE(SnapshotSession::Succeeded(paged));
    EXPECT_EQ(paged["body"]["total"].GetInt(), 3);
    ExpectFailure(BLOCKS, R"({"deviceId":"0","eventType":"x","currentPage":1,"pageSize":32001})",
                  "Invalid pagination params, detail: pageSize must not exceed 32000");

    // A slice from 7 to 7 shows 7 to 8.
    const std::string single = (dir / "single.pickle").string();
    Builder::Generated("0", 0, 7).Write(single + ".quorlet/a.db");
    Builder::Generated("0", 7, 1).Write(single + ".quorlet/b.db");
    // The ready order is left empty and the request names no slice, yet slice 1 must answer. Its
    // only event is 7, so the upper end is raised to 8 to give the range a width.
    ManifestDevice device{8, {{0, 0, 6, "a.db", true}, {1, 7, 7, "b.db", true}}, {}};
    Vorn::Test::WriteSliceManifest(single, Vorn::Test::SliceManifestJson({{"0", device}}, "complete", "", 10));
    const auto one = Ask(BLOCKS, R"({"deviceId":"0","eventType":"x"})", single);
    ASSERT_TRUE(SnapshotSession::Succeeded(one)) << SnapshotSession::Error(one);
    EXPECT_EQ(one["body"]["minTimestamp"].GetInt(), 7);
    EXPECT_EQ(one["body"]["maxTimestamp"].GetInt(), 8);

    const auto table = Ask(BLOCKS, R"({"deviceId":"0","eventType":"x","sliceIndex":1,"isTable":true,)"
                                   R"("filters":{"state":"ACTIVE"},"orderBy":"size","order":"descend"})");
    ASSERT_TRUE(SnapshotSession::Succeeded(table)) << SnapshotSession::Error(table);
    const auto& headers = table["body"]["headers"];
    ASSERT_EQ(headers.Size(), 7u);
    // Collects the columns that carry limits. The test expects them for the three id columns only,
    // so a limit added to another column fails here.
    std::vector<std::string> bounded;
    for (const auto& header : headers.GetArray()) {
        if (header.HasMember("min")) {
            bounded.push_back(header["key"].GetString());
        }
    }
    EXPECT_EQ(bounded, (std::vector<std::string>{"id", "allocEventId", "freeEventId"}));
    EXPECT_EQ(headers[0]["min"].GetInt(), 6);
    EXPECT_EQ(headers[0]["max"].GetInt(), 9);
    // Unreleased blocks bring the lower limit of the release column down to -1. The upper limit is
    // 11, the slice's last event, although the latest release stored is 10.
    EXPECT_EQ(headers[5]["min"].GetInt(), -1);
    EXPECT_EQ(headers[5]["max"].GetInt(), 11);
    std::vector<int64_t> ids;
    for (const auto& row : table["body"]["blocks"].GetArray()) {
        ids.push_back(row["id"].GetInt64());
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{6, 7, 9})) << "inactive matches ACTIVE too; by size, largest first";
    struct Case {
        std::string params;
        int64_t total;
    };
    // The plain limits are in bytes: 512 and 256 lie within 200 to 600. The range filter uses
    // units of 1024 bytes, so only 256 bytes, which is 0.25, fits between 0.2 and 0.3. Blocks 6
    // and 9 are unreleased at 11. Page 0 with size 0 turns paging off and returns all three.
    for (const auto& c : std::vector<Case>{{R"("minSize":200,"maxSize":600)", 2},
                                           {R"("rangeFilters":{"size":[0.2,0.3]})", 1},
                                           {R"("onlyUnreleasedInRange":true,"endTimestamp":11)", 2},
                                           {R"("currentPage":0,"pageSize":0)", 3}}) {
        const auto answer =
            Ask(BLOCKS, R"({"deviceId":"0","eventType":"x","sliceIndex":1,"isTable":true,)" + c.params + "}");
        ASSERT_TRUE(SnapshotSession::Succeeded(answer)) << c.params << SnapshotSession::Error(answer);
        EXPECT_EQ(answer["body"]["total"].GetInt(), c.total) << c.params;
        EXPECT_EQ(answer["body"]["blocks"].Size(), static_cast<size_t>(c.total)) << c.params;
    }
    // The first entry breaks two rules, a device id with ";" and a minimum above the maximum. The
    // expected text shows that the sizes are checked first. A page size of 0 is refused when the
    // page is 5, while both at 0 were accepted above.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {R"("deviceId":"0;","minSize":5,"maxSize":4)", "[minSize] must be less than [maxSize]."},
        {R"("deviceId":"0","startTimestamp":9,"endTimestamp":8)", "The start idx should be less than the end idx."},
        {R"("deviceId":"0","endTimestamp":9223372036854775808)",
         "Invalid idx, detail: exceeds the maximum limit of 9223372036854775807"},
        {R"("deviceId":"0","isTable":true,"currentPage":1,"pageSize":1001)",
         "Invalid pagination params, detail: pagesize: 1001 is invalid"},
        {R"("deviceId":"0","isTable":true,"currentPage":5,"pageSize":0)",
         "Invalid pagination params, detail: pagesize: 0 is invalid"},
        {R"("deviceId":"0","isTable":true,"currentPage":10000000001,"pageSize":10)",
         "Invalid pagination params, detail: current page: 10000000001 is invalid"},
    };
    for (const auto& [params, error] : refusals) {
        ExpectFailure(BLOCKS, "{" + params + R"(,"eventType":"x"})", error);
    }
    ExpectFailure(BLOCKS, R"({"deviceId":"0","eventType":"x|"})",
                  "Invalid eventType, detail: Parameter contains illegal character, such as '|', ';', '&', '$', etc.");
    // A filter value is text to be matched, so quotes, semicolons and dashes are not refused as
    // they are in a device id. No address contains them, which gives a success with no rows.
    for (const char* value : {"'", "\\\"", ";", "--"}) {
        const auto hostile = Ask(BLOCKS, std::string(R"({"deviceId":"0","eventType":"x","sliceIndex":1,"isTable":true,)") +
                                             R"("filters":{"address":")" + value + R"("}})");
        ASSERT_TRUE(SnapshotSession::Succeeded(hostile)) << value;
        EXPECT_EQ(hostile["body"]["total"].GetInt(), 0) << value;
    }
    EXPECT_TRUE(session.backend.HeartCheck());
}

TEST_F(SnapshotStateViewsEndToEnd, DetailsOfBlocksEventsAndSegments)
{
    // Events 3 and 4 both request the release of address 64, and the earlier one is reported. The
    // completed event follows the block's release event number, 4, even though that entry is
    // itself stored as a request.
    const auto block = Ask(DETAIL, R"({"deviceId":"0","type":"block","id":1,"sliceIndex":0})");
    ASSERT_TRUE(SnapshotSession::Succeeded(block)) << SnapshotSession::Error(block);
    EXPECT_EQ(block["body"]["ID"].GetInt(), 1);
    EXPECT_EQ(block["body"]["Alloc Event"]["ID"].GetInt(), 1);
    EXPECT_EQ(block["body"]["Free Requested Event"]["ID"].GetInt(), 3) << "the first request after the allocation";
    EXPECT_EQ(block["body"]["Free Completed Event"]["ID"].GetInt(), 4);
    // Missing events are empty objects, so a client can read the three fields without testing for
    // them. Block 2 has release event 0, and that field is empty as well, although slice 0
    // contains an event 0.
    const auto early = Ask(DETAIL, R"({"deviceId":"0","type":"block","id":2,"sliceIndex":0})");
    ASSERT_TRUE(SnapshotSession::Succeeded(early));
    for (const char* event : {"Alloc Event", "Free Requested Event", "Free Completed Event"}) {
        EXPECT_TRUE(early["body"][event].IsObject() && early["body"][event].ObjectEmpty()) << event;
    }

    const auto own = Ask(DETAIL, R"({"deviceId":"0","type":"event","id":8,"sliceIndex":1})");
    ASSERT_TRUE(SnapshotSession::Succeeded(own));
    EXPECT_EQ(std::string(own["body"]["Action"].GetString()), "segment_unmap");
    // Event 3 lies in slice 0 while the request names slice 1, so the search must go on to other
    // ready slices. Event 13 below belongs to slice 2, which is not ready, and is therefore not
    // found.
    const auto other = Ask(DETAIL, R"({"deviceId":"0","type":"event","id":3,"sliceIndex":1})");
    ASSERT_TRUE(SnapshotSession::Succeeded(other)) << "found in the ready slice holding it";
    EXPECT_EQ(other["body"]["ID"].GetInt(), 3);
    ExpectFailure(DETAIL, R"({"deviceId":"0","type":"event","id":13,"sliceIndex":1})",
                  "[MemSnapshotDetailHandler] Failed to query event detail: event not found with id 13");

    // The object is left open on purpose; the requests below add the address and the stream and
    // close it.
    const std::string segment = R"({"deviceId":"0","type":"segment","id":0,"sliceIndex":1,"eventId":11,)";
    const auto detail = Ask(DETAIL, segment + R"("segmentAddress":"0x200000","stream":0})");
    ASSERT_TRUE(SnapshotSession::Succeeded(detail)) << SnapshotSession::Error(detail);
    EXPECT_EQ(detail["body"]["Block Count"].GetInt(), 1);
    // The one block covers bytes 512 to 1024 of the segment, leaving a gap before it and one after
    // it. The segment's 0x80000 bytes are 0.5 MB.
    EXPECT_EQ(detail["body"]["Gap Count"].GetInt(), 2);
    EXPECT_DOUBLE_EQ(detail["body"]["Segment Size(MBytes)"].GetDouble(), 0.5);
    EXPECT_EQ(detail["body"]["Alloc Or Map Event"]["ID"].GetInt(), 5);
    // The decimal form of 0x290000, the piece above the hole. Its origin event is -1, so a message
    // stands in for the event.
    const auto piece = Ask(DETAIL, segment + R"("segmentAddress":"2686976","stream":0})");
    ASSERT_TRUE(SnapshotSession::Succeeded(piece)) << SnapshotSession::Error(piece);
    EXPECT_EQ(std::string(piece["body"]["Event Message"].GetString()), "allocation event not captured");
    // Without "0x" this is read as decimal, and the letters after 12 make it invalid.
    ExpectFailure(DETAIL, segment + R"("segmentAddress":"12ab","stream":0})",
                  "Failed to query segment detail: invalid segmentAddress 12ab");
    // A segment does start at this address, but in stream 1, so the lookup has to compare the
    // stream as well.
    ExpectFailure(DETAIL, segment + R"("segmentAddress":"0x400000","stream":0})",
                  "[MemSnapshotDetailHandler] Failed to query segment detail: segment not found");
    ExpectFailure(DETAIL, R"({"deviceId":"0","type":"blob","id":1})", "Invalid type");
    // The stream is missing, which is refused as incomplete parameters before any segment is
    // looked up.
    ExpectFailure(DETAIL, R"({"deviceId":"0","type":"segment","id":1,"eventId":1,"segmentAddress":"0x0"})",
                  "Invalid segment detail params");
    ExpectFailure(DETAIL, R"({"deviceId":"0","type":"segment","id":1,"eventId":9223372036854775808,)"
                          R"("segmentAddress":"0x0","stream":0})",
                  "eventId exceeds INT64_MAX");
    // The check for illegal characters comes before the number is parsed, hence another message
    // than for "12ab".
    ExpectFailure(DETAIL, segment + R"("segmentAddress":"0x2;","stream":0})",
                  "Invalid segmentAddress, detail: Parameter contains illegal character, such as '|', ';', '&', '$', "
                  "etc.");
    // A ready slice whose file is no database fails; a slice not ready yet is like no slice.
    ExpectFailure(DETAIL, R"({"deviceId":"0","type":"event","id":16,"sliceIndex":3})",
                  "[MemSnapshotDetailHandler] Failed to query detail: get database connection failed");
    // The same event 13 gave "not found" when asked through slice 1. Asked through the pending
    // slice itself, the answer is a success without a body, just as for a snapshot with no
    // manifest.
    const auto pending = Ask(DETAIL, R"({"deviceId":"0","type":"event","id":13,"sliceIndex":2})");
    ASSERT_TRUE(SnapshotSession::Succeeded(pending));
    EXPECT_FALSE(pending.HasMember("body"));
    const auto none = Ask(DETAIL, R"({"deviceId":"0","type":"event","id":1})", (dir / "none.pickle").string());
    ASSERT_TRUE(SnapshotSession::Succeeded(none));
    EXPECT_FALSE(none.HasMember("body"));
    EXPECT_TRUE(session.backend.HeartCheck());
}

TEST_F(SnapshotStateViewsEndToEnd, SecondSegmentDetailReadsTheCache)
{
    using namespace Vorn::Module::MemSnapshot;
    // The first query has to miss, otherwise the entry found after it would prove nothing about
    // storing.
    MemoryStateCache::Instance().Clear();
    Vorn::Protocol::MemSnapshotDetailRequest request;
    request.projectName = snapshot;
    request.deviceId = "0";
    request.type = "segment";
    request.sliceIndex = 1;
    request.eventId = 11;
    request.segmentAddress = "0x200000";
    // The context names slice 1, and its database must be open before the handler function is
    // called directly, since no request handling does it here.
    const auto context = MakeSnapshotQueryContext(request, "0", 1);
    ASSERT_TRUE(OpenDatabaseOf(context));
    std::string message;
    const auto first = QueryMemSnapshotDetailHandler::QuerySegmentDetail(request, context.database, message);
    ASSERT_TRUE(first) << message;
    auto cached = GetCachedMemoryState(snapshot + "#slice=1", "0", 11);
    ASSERT_TRUE(cached.has_value()) << "stored on the miss";
    // Marks the copied state with a size the blocks cannot add up to; the real sum is 512. When
    // the second query reports 777, it has read the stored entry and not replayed the events.
    for (auto& segment : *cached) {
        segment.allocated = 777;  // no replay could produce this
    }
    // The key must be the one the handler uses, or the second query would miss the marked entry
    // and replay.
    PutCachedMemoryState(snapshot + "#slice=1", "0", 11, *cached);
    const auto second = QueryMemSnapshotDetailHandler::QuerySegmentDetail(request, context.database, message);
    ASSERT_TRUE(second) << message;
    EXPECT_EQ(second->allocatedSize, 777u);
    uint64_t address = 0;
    EXPECT_TRUE(ParseSegmentAddress("0x1F", address));
    EXPECT_EQ(address, 31u);
    // The prefix selects the base: "0x" is hexadecimal, and a leading 0 is octal, so "017" is 1 *
    // 8 + 7 = 15.
    EXPECT_TRUE(ParseSegmentAddress("017", address));
    EXPECT_EQ(address, 15u);
    // A minus sign is accepted and the value wraps round in unsigned 64 bits, so "-1" becomes the
    // largest address.
    EXPECT_TRUE(ParseSegmentAddress("-1", address));
    EXPECT_EQ(address, UINT64_MAX);
    // These have no digits at all, have letters left over after the number, or, with twenty nines,
    // exceed 64 bits.
    for (const char* bad : {"", "12ab", "0x", "-", "99999999999999999999", " "}) {
        EXPECT_FALSE(ParseSegmentAddress(bad, address)) << bad;
    }
    Vorn::Module::FullDb::MemSnapshotDatabase::Reset();
    MemoryStateCache::Instance().Clear();
}

}  // namespace

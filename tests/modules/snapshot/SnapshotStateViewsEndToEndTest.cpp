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

constexpr const char* EVENTS = "Memory/snapshot/events";
constexpr const char* LEAKS = "Memory/snapshot/leakStats";
constexpr const char* STATE = "Memory/snapshot/state";

// Slice 1 (events 5..11): two touching same-stream maps and a third of another stream, an
// unmap in the middle of the first, a segment at address 0, one allocated and freed again.
void WriteStateSlices(const std::string& snapshot, bool brokenSlices = true)
{
    const std::string artifacts = snapshot + ".quorlet";
    Builder first;
    for (int64_t id = 0; id < 5; ++id) {
        first.AddEntry("0", {.id = id, .action = Builder::ALLOC, .address = 64 * id, .size = 64});
    }
    first.Write(artifacts + "/s0.db");
    Builder second;
    using B = Builder;
    second.AddEntry("0", {.id = 5, .action = B::SEGMENT_MAP, .address = 0x200000, .size = 0x100000, .callstack = "a"})
        .AddEntry("0", {.id = 6, .action = B::SEGMENT_MAP, .address = 0x300000, .size = 0x100000})
        .AddEntry("0", {.id = 7, .action = B::SEGMENT_MAP, .address = 0x400000, .size = 0x100000, .stream = 1})
        .AddEntry("0", {.id = 8, .action = B::SEGMENT_UNMAP, .address = 0x280000, .size = 0x10000})
        .AddEntry("0", {.id = 9, .action = B::SEGMENT_ALLOC, .address = 0, .size = 4096})
        .AddEntry("0", {.id = 10, .action = B::SEGMENT_ALLOC, .address = 0x600000, .size = 8192})
        .AddEntry("0", {.id = 11, .action = B::SEGMENT_FREE, .address = 0x600000, .size = 8192});
    second.AddBlock("0", {.id = 6, .address = 0x200200, .size = 512, .allocEventId = 6, .freeEventId = -1})
        .AddBlock("0", {.id = 7, .address = 0x200400, .size = 256, .allocEventId = 7, .freeEventId = 10})
        .AddBlock("0", {.id = 9, .address = 0x10, .size = 100, .state = B::INACTIVE, .allocEventId = 9,
                        .freeEventId = -1});
    second.Write(artifacts + "/s1.db");
    std::ofstream(artifacts + "/s3.db") << "not a database\n";
    ManifestDevice device;
    device.eventCount = 20;
    device.slices = {{0, 0, 4, "s0.db", true}, {1, 5, 11, "s1.db", true}, {2, 12, 14, "s2.db", false},
                     {3, 15, 19, "s3.db", true}};
    device.readyOrder = {0, 1, 3};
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
        ASSERT_TRUE(session.IsReady());
        snapshot = (dir / "state.pickle").string();
        std::ofstream(snapshot) << "pickle";
        WriteStateSlices(snapshot);
    }

    rapidjson::Document Ask(const char* command, const std::string& params, const std::string& path = "")
    {
        return session.Ask(command, params, path.empty() ? snapshot : path);
    }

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
    const auto list = Ask(EVENTS, R"({"deviceId":"0","sliceIndex":1,"currentPage":2,"pageSize":3})");
    ASSERT_TRUE(SnapshotSession::Succeeded(list)) << SnapshotSession::Error(list);
    EXPECT_EQ(list["body"]["minTimestamp"].GetInt(), 5);
    EXPECT_EQ(list["body"]["maxTimestamp"].GetInt(), 11);
    EXPECT_EQ(list["body"]["total"].GetInt(), 7) << "whatever the page";
    ASSERT_EQ(list["body"]["events"].Size(), 3u);
    EXPECT_EQ(list["body"]["events"][0]["id"].GetInt(), 8);
    EXPECT_EQ(std::string(list["body"]["events"][0]["action"].GetString()), "segment_unmap");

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
    const auto window = Ask(EVENTS, R"({"deviceId":"0","sliceIndex":1,"isTable":true,"currentPage":1,"pageSize":10,)"
                                    R"("startTimestamp":6,"endTimestamp":10,"rangeFilters":{"size":[4,8]}})");
    ASSERT_TRUE(SnapshotSession::Succeeded(window)) << SnapshotSession::Error(window);
    ASSERT_EQ(window["body"]["events"].Size(), 2u) << "4096 and 8192 bytes";
    EXPECT_DOUBLE_EQ(window["body"]["events"][0]["size"].GetDouble(), 4.0);

    const std::string tag = "[MemSnapshotHandler] ";
    ExpectFailure(EVENTS, R"({"deviceId":"0","currentPage":1,"pageSize":100001})",
                  tag + "Invalid params: pageSize must be less than 100000");
    ExpectFailure(EVENTS, R"({"deviceId":"0","currentPage":0,"pageSize":10})",
                  tag + "Invalid params: pageSize and currentPage must be greater than 0");
    ExpectFailure(EVENTS, R"({"deviceId":"0","currentPage":4611686018427387904,"pageSize":2})",
                  tag + "Invalid params: currentPage exceeds the maximum value");
    EXPECT_TRUE(SnapshotSession::Succeeded(Ask(EVENTS, R"({"deviceId":"0","sliceIndex":1,"currentPage":4611686018427387903,"pageSize":2})")));
    ExpectFailure(EVENTS, R"({"deviceId":"0","isTable":true,"startTimestamp":9,"endTimestamp":8})", "");
    ExpectFailure(EVENTS, R"({"deviceId":"0","isTable":true,"currentPage":1,"pageSize":1001})", "");
    ExpectFailure(EVENTS, R"({"deviceId":"0","isTable":true,"currentPage":10000000001,"pageSize":10})", "");
    ExpectFailure(EVENTS, R"({"deviceId":"0","sliceIndex":2,"currentPage":1,"pageSize":10})",
                  tag + "Failed to query events: get database connection failed");
    for (const char* device : {"0' OR '1'='1", "0\\\"", "0;", "0 --"}) {
        ExpectFailure(EVENTS, std::string(R"({"deviceId":")") + device + R"(","currentPage":1,"pageSize":10})", "");
    }
    EXPECT_TRUE(session.backend.HeartCheck());
}

TEST_F(SnapshotStateViewsEndToEnd, LeakStatistics)
{
    const auto stats = Ask(LEAKS, R"({"deviceId":"0","sliceIndex":1,"startTimestamp":5,"endTimestamp":11})");
    ASSERT_TRUE(SnapshotSession::Succeeded(stats)) << SnapshotSession::Error(stats);
    EXPECT_DOUBLE_EQ(stats["body"]["totalSize"].GetDouble(), 0.598);
    EXPECT_DOUBLE_EQ(stats["body"]["maxSize"].GetDouble(), 0.5);
    EXPECT_DOUBLE_EQ(stats["body"]["minSize"].GetDouble(), 0.098);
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
    EXPECT_EQ(segments[0]["blocks"][0]["offset"].GetInt(), 16);
    EXPECT_EQ(std::string(segments[1]["address"].GetString()), "0x200000");
    EXPECT_EQ(segments[1]["size"].GetInt(), 0x80000);
    ASSERT_EQ(segments[1]["blocks"].Size(), 1u) << "the block freed at 10 is gone";
    EXPECT_EQ(segments[1]["blocks"][0]["offset"].GetInt(), 512);
    EXPECT_EQ(segments[1]["allocated"].GetInt(), 512);
    EXPECT_EQ(std::string(segments[2]["address"].GetString()), "0x400000");
    EXPECT_EQ(segments[2]["stream"].GetInt(), 1);
    EXPECT_EQ(std::string(segments[3]["address"].GetString()), "0x290000");
    EXPECT_EQ(segments[3]["allocOrMapEventId"].GetInt(), -1);

    const auto empty = Ask(STATE, R"({"deviceId":"0","sliceIndex":0,"eventId":4})");
    ASSERT_TRUE(SnapshotSession::Succeeded(empty));
    EXPECT_TRUE(empty["body"]["segments"].IsArray());
    EXPECT_EQ(empty["body"]["segments"].Size(), 0u);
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
    MemoryStateCache::Instance().Clear();
    QueryMemSnapshotStateHandler handler;
    const std::string plain = (dir / "plain.pickle").string();
    WriteStateSlices(plain, false);
    auto request = std::make_unique<Vorn::Protocol::MemSnapshotStateRequest>();
    request->projectName = plain;
    request->deviceId = "0";
    request->eventId = 11;
    std::unique_ptr<Vorn::Protocol::Request> base = std::move(request);
    EXPECT_TRUE(handler.HandleRequest(base));
    EXPECT_TRUE(GetCachedMemoryState(plain + "#slice=1", "0", 11).has_value()) << "the latest ready slice";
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
    Vorn::Module::FullDb::MemSnapshotDatabase::Reset();
    MemoryStateCache::Instance().Clear();
}

}  // namespace

// "Memory/snapshot/allocations" and "Memory/snapshot/allocationLines" over the WebSocket, on
// artifacts the test writes beside a snapshot file: manifest and slice databases with their
// allocation caches.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/snapshot/AllocationCurves.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "tests/modules/snapshot/SnapshotSession.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::FullDb::MemSnapshotDatabase;
using Vorn::Test::ManifestDevice;
using Vorn::Test::SnapshotSession;
using Vorn::Test::SnapshotSliceDbBuilder;

// PagingAndRefusals tells the two commands apart with command == LINES, which compares addresses.
// That works because its loop takes the pointers from these same constants; a second literal with
// equal text need not have the same address.
constexpr const char* ALLOCATIONS = "Memory/snapshot/allocations";
constexpr const char* LINES = "Memory/snapshot/allocationLines";
// Must match the cache rows that SetUp inserts, whose bound is written out in the SQL. The value
// lies above the page limit of 30000, so an unpaged answer can be told from a full page and page 2
// is a partial one.
constexpr int64_t BIG_SLICE_POINTS = 45000;

// Gives each test a session and one snapshot whose device "0" has three slices in different
// states: slice 0 with a hand-made cache that has allocation points only, slice 1 with a cache
// from BuildAllocationCache, and slice 2 listed as not ready and without a file. The tests read
// the expected values from the slice files or derive them from the numbers set here.
class SnapshotCurvesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.IsReady());
        snapshot = (dir / "run.pickle").string();
        // The allocation requests succeed with this content, so their answers cannot come from the
        // snapshot file itself. The temporary stream closes the file at the end of the statement.
        std::ofstream(snapshot) << "not really a pickle";
        // The artifact directory is the snapshot's full name plus this suffix. The manifest gives
        // slice files relative to it, and the tests build the same path again to open the slices
        // themselves.
        const std::string artifacts = snapshot + ".quorlet";
        // Slice 0: a cache of 45000 allocation points and no reserved point, written directly.
        auto big = SnapshotSliceDbBuilder::Generated("0", 0, 20);
        // The recursion starts at 0 and adds a row while i < 44999, so the last row is i = 44999
        // and there are 45000 rows. Each has lineType 0, timestamp i and size 2 * i, which makes
        // the largest size 89998. No other lineType is inserted, so the cache has nothing to offer
        // for the reserved line.
        big.AddSql("CREATE TABLE memory_allocation_cache_v1_0 (lineType INTEGER NOT NULL, timestamp INTEGER NOT "
                   "NULL, size INTEGER NOT NULL, PRIMARY KEY (lineType, timestamp)) WITHOUT ROWID;")
            .AddSql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 44999) "
                    "INSERT INTO memory_allocation_cache_v1_0 SELECT 0, i, 2 * i FROM n;");
        big.Write(artifacts + "/device_0/slice_0.db");
        // Slice 1: a cache built as the import builds it.
        SnapshotSliceDbBuilder::Generated("0", 45000, 10).Write(artifacts + "/device_0/slice_1.db");
        // The slice has to be on disk first, because the cache is built into the finished file. A
        // fatal check fits here, since later tests take their expected values from this cache.
        ASSERT_TRUE(MemSnapshotDatabase::BuildAllocationCache(artifacts + "/device_0/slice_1.db", "0"));
        ManifestDevice device;
        // The sum of the three slices below: 45000 + 10 + 10 events.
        device.eventCount = 45020;
        // Each row holds the index, first event, last event, file and ready flag. The C++ literal
        // for slice 1 yields two backslashes, which JSON text reads as one, so this slice is only
        // found if a backslash works as a folder separator.
        device.slices = {{0, 0, 44999, "device_0/slice_0.db", true},
                         {1, 45000, 45009, "device_0\\\\slice_1.db", true},
                         {2, 45010, 45019, "device_0/slice_2.db", false}};
        // Slice 0 is listed last but slice 1 has the larger index, so a request without sliceIndex
        // shows which of the two rules picks the slice.
        device.readyOrder = {1, 0};
        // Written after the slice files it names. It says "building", so the successful answers
        // below also show that ready slices are served before a conversion is complete.
        Vorn::Test::WriteSliceManifest(snapshot,
                                       Vorn::Test::SliceManifestJson({{"0", device}}, "building", "", 45000));
    }

    // An empty path stands for the fixture's snapshot, so a request with a really empty path
    // cannot be sent through this helper.
    rapidjson::Document Ask(const char* command, const std::string& params, const std::string& path = "")
    {
        return session.Ask(command, params, path.empty() ? snapshot : path);
    }

    // Keeps the order of the answer, so comparing the result also checks the sorting. The value
    // must be an array, so callers check for success first.
    static std::vector<int64_t> Timestamps(const rapidjson::Value& points)
    {
        std::vector<int64_t> ids;
        for (const auto& point : points.GetArray()) {
            ids.push_back(point["timestamp"].GetInt64());
        }
        return ids;
    }

    // Declared before the session because members are destroyed in reverse order: the session ends
    // while the directory object still exists.
    Vorn::Test::TempDir dir{"pendrask-snapshot-curves"};
    SnapshotSession session;
    std::string snapshot;
};

TEST_F(SnapshotCurvesEndToEnd, LatestReadySliceAnswersFromItsCache)
{
    // No sliceIndex is given, so the server has to choose the slice itself.
    const auto answer = Ask(ALLOCATIONS, R"({"deviceId":"0","eventType":"x"})");
    ASSERT_TRUE(SnapshotSession::Succeeded(answer)) << SnapshotSession::Error(answer);
    const auto& body = answer["body"];
    EXPECT_EQ(body["minTimestamp"].GetInt64(), 45000) << "slice 1: the largest ready index, not the last listed";
    EXPECT_EQ(body["maxTimestamp"].GetInt64(), 45009);
    // The total belongs to paged answers; the paging test finds it when currentPage and pageSize
    // are sent.
    EXPECT_FALSE(body.HasMember("total"));

    // Opens the same slice file directly, so the expected points and maximum come from the stored
    // cache and not from numbers copied into the test.
    MemSnapshotDatabase slice(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(slice.Init(snapshot + ".quorlet/device_0/slice_1.db"));
    std::vector<Vorn::Protocol::AllocationRecordDTO> cached;
    ASSERT_TRUE(slice.QueryAllocationOverviewCache("0", cached));
    std::vector<int64_t> expected;
    for (const auto& point : cached) {
        expected.push_back(point.timestamp);
    }
    EXPECT_EQ(Timestamps(body["allocations"]), expected);
    EXPECT_EQ(body["allocations"][0]["totalSize"].GetUint64(), cached[0].totalSize);
    int64_t maxSize = 0;
    ASSERT_TRUE(slice.QueryAllocationCacheMaxSize("0", maxSize));
    EXPECT_EQ(body["maxSize"].GetInt64(), maxSize);

    // A named slice wins over the latest one. Without paging all 45000 points come back at once,
    // although a page may hold no more than 30000.
    const auto named = Ask(ALLOCATIONS, R"({"deviceId":"0","eventType":"x","sliceIndex":0})");
    ASSERT_TRUE(SnapshotSession::Succeeded(named));
    EXPECT_EQ(named["body"]["allocations"].Size(), static_cast<size_t>(BIG_SLICE_POINTS));
    EXPECT_EQ(named["body"]["minTimestamp"].GetInt64(), 0);
    EXPECT_EQ(named["body"]["maxTimestamp"].GetInt64(), 44999);
    EXPECT_EQ(named["body"]["maxSize"].GetInt64(), 2 * 44999);
}

TEST_F(SnapshotCurvesEndToEnd, PagingAndRefusals)
{
    // Page 2 skips (2 - 1) * 30000 points, which leaves 45000 - 30000 = 15000. Timestamps equal
    // row positions in this cache, so the first one is 30000. The total still counts the whole
    // slice.
    const auto second = Ask(ALLOCATIONS, R"({"deviceId":"0","eventType":"x","sliceIndex":0,"currentPage":2,"pageSize":30000})");
    ASSERT_TRUE(SnapshotSession::Succeeded(second));
    const auto ids = Timestamps(second["body"]["allocations"]);
    ASSERT_EQ(ids.size(), 15000u);
    EXPECT_EQ(ids.front(), 30000);
    EXPECT_EQ(ids.back(), 44999);
    EXPECT_EQ(second["body"]["total"]["allocations"].GetInt64(), BIG_SLICE_POINTS);

    // Page 9 would start at point 240000, far past the end. That is an empty success that still
    // carries the total, not an error.
    const auto past = Ask(ALLOCATIONS, R"({"deviceId":"0","eventType":"x","sliceIndex":0,"currentPage":9,"pageSize":30000})");
    ASSERT_TRUE(SnapshotSession::Succeeded(past));
    EXPECT_EQ(past["body"]["allocations"].Size(), 0u);
    EXPECT_EQ(past["body"]["total"]["allocations"].GetInt64(), BIG_SLICE_POINTS);

    // The largest 64-bit page number is accepted with pageSize 1, because its offset of 2^63 - 2
    // still fits. With pageSize 2 the offset would overflow, and the case list below expects a
    // refusal.
    const auto last = Ask(ALLOCATIONS, R"({"deviceId":"0","eventType":"x","currentPage":9223372036854775807,"pageSize":1})");
    ASSERT_TRUE(SnapshotSession::Succeeded(last)) << SnapshotSession::Error(last);
    EXPECT_EQ(last["body"]["allocations"].Size(), 0u);

    struct Case {
        std::string params;
        std::string error;
    };
    const std::string tooLarge = "Invalid pagination params, detail: pageSize must not exceed 30000";
    const std::string notPositive = "Invalid pagination params, detail: pageSize and currentPage must be greater than 0";
    // The limits are probed one step outside: 30001 for the page size and 0 for either number.
    // Where both deviceId and eventType are bad, the deviceId error is the one expected. Slice 2
    // is in the manifest but not ready, so asking for it ends in a database error and not in a
    // parameter error.
    const std::vector<Case> cases = {
        {R"({"deviceId":"0","eventType":"x","currentPage":1,"pageSize":30001})", tooLarge},
        {R"({"deviceId":"0","eventType":"x","currentPage":0,"pageSize":10})", notPositive},
        {R"({"deviceId":"0","eventType":"x","currentPage":3,"pageSize":0})", notPositive},
        {R"({"deviceId":"0","eventType":"x","currentPage":9223372036854775807,"pageSize":2})",
         "Invalid pagination params, detail: currentPage exceeds the maximum value"},
        {R"({"deviceId":"","eventType":"x"})", "Invalid deviceId, detail: Parameter is empty."},
        {R"({"deviceId":"0;","eventType":"x|"})",
         "Invalid deviceId, detail: Parameter contains illegal character, such as '|', ';', '&', '$', etc."},
        {R"({"deviceId":"0","eventType":"x'"})",
         "Invalid eventType, detail: Parameter contains illegal character, such as '|', ';', '&', '$', etc."},
        {R"({"deviceId":"0\"","eventType":"x"})",
         "Invalid deviceId, detail: Parameter contains illegal character, such as '|', ';', '&', '$', etc."},
        {R"({"deviceId":"0","eventType":"x","sliceIndex":2})",
         "Get memsnapshot database failed when querying allocations."},
    };
    for (const auto& c : cases) {
        for (const char* command : {ALLOCATIONS, LINES}) {
            auto error = c.error;
            // Both commands share the parameter messages; only the database error names the
            // request, so the expected text is swapped for that one case.
            if (command == LINES && error.find("querying allocations.") != std::string::npos) {
                error = "Get memsnapshot database failed when querying allocation lines.";
            }
            const auto answer = Ask(command, c.params);
            ASSERT_TRUE(answer.IsObject()) << c.params;
            EXPECT_FALSE(answer["result"].GetBool()) << c.params;
            EXPECT_EQ(SnapshotSession::Error(answer), error) << command << " " << c.params;
            EXPECT_EQ(answer["error"]["code"].GetInt(), 9999);
        }
    }
    // All refusals went through one session, so this shows that none of them ended the server.
    EXPECT_TRUE(session.backend.HeartCheck());
}

TEST_F(SnapshotCurvesEndToEnd, AllocationLinesFromCacheOrRecords)
{
    // Slice 1 is chosen as the latest, and its cache holds reserved points, so the answer has to
    // match what QueryAllocationLineCache reads from the file.
    const auto cached = Ask(LINES, R"({"deviceId":"0","eventType":"x"})");
    ASSERT_TRUE(SnapshotSession::Succeeded(cached)) << SnapshotSession::Error(cached);
    MemSnapshotDatabase slice1(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(slice1.Init(snapshot + ".quorlet/device_0/slice_1.db"));
    std::vector<Vorn::Protocol::ReservedRecordDTO> line;
    ASSERT_TRUE(slice1.QueryAllocationLineCache("0", line));
    ASSERT_EQ(cached["body"]["reservedLine"].Size(), line.size());
    EXPECT_EQ(cached["body"]["reservedLine"][0]["reservedSize"].GetUint64(), line[0].reservedSize);
    EXPECT_EQ(cached["body"]["minTimestamp"].GetInt64(), 45000);

    // Slice 0's cache has no reserved point: the line comes from its memory records.
    const auto computed = Ask(LINES, R"({"deviceId":"0","eventType":"x","sliceIndex":0})");
    ASSERT_TRUE(SnapshotSession::Succeeded(computed));
    MemSnapshotDatabase slice0(std::make_shared<std::recursive_mutex>());
    ASSERT_TRUE(slice0.Init(snapshot + ".quorlet/device_0/slice_0.db"));
    std::vector<Vorn::Module::MemSnapshot::MemoryRecord> records;
    slice0.QueryMemoryRecords("0", records);
    // The expected line is computed from the slice's own records. The check that it is not empty
    // must come before size() - 1 and back() are used.
    const auto expected = Vorn::Module::MemSnapshot::BuildReservedLine(records);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(computed["body"]["reservedLine"].Size(), expected.size());
    EXPECT_EQ(computed["body"]["reservedLine"][expected.size() - 1]["timestamp"].GetInt64(), expected.back().timestamp);
    EXPECT_EQ(computed["body"]["maxTimestamp"].GetInt64(), 44999);
}

TEST_F(SnapshotCurvesEndToEnd, BadArtifactsAndPathsFailOnceEach)
{
    // Each case sets at most one of the two texts: a manifest, for which the loop makes up a
    // snapshot path, or a ready path that is asked for as it stands.
    struct Case {
        const char* name;
        std::string manifest;  // written beside a snapshot of its own; empty: none
        std::string snapshotPath;
    };
    // Builds a manifest that is well formed apart from the file name passed in: one device, one
    // ready slice, events 0 to 4. A failure can then be put down to the file.
    const auto slice = [](const std::string& file) {
        return R"({"schemaVersion":1,"status":"complete","sourceFile":"s","cacheHash":"","eventsPerSlice":10,)"
               R"("devices":{"0":{"eventCount":5,"sliceCount":1,"readySlices":[0],"slices":[{"index":0,)"
               R"("startEventId":0,"endEventId":4,"file":")" + file + R"(","ready":true}]}}})";
    };
    // "../text.db" leads from an artifact directory to this file. The plain "text.db" case uses
    // another copy, which the loop writes inside the artifact directory.
    std::ofstream(dir / "text.db") << "plain text\n";
    const std::vector<Case> cases = {
        {"no manifest", "", (dir / "none.pickle").string()},
        {"manifest not JSON", "{\"schemaVersion\": 1,", ""},
        {"wrong member types", R"({"schemaVersion":"1","status":1})", ""},
        {"slice file missing", slice("device_0/missing.db"), ""},
        {"slice file outside", slice("../text.db"), ""},
        {"slice file is text", slice("text.db"), ""},
        {"a folder", "", dir.Path().string()},
        {"a path with ..", "", (dir / "x" / ".." / "run.pickle").string() + "/../none.pickle"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = c.snapshotPath;
        // Cases that bring a manifest get a numbered snapshot name, so no two of them share an
        // artifact directory.
        if (path.empty()) {
            path = (dir / ("bad" + std::to_string(++n) + ".pickle")).string();
            Vorn::Test::WriteSliceManifest(path, c.manifest);
            std::ofstream(path + ".quorlet/text.db") << "plain text\n";
        }
        for (const char* command : {ALLOCATIONS, LINES}) {
            const auto answer = Ask(command, R"({"deviceId":"0","eventType":"x"})", path);
            ASSERT_TRUE(answer.IsObject()) << c.name;
            EXPECT_FALSE(answer["result"].GetBool()) << c.name;
            // rfind with position 0 matches only at the start, which makes this a prefix test. The
            // prefix stops at "allocation" so that it covers the messages of both commands.
            EXPECT_EQ(SnapshotSession::Error(answer).rfind("Get memsnapshot database failed when querying allocation", 0),
                      0u)
                << c.name << ": " << SnapshotSession::Error(answer);
        }
        // Checked after each case, so a server that stops answering is reported with the case that
        // caused it.
        EXPECT_TRUE(session.backend.HeartCheck()) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "bad4.pickle.quorlet/device_0/missing.db"))
        << "no empty database appears for a missing slice file";
}

}  // namespace

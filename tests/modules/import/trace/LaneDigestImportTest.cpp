// The lane digests an import keeps, against the table it wrote: each digest holds exactly the
// rows the whole-lane read gives for its track (every slice but the python functions, by
// depth, then start, then id), for a hand-made trace and generated ones read in several
// chunks; the file's preparation stores them beside its lane summary for a later session,
// which reads them while the summary holds; a reset drops them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/PythonUtil.h"
#include "modules/import/trace/TraceFileParser.h"
#include "modules/timeline/cache/BackgroundFills.h"
#include "modules/timeline/cache/LaneDigest.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "modules/timeline/textdb/TextLaneWindows.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;
using TraceImportTest::FileRows;
using TraceImportTest::ImportOwner;

namespace {

// Equal starts and ends, zero-length twins, a slice written before its parent, a B without its
// E, python functions among the others, and a second thread.
constexpr const char* HAND_TRACE = R"([
{"ph":"M","name":"process_name","pid":31,"args":{"name":"host"}},
{"ph":"X","pid":31,"tid":2,"ts":10,"dur":50,"name":"outer"},
{"ph":"X","pid":31,"tid":2,"ts":10,"dur":50,"name":"same start and end"},
{"ph":"X","pid":31,"tid":2,"ts":30,"dur":0,"name":"zero"},
{"ph":"X","pid":31,"tid":2,"ts":30,"dur":0,"name":"zero twin"},
{"ph":"X","pid":31,"tid":2,"ts":75,"dur":2,"name":"child first"},
{"ph":"X","pid":31,"tid":2,"ts":70,"dur":20,"name":"parent later"},
{"ph":"X","pid":31,"tid":2,"ts":12,"dur":30,"name":"py","cat":"python_function"},
{"ph":"B","pid":31,"tid":2,"ts":95,"name":"never ended"},
{"ph":"X","pid":31,"tid":3,"ts":5,"dur":10,"name":"other thread"}
])";

class LaneDigestImportTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        parser->Reset();
        parser.reset();
    }

    std::vector<std::string> Files()
    {
        std::vector<std::string> files{(dir.Path() / "hand.json").string()};
        Vorn::Test::WriteFile(files[0], HAND_TRACE);
        const std::string path = (dir.Path() / "plain.json").string();
        EXPECT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_json_trace.py",
                                                  {"--shape", "plain", "--size", "300000", "--seed", "125", "--out",
                                                   path},
                                                  (dir.Path() / "generator.log").string()),
                  0);
        files.push_back(path);
        return files;
    }

    Vorn::Test::TempDir dir{"pendrask-lane-digest-import"};
    Vorn::Test::SessionScope session;
    std::shared_ptr<Vorn::ThreadPool> pool = std::make_shared<Vorn::ThreadPool>(4);
    std::unique_ptr<TraceFileParser> parser = std::make_unique<TraceFileParser>(pool);
    ImportOwner owner{*parser};
};

// "id|start|end|depth" of the digest's slices, depth after depth.
std::vector<std::string> DigestRows(const LaneDigest& digest)
{
    std::vector<std::string> rows;
    digest.ForEach(UINT64_MAX, [&rows](const SimpleSlice& slice) {
        rows.push_back(std::to_string(slice.id) + "|" + std::to_string(slice.startTime) + "|" +
                       std::to_string(slice.endTime) + "|" + std::to_string(slice.depth));
    });
    return rows;
}

TEST_F(LaneDigestImportTest, EachDigestHoldsTheRowsOfItsLaneAsTheTableHasThem)
{
    const std::vector<std::string> files = Files();
    const std::string db = (dir.Path() / "rank.db").string();
    const std::string fileId = ImportOwner::Register("rank", db);
    ASSERT_TRUE(parser->Parse(files, "rank", files.front(), fileId));
    ASSERT_TRUE(owner.WaitForReports(1));
    ParseStatusManager::Instance().WaitParseFinished({"rank"});
    pool->WaitForAllTasks();
    ASSERT_TRUE(owner.Reports().at(0).success) << owner.Reports().at(0).message;

    std::string path;
    {
        const auto connection = DataBaseManager::Instance().GetTraceDatabase("rank");
        ASSERT_TRUE(connection);
        path = connection->GetDbPath();
    }
    const SharedFileLaneDigests digests = RepoSliceCache::Instance().GetLaneDigests(path);
    ASSERT_TRUE(digests);
    const std::vector<std::string> tracks = FileRows(
        db, "SELECT DISTINCT track_id FROM slice WHERE cat IS NULL OR cat != 'python_function' ORDER BY 1");
    ASSERT_GT(tracks.size(), 2u);
    EXPECT_EQ(digests->size(), tracks.size());
    for (const std::string& track : tracks) {
        SCOPED_TRACE("track " + track);
        const auto found = digests->find(std::stoull(track));
        ASSERT_NE(found, digests->end());
        EXPECT_EQ(DigestRows(found->second),
                  FileRows(db, "SELECT id, timestamp, end_time, depth FROM slice WHERE track_id = " + track +
                                   " AND (cat IS NULL OR cat != 'python_function') ORDER BY depth, timestamp, id"));
        EXPECT_EQ(found->second.sliceCount,
                  std::stoull(FileRows(db, "SELECT count(*) FROM slice WHERE track_id = " + track +
                                               " AND (cat IS NULL OR cat != 'python_function')")
                                  .at(0)));
    }

    // A later session finds them beside the lane summary, stored by the file's preparation
    // (which the lane tree queues as "parse/success" goes out).
    TextLaneWindows::PrepareFile("rank", path);
    BackgroundFills::Instance().WaitIdle();
    EXPECT_EQ(FileRows(db, "SELECT count(*) FROM lane_summary_digest"),
              std::vector<std::string>{std::to_string(digests->size())});
    RepoSliceCache::Instance().Clear();
    SliceQuery query;
    query.trackId = std::stoull(tracks.front());
    query.fileId = "rank";
    const auto stored = TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), query);
    ASSERT_TRUE(stored);
    EXPECT_EQ(DigestRows(*stored), DigestRows(digests->at(query.trackId)));
    EXPECT_EQ(RepoSliceCache::Instance().GetLaneDigests(path)->size(), digests->size());

    // A write to the slices leaves the stored ones unused.
    RepoSliceCache::Instance().Clear();
    Vorn::Test::WriteSqlDatabase(db, "UPDATE slice SET depth = depth WHERE id = 1");
    EXPECT_FALSE(TextLaneWindows::FindTrackDigest(RepoSliceCache::Instance(), query));

    parser->Reset();
    EXPECT_FALSE(RepoSliceCache::Instance().GetLaneDigests(path));
}

TEST(LaneDigestBlobTest, ABlobReadsBackAndADamagedOneIsRefused)
{
    LaneDigestBuilder builder;
    builder.Add(0, 0, 10, 0);
    builder.Add(9, 5, 3, 0);
    builder.Add(UINT64_MAX, 7, UINT64_MAX, 2);
    builder.Add(4, UINT64_MAX, 0, 2);
    const LaneDigest digest = builder.Finish();
    const std::string blob = SerializeLaneDigest(digest);
    // The stored format (also fuzz/lane_digest/seeds/two-depths.bin): files keep it.
    const unsigned char stored[] = {3, 1, 4, 2, 0, 2, 6, 0, 0, 0x14, 5, 0x12, 3, 2, 2, 15, 7, 1, 0x0f, 0xf8,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 0x0a, 2};
    EXPECT_EQ(blob, std::string(reinterpret_cast<const char*>(stored), sizeof(stored)));
    const auto back = ParseLaneDigest(blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(DigestRows(*back), DigestRows(digest));
    EXPECT_EQ(back->levelCount, 3u);
    EXPECT_TRUE(back->holdsIdZero);
    EXPECT_EQ(back->sliceCount, 4u);
    EXPECT_TRUE(ParseLaneDigest(SerializeLaneDigest(LaneDigest{})));

    // Cut anywhere, or with a byte more, it is no digest.
    for (size_t size = 0; size < blob.size(); ++size) {
        EXPECT_FALSE(ParseLaneDigest(std::string_view(blob).substr(0, size))) << size;
    }
    EXPECT_FALSE(ParseLaneDigest(blob + '\0'));
    const auto changed = [&blob](size_t at, char value) {
        std::string copy = blob;
        copy[at] = value;
        return copy;
    };
    // levelCount 3, holdsIdZero 1, sliceCount 4, two depths; depth 0 (2 slices, 6 bytes).
    EXPECT_FALSE(ParseLaneDigest(changed(1, 2))) << "a flag of 2";
    EXPECT_FALSE(ParseLaneDigest(changed(2, 1))) << "fewer slices than the depths hold";
    EXPECT_FALSE(ParseLaneDigest(changed(3, 4))) << "more depths than levels";
    EXPECT_FALSE(ParseLaneDigest(changed(5, 3))) << "a depth's count past its bytes";
    EXPECT_FALSE(ParseLaneDigest(changed(0, 2))) << "a depth at the height";
    EXPECT_FALSE(ParseLaneDigest(std::string(11, '\xff'))) << "a varint past 64 bits";
    EXPECT_FALSE(ParseLaneDigest(std::string("\0\0\0\x80\0", 5))) << "a needless trailing varint byte";
}

}  // namespace

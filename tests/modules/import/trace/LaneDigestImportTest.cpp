// The lane digests an import keeps, against the table it wrote: each digest holds exactly the
// rows the whole-lane read gives for its track (every slice but the python functions, by
// depth, then start, then id), for a hand-made trace and generated ones read in several
// chunks; a reset drops them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/PythonUtil.h"
#include "modules/import/trace/TraceFileParser.h"
#include "modules/timeline/cache/RepoSliceCache.h"
#include "tests/modules/import/trace/TraceTestSupport.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/RecordingSession.h"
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
    parser->Reset();
    EXPECT_FALSE(RepoSliceCache::Instance().GetLaneDigests(path));
}

}  // namespace

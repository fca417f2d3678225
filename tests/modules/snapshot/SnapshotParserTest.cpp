// The snapshot parser's steps in process, on a parser of the test's own: log reading and
// progress, the up-to-date check, and the slice events of one manifest update.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "modules/snapshot/SnapshotParser.h"
#include "protocol/LodrinMessages.h"
#include "protocol/SnapshotMessages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::MemSnapshot::SnapshotParser;
using Vorn::Test::ManifestDevice;
using Vorn::Test::SnapshotSliceDbBuilder;

// Drives a snapshot parser inside the test process. Log text goes in through string streams, while
// manifests and slice databases are written to a temporary directory. The results are read from
// return values, the captured log and the events the recording session collected. The tests first
// register an import, because the later parser calls take the number this returns. Recorded events
// pile up over a test, so expected counts cover everything sent since its start or since the last
// clear.
class SnapshotParserTest : public ::testing::Test {
protected:
    // The artifact paths hang off the pickle path: "/d/s.pickle" gives the directory
    // "/d/s.pickle.quorlet" with "parse.log" in it. The fixed "hash" has to equal the one the
    // manifests below are written with, or the up-to-date check could not succeed.
    uint64_t Start(const std::string& pickle)
    {
        return parser.GetContext().Init(pickle, pickle + ".quorlet/parse.log", pickle + ".quorlet", "hash");
    }

    std::vector<int32_t> Reports()
    {
        std::vector<int32_t> values;
        for (const auto* event : scope.session->SentEventsOf<Vorn::Protocol::MemSnapshotParseProgressEvent>()) {
            values.push_back(event->progress);
        }
        return values;
    }

    Vorn::Test::SessionScope scope;
    Vorn::Test::TempDir dir{"pendrask-snapshot-parser"};
    SnapshotParser parser;
};

TEST_F(SnapshotParserTest, LogPassesReportEachWholePercent)
{
    const uint64_t import = Start("/d/s.pickle");
    parser.SetProgress(import, 12, true);
    // Drops what the step up to 12 sent, so the list compared below holds just the reports of the
    // second call.
    scope.session->events.clear();
    // The last percentage line decides, and 15.5 is cut to 15. Blank and unrelated lines are
    // skipped. The reports 13, 14, 15 come from filling the gap between 12 and 15, which is why 14
    // appears although no log line names it.
    std::istringstream pass("13% of entries have been processed\n\nnoise\n15.5% of entries have been processed\n");
    std::string failure;
    const int32_t value = SnapshotParser::ReadLogProgress(pass, failure);
    EXPECT_EQ(value, 15);
    parser.SetProgress(import, std::min(value, 99), true);
    EXPECT_EQ(Reports(), (std::vector<int32_t>{13, 14, 15}));

    std::istringstream full("100% of entries have been processed\n");
    EXPECT_EQ(std::min(SnapshotParser::ReadLogProgress(full, failure), 99), 99);
    std::istringstream odd("99999999999999999999% of entries have been processed\n");
    EXPECT_EQ(SnapshotParser::ReadLogProgress(odd, failure), 0) << "an unparsable number counts as 0";
    // Since -1 is the mark for a failed parse, a large number that wrapped to a negative value
    // would be taken for a failure.
    std::istringstream wide("1666666666% of entries have been processed\n7.25% of entries have been processed\n");
    EXPECT_EQ(SnapshotParser::ReadLogProgress(wide, failure), 7) << "a number above 100 never turns negative";
    // The unusable number stands on the last line, so the result is 0 and the earlier 2 is not
    // kept.
    std::istringstream above("2% of entries have been processed\n6666666666% of entries have been processed\n");
    EXPECT_EQ(SnapshotParser::ReadLogProgress(above, failure), 0);
    // A failure line outweighs the percentage read before it, and its whole text is handed back
    // through the second argument.
    std::istringstream failed("5% of entries have been processed\nFailed to dump the snapshot to database. x\n");
    EXPECT_EQ(SnapshotParser::ReadLogProgress(failed, failure), -1);
    EXPECT_EQ(failure, "Failed to dump the snapshot to database. x");
    // One line of 1,048,576 characters; a matcher that recurses once per character could run out
    // of stack on it.
    const std::string longLine(1 << 20, '(');
    std::istringstream longText(longLine + "\n");
    EXPECT_EQ(SnapshotParser::ReadLogProgress(longText, failure), 0) << "a long line is no trouble";

    EXPECT_TRUE(parser.GetContext().RaiseProgress(import + 1, 50, true).empty()) << "a stale import changes nothing";
}

TEST_F(SnapshotParserTest, BuildingManifestIsNotUpToDate)
{
    const std::string pickle = (dir / "s.pickle").string();
    SnapshotSliceDbBuilder::Generated("0", 0, 5).Write(pickle + ".quorlet/a.db");
    // The fields are the event count, the slices as index, first event, last event, file and ready
    // flag, and then the ready order.
    ManifestDevice device{5, {{0, 0, 4, "a.db", true}}, {}};
    // The slice is ready and the hash matches, so the status "building" alone makes the check
    // answer true, meaning a new parse is needed.
    Vorn::Test::WriteSliceManifest(pickle, Vorn::Test::SliceManifestJson({{"0", device}}, "building", "hash"));
    const uint64_t import = Start(pickle);
    Vorn::Test::LogCapture log;
    EXPECT_TRUE(parser.VerifyArtifacts(import));
    EXPECT_TRUE(log.Contains("[Snapshot] Slice manifest is missing or incomplete; the file needs to re-parse."));
    Vorn::Test::WriteSliceManifest(pickle, Vorn::Test::SliceManifestJson({{"0", device}}, "complete", "hash"));
    EXPECT_FALSE(parser.VerifyArtifacts(import)) << "complete, same hash, cache buildable";
}

TEST_F(SnapshotParserTest, OneManifestUpdateWithTwoReadySlices)
{
    const std::string pickle = (dir / "two.pickle").string();
    SnapshotSliceDbBuilder::Generated("0", 0, 5).Write(pickle + ".quorlet/d0.db");
    SnapshotSliceDbBuilder::Generated("1", 0, 5).Write(pickle + ".quorlet/d1.db");
    // The second slice is not ready and d0b.db is not written, so an attempt to use it would show
    // up as one more event or log line.
    ManifestDevice zero{10, {{0, 0, 4, "d0.db", true}, {1, 5, 9, "d0b.db", false}}, {}};
    ManifestDevice one{5, {{0, 0, 4, "d1.db", true}}, {}};
    // This name leads out of the artifact directory, while the real d1.db lies inside it. The
    // slice is marked ready, yet its cache build has to fail.
    ManifestDevice outside{5, {{0, 0, 4, "../d1.db", true}}, {}};
    Vorn::Test::WriteSliceManifest(pickle, Vorn::Test::SliceManifestJson({{"0", zero}, {"1", one}, {"2", outside}},
                                                                         "building", "hash"));
    const uint64_t import = Start(pickle);
    // Carries the slices already announced from one call to the next.
    std::set<std::string> sent;
    Vorn::Test::LogCapture log;
    parser.SendSliceReadyEvent(import, sent);
    const auto successes = scope.session->SentEventsOf<Vorn::Protocol::LodrinParseSuccessEvent>();
    const auto ready = scope.session->SentEventsOf<Vorn::Protocol::MemSnapshotSliceReadyEvent>();
    // One pass splits its news: the first slice met goes out as the parse success, the next one as
    // a slice-ready event.
    ASSERT_EQ(successes.size(), 1u);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(successes[0]->deviceIds.size(), 1u) << "only the first slice met counts";
    EXPECT_EQ(successes[0]->deviceIds.count("0"), 1u);
    EXPECT_EQ(successes[0]->snapshotSlices.size(), 3u);
    EXPECT_FALSE(successes[0]->snapshotParsingComplete);
    EXPECT_EQ(ready[0]->deviceId, "1");
    EXPECT_EQ(log.Count("[Snapshot] Failed to build allocation cache for device 2, slice 0."), 1u);
    // With the same set, the two announced slices stay silent, but the failed one was not recorded
    // as sent and is tried again, so its log line appears a second time.
    parser.SendSliceReadyEvent(import, sent);
    EXPECT_EQ(log.Count("[Snapshot] Failed to build allocation cache for device 2, slice 0."), 2u) << "every pass";
    EXPECT_EQ(scope.session->SentEvents().size(), 2u) << "never announced";
    // SQLite names a rollback journal after its database, so this file would belong to the path
    // device 2 points to.
    EXPECT_FALSE(std::filesystem::exists(dir / "d1.db-journal"));
}

}  // namespace

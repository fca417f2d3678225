// Path normalisation and the parse-file registry of rank lanes.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/NormalizeFilePath.h"
#include "database/ParseFileRegistry.h"

using Vorn::Module::NormalizeFilePath;
using Vorn::Module::ParseFileRegistry;

namespace {

// Relative inputs are expected to come back absolute, so the expected texts are built from the
// working directory at run time and hold whatever folder the test is started in.
std::string CurrentFolder()
{
    return std::filesystem::current_path().string();
}

TEST(NormalizeFilePathTest, GivesOneCanonicalTextPerPath)
{
    const std::string here = CurrentFolder();
    struct Case {
        std::string input;
        std::string expected;
    };
    // Backslashes count as separators, "." and ".." fold away and doubled slashes collapse, while
    // letter case and a trailing slash stay. In the last case the explicit length 15 (10
    // characters, the NUL, then 4 more) keeps the NUL inside the string; without it the literal
    // would end there and the cut at the NUL would go untested.
    const Case cases[] = {
        {"", ""},
        {"run/x.db", here + "/run/x.db"},
        {"run\\x.db", here + "/run/x.db"},
        {"./run/./x.db", here + "/run/x.db"},
        {"/data/a/../B.db", "/data/B.db"},
        {"\\data\\a\\..\\B.db", "/data/B.db"},
        {"/Data/Mixed/Case.DB", "/Data/Mixed/Case.DB"},
        {"/data//twice.db", "/data/twice.db"},
        {"/data/folder/", "/data/folder/"},
        {std::string("/data/x.db\0tail", 15), "/data/x.db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeFilePath(c.input), c.expected) << c.input;
    }
    // Links are not resolved: the text is normalised lexically.
    EXPECT_EQ(NormalizeFilePath("/proc/self/../x"), "/proc/x");
}

class ParseFileRegistryTest : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so every test starts with an empty
    // registry and can reuse the name "lane" without seeing another test's state.
    ParseFileRegistry registry;
};

TEST_F(ParseFileRegistryTest, OneFileUnderTwoSpellingsIsOneSource)
{
    registry.RegisterFile("lane", "/data/rank0/a.db");
    // Normalising gives /data/rank0/x/../a.db and then /data/rank0/a.db, the source registered
    // just before, so the count stays at 1.
    registry.RegisterFile("lane", "\\data\\rank0\\x\\..\\a.db");
    EXPECT_EQ(registry.GetFileCount("lane"), 1U);
    registry.MarkFileParsed("lane", "/data/rank0/x/../a.db");
    EXPECT_EQ(registry.GetParsedSourcePaths("lane"), std::vector<std::string>{"/data/rank0/a.db"});
}

TEST_F(ParseFileRegistryTest, EmptyArgumentsAndUnknownLanesChangeAndReportNothing)
{
    registry.RegisterFile("", "/a.db");
    registry.RegisterFile("lane", "");
    registry.MarkFileParsed("", "/a.db");
    registry.MarkFileFailed("lane", "", "why");
    // The lane does not exist at this point, since none of the calls above may create it;
    // removing, releasing and committing must not create it either.
    registry.RemoveFile("lane", "/a.db");
    registry.ReleaseFinalization("lane");
    registry.CommitFinalization("lane");
    EXPECT_EQ(registry.GetFileCount("lane"), 0U);
    // A lane without sources is not finished, although nothing in it is pending. Otherwise a
    // caller could go on to finalise a lane that holds no data.
    EXPECT_FALSE(registry.IsAllFinished("lane"));
    EXPECT_FALSE(registry.TryClaimFinalization("lane"));
    EXPECT_TRUE(registry.GetParsedSourcePaths("lane").empty());
    EXPECT_EQ(registry.GetFirstParsedSourcePath("lane"), "");
}

TEST_F(ParseFileRegistryTest, TheFirstOutcomeOfASourceWins)
{
    registry.MarkFileParsed("lane", "/b.db");  // unregistered: lane and source are created
    EXPECT_EQ(registry.GetFileCount("lane"), 1U);
    // The source is already parsed, so this failure is dropped. The pair below checks the opposite
    // order, where a failure stands against a later success.
    registry.MarkFileFailed("lane", "/b.db", "late failure");
    registry.RegisterFile("lane", "/a.db");
    registry.MarkFileFailed("lane", "/a.db", "broken");
    registry.MarkFileParsed("lane", "/a.db");
    // Finished means that no source is pending, whatever the outcomes: here /b.db is parsed and
    // /a.db failed.
    EXPECT_TRUE(registry.IsAllFinished("lane"));
    EXPECT_EQ(registry.GetParsedSourcePaths("lane"), std::vector<std::string>{"/b.db"});
}

TEST_F(ParseFileRegistryTest, ParsedSourcesAreListedInNormalisedPathOrder)
{
    registry.RegisterFile("lane", "/z/3.db");
    registry.RegisterFile("lane", "/a/2.db");
    registry.RegisterFile("lane", "/m\\1.db");
    for (const std::string path : {"/z/3.db", "/a/2.db", "/m\\1.db"}) {
        registry.MarkFileParsed("lane", path);
    }
    // The order comes from the normalised form, but the text handed back is the spelling that was
    // registered: the middle entry sorts as /m/1.db and still reads /m\1.db.
    EXPECT_EQ(registry.GetParsedSourcePaths("lane"), (std::vector<std::string>{"/a/2.db", "/m\\1.db", "/z/3.db"}));
    EXPECT_EQ(registry.GetFirstParsedSourcePath("lane"), "/a/2.db");
}

TEST_F(ParseFileRegistryTest, FinalisationStateFollowsClaimsCommitsAndSourceChanges)
{
    registry.RegisterFile("lane", "/a.db");
    registry.RegisterFile("lane", "/b.db");
    registry.MarkFileParsed("lane", "/a.db");
    EXPECT_FALSE(registry.IsAllFinished("lane"));
    EXPECT_FALSE(registry.TryClaimFinalization("lane"));  // /b.db still pending

    registry.MarkFileFailed("lane", "/b.db", "broken");
    EXPECT_TRUE(registry.IsAllFinished("lane"));
    // One parsed source is enough for a claim once nothing is pending; the failed /b.db does not
    // block it.
    EXPECT_TRUE(registry.TryClaimFinalization("lane"));
    EXPECT_FALSE(registry.TryClaimFinalization("lane"));
    // A claim is exclusive until it is given back. Releasing makes the lane claimable again,
    // whereas the commit below closes it until its sources change.
    registry.ReleaseFinalization("lane");
    EXPECT_TRUE(registry.TryClaimFinalization("lane"));
    registry.CommitFinalization("lane");
    EXPECT_FALSE(registry.TryClaimFinalization("lane"));

    // A new source reopens the lane once it has finished too.
    registry.RegisterFile("lane", "/c.db");
    EXPECT_FALSE(registry.TryClaimFinalization("lane"));
    registry.MarkFileParsed("lane", "/c.db");
    EXPECT_TRUE(registry.TryClaimFinalization("lane"));
    registry.CommitFinalization("lane");

    // So does removing a source while others remain.
    registry.RemoveFile("lane", "/b.db");
    EXPECT_EQ(registry.GetFileCount("lane"), 2U);
    EXPECT_TRUE(registry.TryClaimFinalization("lane"));

    // Committing without a claim changes nothing.
    registry.ReleaseFinalization("lane");
    registry.CommitFinalization("lane");
    EXPECT_TRUE(registry.TryClaimFinalization("lane"));
}

TEST_F(ParseFileRegistryTest, ANewerImportTakesTheLaneOverAndLeavesTheEarlierFileBehind)
{
    // Import 1 reads the rank from two files and finalises it.
    registry.RegisterFile("lane", "/before/a.db", 1);
    registry.RegisterFile("lane", "/before/b.db", 1);
    EXPECT_FALSE(registry.IsLeftBehind("lane", "/before/a.db"));
    registry.MarkFileParsed("lane", "/before/a.db");
    registry.MarkFileParsed("lane", "/before/b.db");
    ASSERT_TRUE(registry.TryClaimFinalization("lane"));
    registry.CommitFinalization("lane");

    // Import 2 names the same rank id in another file (and one of the earlier files again): only
    // its own sources count, pending again, and the lane is finalised anew.
    registry.RegisterFile("lane", "/after/a.db", 2);
    // This file was parsed under import 1, but registering it under import 2 makes it pending
    // again. The count of 2 is therefore /after/a.db and this one, with /before/a.db dropped.
    registry.RegisterFile("lane", "/before/b.db", 2);
    EXPECT_EQ(registry.GetFileCount("lane"), 2U);
    EXPECT_FALSE(registry.IsAllFinished("lane"));
    EXPECT_TRUE(registry.IsLeftBehind("lane", "/before/a.db"));
    EXPECT_FALSE(registry.IsLeftBehind("lane", "/after/a.db"));
    EXPECT_FALSE(registry.IsLeftBehind("unknown", "/before/a.db"));
    // The end of the earlier file's parse comes late: it does not join the lane.
    EXPECT_FALSE(registry.MarkFileParsed("lane", "/before/a.db"));
    EXPECT_FALSE(registry.MarkFileFailed("lane", "/before/a.db", "late"));
    EXPECT_EQ(registry.GetFileCount("lane"), 2U);
    EXPECT_TRUE(registry.MarkFileParsed("lane", "/after/a.db"));
    registry.MarkFileParsed("lane", "/before/b.db");
    EXPECT_TRUE(registry.TryClaimFinalization("lane"));
    EXPECT_EQ(registry.GetParsedSourcePaths("lane"), (std::vector<std::string>{"/after/a.db", "/before/b.db"}));
}

TEST_F(ParseFileRegistryTest, ARestartedLaneFollowsItsOneFileWhateverEarlierParsesLeft)
{
    // A lane an earlier parse made by finishing (no registration), then one of two files.
    registry.MarkFileParsed("lane", "/d.db");
    registry.RegisterFile("lane", "/x.db", 3);
    // The three rounds cover a file new to the lane, a file that an earlier round left behind, and
    // the file the lane already follows and has committed.
    for (const char* file : {"/e.db", "/d.db", "/d.db"}) {
        SCOPED_TRACE(file);
        // A restart leaves this file as the only source, pending, and drops the earlier commit. If
        // the commit survived, the claim further down would fail from the second round on.
        registry.RestartLane("lane", file);
        EXPECT_EQ(registry.GetFileCount("lane"), 1U);
        EXPECT_FALSE(registry.IsAllFinished("lane")) << "its one source is pending";
        EXPECT_FALSE(registry.IsLeftBehind("lane", file));
        // In the first round /d.db is the one left behind; in the later two it is /e.db.
        EXPECT_TRUE(registry.IsLeftBehind("lane", std::string(file) == "/e.db" ? "/d.db" : "/e.db"));
        registry.MarkFileParsed("lane", file);
        ASSERT_TRUE(registry.TryClaimFinalization("lane"));
        registry.CommitFinalization("lane");
        EXPECT_EQ(registry.GetParsedSourcePaths("lane"), std::vector<std::string>{file});
    }
    // A newer import still takes it over.
    registry.RegisterFile("lane", "/after.db", 4);
    EXPECT_TRUE(registry.IsLeftBehind("lane", "/d.db"));
    registry.RestartLane("", "/d.db");
    registry.RestartLane("lane", "");
    EXPECT_EQ(registry.GetFileCount("lane"), 1U) << "empty arguments change nothing";
}

TEST_F(ParseFileRegistryTest, ALaneWhoseSourcesAllFailedIsNeverClaimed)
{
    registry.RegisterFile("lane", "/a.db");
    registry.RegisterFile("lane", "/b.db");
    registry.MarkFileFailed("lane", "/a.db", "x");
    registry.MarkFileFailed("lane", "/b.db", "y");
    EXPECT_TRUE(registry.IsAllFinished("lane"));
    // Finished and claimable differ: a claim also needs at least one parsed source, because here
    // there is nothing to finalise.
    EXPECT_FALSE(registry.TryClaimFinalization("lane"));
}

TEST_F(ParseFileRegistryTest, RemovingTheLastSourceRemovesTheLane)
{
    registry.MarkFileParsed("lane", "/a.db");
    // The path normalises to /a.db, the lane's only source. With it gone the lane answers like an
    // unknown one: count 0 and not finished.
    registry.RemoveFile("lane", "/x/../a.db");
    EXPECT_EQ(registry.GetFileCount("lane"), 0U);
    EXPECT_FALSE(registry.IsAllFinished("lane"));
    registry.MarkFileParsed("other", "/a.db");
    registry.Clear();
    EXPECT_EQ(registry.GetFileCount("other"), 0U);
}

TEST_F(ParseFileRegistryTest, ExactlyOneOfSixteenConcurrentFinishersClaimsTheLane)
{
    constexpr int sources = 16;
    for (int i = 0; i < sources; ++i) {
        registry.RegisterFile("lane", "/rank/" + std::to_string(i) + ".db");
    }
    std::atomic<int> claims{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> finishers;
    for (int i = 0; i < sources; ++i) {
        // The index is captured by value, since the loop changes it while the threads run; the
        // registry and the counters are shared by reference.
        finishers.emplace_back([&, i] {
            ++ready;
            while (ready.load() < sources) {
                std::this_thread::yield();  // start together
            }
            registry.MarkFileParsed("lane", "/rank/" + std::to_string(i) + ".db");
            // Each thread marks its own source before it asks, so the one whose mark lands last is
            // sure to see the lane finished. Several threads may see that at once, and the claim
            // has to pick a single winner among them.
            if (registry.IsAllFinished("lane") && registry.TryClaimFinalization("lane")) {
                ++claims;
            }
        });
    }
    for (auto& finisher : finishers) {
        finisher.join();
    }
    EXPECT_EQ(claims.load(), 1);
    EXPECT_EQ(registry.GetParsedSourcePaths("lane").size(), static_cast<size_t>(sources));
}

TEST(ParseFileRegistryInstanceTest, IsOneProcessWideRegistry)
{
    EXPECT_EQ(&ParseFileRegistry::Instance(), &ParseFileRegistry::Instance());
}

}  // namespace

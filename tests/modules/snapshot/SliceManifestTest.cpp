// The slice manifest in process: its rules as one table, the cache by file stamp, the ready
// slice lookups, and the handlers' database lookup without a manifest.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "modules/snapshot/MemSnapshotDatabase.h"
#include "modules/snapshot/MemSnapshotRequestHandler.h"
#include "modules/snapshot/SliceManifest.h"
#include "tests/support/SnapshotSliceDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Module::MemSnapshot;

// The file name goes into the JSON without escaping, so callers must pass names that need none,
// without quotes or backslashes.
std::string Slice(int index, int64_t start, int64_t end, const std::string& file, bool ready)
{
    return R"({"index":)" + std::to_string(index) + R"(,"startEventId":)" + std::to_string(start) +
           R"(,"endEventId":)" + std::to_string(end) + R"(,"file":")" + file + R"(","ready":)" +
           (ready ? "true" : "false") + "}";
}

// Two slices 0..9 and 10..19, both ready, unless the case changes a part.
struct Parts {
    // The members hold raw JSON text, not values, so a case can write a wrong type such as 1.0 for
    // 1. A string has to bring its own quotes.
    std::string schema = "1";
    std::string status = "\"complete\"";
    std::string source = "\"s.pickle\"";
    std::string perSlice = "10";
    std::string eventCount = "20";
    std::string sliceCount = "2";
    std::string ready = "[0,1]";
    // The defaults agree with each other: 20 events at 10 per slice need two slices, both flagged
    // ready and both listed in ready. A case that changes one part usually has to change the
    // others to stay valid.
    std::string slices = Slice(0, 0, 9, "a.db", true) + "," + Slice(1, 10, 19, "b.db", true);
    // Inserted right after the closing brace of device 0, so a value must begin with a comma.
    std::string extraDevices;

    std::string Text() const
    {
        return R"({"schemaVersion":)" + schema + R"(,"status":)" + status + R"(,"sourceFile":)" + source +
               R"(,"cacheHash":"","eventsPerSlice":)" + perSlice + R"(,"devices":{"0":{"eventCount":)" + eventCount +
               R"(,"sliceCount":)" + sliceCount + R"(,"readySlices":)" + ready + R"(,"slices":[)" + slices + "]}" +
               extraDevices + "}}";
    }
};

class SliceManifestTest : public ::testing::Test {
protected:
    // Each call takes a new snapshot name, s1.pickle, s2.pickle and so on. Loads are cached by
    // path, so reusing a name could give the answer for an earlier text.
    std::optional<SliceManifest> Load(const std::string& text)
    {
        const std::string snapshot = (dir / ("s" + std::to_string(++count) + ".pickle")).string();
        Vorn::Test::WriteSliceManifest(snapshot, text);
        return LoadSliceManifest(snapshot);
    }

    Vorn::Test::TempDir dir{"pendrask-slice-manifest"};
    int count = 0;
};

TEST_F(SliceManifestTest, PathsOfTheArtifacts)
{
    // These functions only build strings: the folder /d does not have to exist.
    EXPECT_EQ(GetArtifactDirectory("/d/s.pickle"), "/d/s.pickle.quorlet");
    EXPECT_EQ(GetSliceManifestPath("/d/s.pickle"), "/d/s.pickle.quorlet/manifest.json");
    EXPECT_EQ(GetParseLogPath("/d/s.pickle"), "/d/s.pickle.quorlet/parse.log");
    EXPECT_EQ(MakeSliceFileId("/d/s.pickle", "0", 3), "/d/s.pickle#device=0#slice=3");
    // An empty result means refused: absolute paths, a drive prefix, a ".." step and an empty name
    // could lead out of the artifact folder. The check looks at whole path parts, so "..b.db" is
    // an ordinary name. Backslashes become slashes, and "." parts and doubled slashes disappear.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/x.db", ""},          {"\\x.db", ""},       {"C:x.db", ""},
        {"a/../b.db", ""},      {"", ""},             {"..b.db", "/d/s.pickle.quorlet/..b.db"},
        {"a/./b.db", "/d/s.pickle.quorlet/a/b.db"}, {"a\\b.db", "/d/s.pickle.quorlet/a/b.db"},
        {"./x//y.db", "/d/s.pickle.quorlet/x/y.db"},
    };
    for (const auto& [file, expected] : files) {
        SliceInfo slice;
        slice.file = file;
        EXPECT_EQ(ResolveSliceFilePath("/d/s.pickle", slice), expected) << file;
    }
}

TEST_F(SliceManifestTest, RulesOfTheFormat)
{
    struct Case {
        const char* name;
        std::function<void(Parts&)> change;
        bool accepted;
    };
    // Numbers must be written as integers, and status is compared with its exact case. Slices have
    // to cover the events without a gap: 21 events would leave event 20 uncovered, and at 9 per
    // slice the first would have to end at 8. The ready list and the ready flags must name the
    // same slices, without repeats or indexes out of range.
    const std::vector<Case> cases = {
        {"as written", [](Parts&) {}, true},
        {"schema version 2", [](Parts& p) { p.schema = "2"; }, false},
        {"schema version 1.0", [](Parts& p) { p.schema = "1.0"; }, false},
        {"Complete with a capital", [](Parts& p) { p.status = "\"Complete\""; }, false},
        {"building", [](Parts& p) { p.status = "\"building\""; }, true},
        {"500000.0 events per slice", [](Parts& p) { p.perSlice = "500000.0"; }, false},
        {"empty source file", [](Parts& p) { p.source = "\"\""; }, false},
        {"slice count mismatch", [](Parts& p) { p.sliceCount = "3"; }, false},
        {"building, finished slices only", [](Parts& p) {
             // A manifest still being built must list its unfinished slices as well: 20 events
             // need two slices, so this one fails although the slice it lists is correct.
             p.status = "\"building\"";
             p.sliceCount = "1";
             p.ready = "[0]";
             p.slices = Slice(0, 0, 9, "a.db", true);
         }, false},
        {"ready [0, 0]", [](Parts& p) { p.ready = "[0,0]"; }, false},
        {"ready [2] of 2", [](Parts& p) { p.ready = "[0,2]"; }, false},
        {"ready flag disagrees", [](Parts& p) { p.ready = "[0]"; }, false},
        {"event count 21", [](Parts& p) { p.eventCount = "21"; }, false},
        {"9 events per slice", [](Parts& p) { p.perSlice = "9"; }, false},
        {"a gap", [](Parts& p) { p.slices = Slice(0, 0, 9, "a.db", true) + "," + Slice(1, 11, 19, "b.db", true); },
         false},
        {"a file used twice", [](Parts& p) {
             p.slices = Slice(0, 0, 9, "a.db", true) + "," + Slice(1, 10, 19, "a.db", true);
         }, false},
        {"same file in another device", [](Parts& p) {
             // File names must differ only within a device. The five events also show that the
             // last slice may be shorter than eventsPerSlice.
             p.extraDevices = R"(,"1":{"eventCount":5,"sliceCount":1,"readySlices":[],"slices":[)" +
                              Slice(0, 0, 4, "a.db", false) + "]}";
         }, true},
        {"repeated device: second not covered", [](Parts& p) {
             // One slice 0..4 cannot cover 99 events, yet the text is accepted, because coverage
             // is checked only for the first member named "0".
             p.extraDevices = R"(,"0":{"eventCount":99,"sliceCount":1,"readySlices":[],"slices":[)" +
                              Slice(0, 0, 4, "z.db", false) + "]}";
         }, true},
        {"repeated device: second still checked", [](Parts& p) {
             // The repeated member claims two slices and lists one. Such a mismatch inside a
             // device is refused even where its coverage is not checked.
             p.extraDevices = R"(,"0":{"eventCount":99,"sliceCount":2,"readySlices":[],"slices":[)" +
                              Slice(0, 0, 4, "z.db", false) + "]}";
         }, false},
    };
    for (const auto& c : cases) {
        Parts parts;
        c.change(parts);
        const auto manifest = Load(parts.Text());
        EXPECT_EQ(manifest.has_value(), c.accepted) << c.name;
        // The cases are chosen by the word "repeated" in their name, so renaming one would
        // silently drop this check.
        if (manifest && std::string(c.name).find("repeated") != std::string::npos) {
            EXPECT_EQ(manifest->devices.at("0").eventCount, 20) << "the first member of a name wins";
        }
    }
    EXPECT_FALSE(Load("{\"devices\":{}}").has_value());
    Parts emptyDevices;
    // All required members are there and well formed, so the empty device map alone causes the
    // refusal.
    EXPECT_FALSE(Load(R"({"schemaVersion":1,"status":"complete","sourceFile":"s","cacheHash":"","eventsPerSlice":1,"devices":{}})")
                     .has_value());
}

TEST_F(SliceManifestTest, LoadsAreCachedByFileStamp)
{
    const std::string snapshot = (dir / "cached.pickle").string();
    Parts parts;
    Vorn::Test::WriteSliceManifest(snapshot, parts.Text());
    const auto manifestPath = GetSliceManifestPath(snapshot);
    // The time is kept so that it can be put back after the rewrite below.
    const auto stamp = std::filesystem::last_write_time(manifestPath);
    ASSERT_TRUE(LoadSliceManifest(snapshot).has_value());
    // Same size and time, other content: the cached result stands.
    std::string same = parts.Text();
    // Both words are 10 characters long with their quotes, so the file size stays the same. Read
    // again, the capital letter would be refused; a successful load therefore proves that the
    // cache answered.
    same.replace(same.find("\"complete\""), 10, "\"Complete\"");
    Vorn::Test::WriteSliceManifest(snapshot, same);
    std::filesystem::last_write_time(manifestPath, stamp);
    EXPECT_TRUE(LoadSliceManifest(snapshot).has_value()) << "read once";
    // Half written: cached as empty until the next rewrite.
    Vorn::Test::WriteSliceManifest(snapshot, parts.Text().substr(0, 40));
    // The shorter size changes the stamp, so the file is read again, and the cut text gives no
    // manifest.
    EXPECT_FALSE(LoadSliceManifest(snapshot).has_value());
    Parts building;
    building.status = "\"building\"";
    // "building" is as long as "complete", so this file has the size of the first one again, but
    // not that of the 40-byte text cached last.
    Vorn::Test::WriteSliceManifest(snapshot, building.Text());
    const auto reread = LoadSliceManifest(snapshot);
    ASSERT_TRUE(reread.has_value());
    EXPECT_FALSE(reread->IsComplete());
    std::filesystem::remove(manifestPath);
    // Once the file is gone, an earlier cached result must not be returned.
    EXPECT_FALSE(LoadSliceManifest(snapshot).has_value());
}

TEST_F(SliceManifestTest, ReadySliceLookups)
{
    Parts parts;
    parts.eventCount = "30";
    parts.sliceCount = "3";
    // The order is mixed on purpose: the last entry is 1, while the largest is 2.
    parts.ready = "[0,2,1]";
    parts.slices = Slice(0, 0, 9, "a.db", true) + "," + Slice(1, 10, 19, "b.db", true) + "," +
                   Slice(2, 20, 29, "c.db", true);
    auto manifest = Load(parts.Text());
    ASSERT_TRUE(manifest.has_value());
    // Index -1 asks for the newest ready slice; any other index must match a slice exactly.
    EXPECT_EQ(FindReadySlice(*manifest, "0", -1)->index, 2) << "the largest listed, not the last";
    EXPECT_FALSE(FindReadySlice(*manifest, "0", 3).has_value());
    EXPECT_FALSE(FindReadySlice(*manifest, "7", 0).has_value());
    // Both ends of a slice belong to it: event 9 is the last of slice 0, and 10 the first of slice
    // 1. Events before 0 or after 29 belong to none.
    EXPECT_EQ(FindReadySliceByEventId(*manifest, "0", 9)->index, 0);
    EXPECT_EQ(FindReadySliceByEventId(*manifest, "0", 10)->index, 1);
    EXPECT_FALSE(FindReadySliceByEventId(*manifest, "0", -1).has_value());
    EXPECT_FALSE(FindReadySliceByEventId(*manifest, "0", 30).has_value());
    // List and flag change together, because a manifest where they disagree would not load at all.
    parts.ready = "[0,2]";
    parts.slices = Slice(0, 0, 9, "a.db", true) + "," + Slice(1, 10, 19, "b.db", false) + "," +
                   Slice(2, 20, 29, "c.db", true);
    manifest = Load(parts.Text());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_FALSE(FindReadySlice(*manifest, "0", 1).has_value());
    // The event is covered by slice 1, but the lookup does not fall back to a ready neighbour,
    // whose data would not include event 15.
    EXPECT_FALSE(FindReadySliceByEventId(*manifest, "0", 15).has_value()) << "inside a slice not ready";
}

TEST_F(SliceManifestTest, WithoutManifestTheDatabaseOfTheSnapshotPathServes)
{
    const std::string snapshot = (dir / "plain.pickle").string();
    // Without a manifest the context still carries a database object, found by the snapshot path,
    // but a closed one. OpenDatabaseOf turns that into null, so a handler has one check to make.
    auto context = MakeSnapshotQueryContext(snapshot, "0", -1);
    ASSERT_TRUE(context.database);
    EXPECT_FALSE(context.database->IsOpen()) << "nothing opened it";
    EXPECT_EQ(OpenDatabaseOf(context), nullptr);
    Vorn::Test::SnapshotSliceDbBuilder::Generated("0", 0, 30).Write(dir / "plain.db");
    // The file has a name of its own, and the test opens it through the object from the context. A
    // second context for the same path must find this same open object, which shows that it is
    // shared and not made for each request.
    ASSERT_TRUE(context.database->Init((dir / "plain.db").string()));
    const auto again = MakeSnapshotQueryContext(snapshot, "0", -1);
    EXPECT_EQ(OpenDatabaseOf(again), context.database);
    EXPECT_FALSE(again.slice.has_value());
    // The opened connection is reachable from outside this test by its path, so the test ends with
    // a reset on the class instead of relying on its local contexts going away.
    Vorn::Module::FullDb::MemSnapshotDatabase::Reset();
}

}  // namespace

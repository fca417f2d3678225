// Which projects may be compared, and when a pick is a cluster.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/global/BaselineTypeRules.h"
#include "modules/global/ProjectExplorerManager.h"
#include "tests/modules/global/GlobalTestSupport.h"

using Vorn::Module::Global::CheckBaselineTypes;
using Vorn::Module::Global::IsClusterBaseline;
using Vorn::Module::Global::IsLodrinDumpFile;
using Vorn::Module::Global::ParseFileList;
using Vorn::Module::Global::ProjectExplorerManager;
using namespace Vorn::Test::Global;

namespace {

// An entry as the project explorer reads it back: a tree built from `files`.
ProjectExplorerInfo Entry(int64_t projectType, ParseFileList files, const std::string& fileName = "/runs/p")
{
    ProjectExplorerInfo entry;
    entry.projectName = "p";
    entry.fileName = fileName;
    entry.projectType = projectType;
    // The tree is built by the manager's own function, so the rules see the same structure as in
    // real use. The files are moved in and not needed afterwards.
    ProjectExplorerManager::BuildParseFileTree(entry, std::move(files));
    return entry;
}

// Holds a single file that is no dump and sits at the default pick of Check(), so the rules on
// devices and dumps stay out of play and the types alone decide.
ProjectExplorerInfo EntryOfType(int64_t projectType)
{
    return Entry(projectType, {File("/runs/p/rank0/data.db", 3, "/runs/p/rank0")});
}

struct Outcome {
    bool allowed;
    std::string message;
};

// The message starts as "untouched", so a test can tell a refusal that explains itself from a
// result that leaves the message alone.
Outcome Check(const std::vector<ProjectExplorerInfo>& baseline, const std::vector<ProjectExplorerInfo>& current,
              const std::string& pick = "/runs/p/rank0/data.db")
{
    std::string message = "untouched";
    const bool allowed = CheckBaselineTypes(baseline, current, message, pick);
    return {allowed, message};
}

}  // namespace

TEST(BaselineTypeRules, TypePairsFollowTheirCategories)
{
    const std::string different = "Comparison is not allowed for different data types.";
    const std::string baselineRefused = "Not supported to set the project type for baseline!";
    const std::string currentRefused = "The current project type does not support comparison function.";
    struct Case {
        int64_t baseline;
        int64_t current;
        bool allowed;
        std::string message;
    };
    // Equal types are not enough: 7 with 7 and 100 with 100 are refused for the baseline's type,
    // while 1, 4 and 14 go with themselves. Type 0 pairs with 6, 8 and 13, and 3 pairs with 5 in
    // both directions. Where each type is comparable but the categories differ, as with 0 and 3,
    // the message speaks of different data types.
    const std::vector<Case> cases = {
        {0, 6, true, "untouched"},   {0, 8, true, "untouched"},   {13, 0, true, "untouched"},
        {3, 5, true, "untouched"},   {5, 3, true, "untouched"},   {1, 1, true, "untouched"},
        {14, 14, true, "untouched"}, {4, 4, true, "untouched"},   {0, 3, false, different},
        {1, 0, false, different},    {4, 5, false, different},    {14, 0, false, different},
        {10, 0, false, baselineRefused}, {100, 100, false, baselineRefused}, {7, 7, false, baselineRefused},
        {0, 12, false, currentRefused},  {5, 2, false, currentRefused},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::to_string(item.baseline) + " vs " + std::to_string(item.current));
        const Outcome outcome = Check({EntryOfType(item.baseline)}, {EntryOfType(item.current)});
        EXPECT_EQ(outcome.allowed, item.allowed);
        EXPECT_EQ(outcome.message, item.message);
    }
}

TEST(BaselineTypeRules, EntryCountsDevicesAndDumpsComeBeforeTypes)
{
    // Several entries on either side are refused before anything else is looked at.
    const auto dump = Entry(10, {File("/runs/d/leaks_dump_7.db", 3, "/runs/d")});
    // The dump on the current side would be refused with a message of its own, so getting this one
    // proves that the entry count is checked first.
    EXPECT_EQ(Check({EntryOfType(0), EntryOfType(6)}, {dump}).message,
              "Multi data type sense not support compare yet.");
    EXPECT_EQ(Check({dump}, {EntryOfType(0), EntryOfType(0)}).message,
              "Multi data type sense not support compare yet.");

    // Two data files behind one picked path: one file holding several devices.
    const auto devices =
        Entry(0, {File("/runs/p/one.db", 3, "/runs/p/one.db#0"), File("/runs/p/one.db", 3, "/runs/p/one.db#1")});
    // Both files share the picked path and differ only in their "#0" and "#1" ends, which makes
    // the pick ambiguous.
    EXPECT_EQ(Check({devices}, {EntryOfType(0)}, "/runs/p/one.db").message,
              "Multi device scenario does not support setting comparison.");
    // The same entry passes when the pick names another path, and two files with different paths
    // pass as well, because only files at the picked path are counted.
    EXPECT_TRUE(Check({devices}, {EntryOfType(0)}, "/runs/p/other.db").allowed);
    const auto mixed = Entry(0, {File("/runs/p/one.db", 3, "/runs/p/a"), File("/runs/p/two.db", 3, "/runs/p/b")});
    EXPECT_TRUE(Check({mixed}, {EntryOfType(0)}, "/runs/p/one.db").allowed);

    // A Lodrin dump on the current side is refused whatever the types.
    const auto currentWithDump = Entry(0, {File("/runs/c/leaks_dump_7.db", 3, "/runs/c")});
    // Type 0 against type 0 is otherwise allowed, so the dump's file name alone causes this
    // refusal.
    EXPECT_EQ(Check({EntryOfType(0)}, {currentWithDump}).message, "Lodrin data does not support comparison function.");

    // Empty lists refuse without a message.
    EXPECT_EQ(Check({}, {EntryOfType(0)}).message, "untouched");
    // With the line above this covers a missing entry on either side.
    EXPECT_FALSE(Check({EntryOfType(0)}, {}).allowed);
}

// Only the last part of the path counts, after either kind of slash, and it must match from start
// to end, in lower case and with a number. A prefix, an added extension, a missing number or a
// trailing slash all fail.
TEST(BaselineTypeRules, LodrinDumpNamesMatchWhole)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/d/leaks_dump_7.db", true},     {"C:\\d\\lodrin_dump_123.db", true}, {"leaks_dump_7.db", true},
        {"/d/LEAKS_DUMP_7.db", false},    {"/d/leaks_dump_7.db.bak", false},  {"/d/leaks_dump_.db", false},
        {"/d/x_leaks_dump_7.db", false},  {"/d/leaks_dump_7.db/", false},     {"", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(IsLodrinDumpFile(*File(path, 3, path)), expected) << path;
    }
}

TEST(BaselineTypeRules, ClusterPickIsAClusterNodeOrTheWholeOpenedProject)
{
    auto project = File("/runs/job", 0, "/runs/job", 3);
    auto cluster = File("/runs/job/cluster", 1, "/runs/job/cluster", 3);
    auto rank = File("/runs/job/cluster/rank0", 3, "/runs/job/cluster/rank0", 3);
    // The entry's file name equals the path of its top node, which is what lets a pick of
    // "/runs/job" stand for the whole project.
    const auto entry = Entry(3, {project, cluster, rank}, "/runs/job");

    // The type passed in decides, not the entry's own, which stays 3 throughout. Types 3 and 6
    // accept a cluster pick, and type 5 refuses the very path that type 3 accepts. A rank below
    // the cluster is not a cluster pick.
    EXPECT_TRUE(IsClusterBaseline(3, {entry}, "/runs/job/cluster"));
    EXPECT_TRUE(IsClusterBaseline(6, {entry}, "/runs/job"));
    EXPECT_FALSE(IsClusterBaseline(3, {entry}, "/runs/job/cluster/rank0"));
    EXPECT_FALSE(IsClusterBaseline(5, {entry}, "/runs/job/cluster")) << "only cluster project types";
    const auto withoutTree = Entry(3, {}, "/runs/job");
    // The pick equals the entry's file name, yet without any parsed files it is not taken for a
    // cluster. An empty entry list gives the same answer.
    EXPECT_FALSE(IsClusterBaseline(3, {withoutTree}, "/runs/job"));
    EXPECT_FALSE(IsClusterBaseline(3, {}, "/runs/job"));
}

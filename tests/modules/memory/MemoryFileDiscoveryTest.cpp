// Finding and grouping a rank's memory CSV files.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "modules/memory/MemoryCsvRows.h"
#include "modules/memory/MemoryFileDiscovery.h"
#include "modules/memory/MemoryParse.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Memory;
using Vorn::Test::LogCapture;
using Vorn::Test::WriteFile;

namespace {

// Dropping the folder part keeps the temporary folder out of the expected values. Order and
// duplicates are kept, so callers can check the order in which files were found.
std::vector<std::string> Names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const auto& path : paths) {
        names.push_back(std::filesystem::path(path).filename().string());
    }
    return names;
}

// A set hands over its paths sorted and without duplicates, so a comparison through this overload
// says nothing about the order of discovery.
std::vector<std::string> Names(const std::set<std::string>& paths)
{
    return Names(std::vector<std::string>(paths.begin(), paths.end()));
}

// Empty files of these names in `folder`.
void Touch(const std::filesystem::path& folder, const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        WriteFile(folder / name, "");
    }
}

}  // namespace

TEST(MemoryFileDiscovery, NamesMatchTheirKindAsAWhole)
{
    struct Case {
        const std::regex* pattern;
        std::string name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {&MemoryRecordPattern(), "memory_record.csv", true},
        {&MemoryRecordPattern(), "memory_record_20240101.csv", true},
        {&MemoryRecordPattern(), "memory_record_slice_0_20240101.csv", true},
        {&MemoryRecordPattern(), "memory_record_slice_12_1.csv", true},
        {&MemoryRecordPattern(), "memory_record_slice_0.csv", false},
        {&MemoryRecordPattern(), "memory_record_slice_123_1.csv", false},
        {&MemoryRecordPattern(), "memory_record_123456789012345.csv", false},
        {&MemoryRecordPattern(), "memory_record.CSV", false},
        {&MemoryRecordPattern(), "rank0_memory_record.csv", false},
        {&OperatorMemoryPattern(), "operator_memory_slice_1_7.csv", true},
        {&OperatorMemoryPattern(), "operator_memory.csv.bak", false},
        {&StaticOpMemPattern(), "static_op_mem_3.csv", true},
        {&StaticOpMemPattern(), "static_op_memory.csv", false},
        {&NpuModuleMemPattern(), "npu_module_mem.csv", true},
        {&NpuModuleMemPattern(), "npu_module_mem_.csv", false},
    };
    for (const auto& c : cases) {
        // `regex_match` has to consume the whole name, so "operator_memory.csv.bak" and
        // "rank0_memory_record.csv" fail although they contain a valid name. A slice number needs
        // a stamp after it; two digits pass as the number and three do not.
        EXPECT_EQ(std::regex_match(c.name, *c.pattern), c.matches) << c.name;
    }
}

TEST(MemoryFileDiscovery, SlicesUpToTheFirstWholeFile)
{
    const Vorn::Test::TempDir dir;
    const auto stamped = dir.Path() / "stamped";
    Touch(stamped, {"memory_record.csv", "operator_memory_20240102.csv", "operator_memory_20240101.csv",
                    "operator_memory_slice_0_1.csv"});
    // Timestamped names sort before slices: the first one is taken and ends the scan.
    EXPECT_EQ(Names(FindOperatorMemoryFiles((stamped / "memory_record.csv").string())),
              std::vector<std::string>{"operator_memory_20240101.csv"});

    const auto sliced = dir.Path() / "sliced";
    // The operator slices are written in reverse but come back by name, 0 before 1. Among the
    // module files "_9" sorts before "_slice", as '9' is below 's', so the whole file is met first
    // and neither slice is taken.
    Touch(sliced, {"memory_record.csv", "operator_memory_slice_1_5.csv", "operator_memory_slice_0_5.csv",
                   "static_op_mem.csv", "npu_module_mem_slice_0_1.csv", "npu_module_mem_9.csv",
                   "npu_module_mem_slice_1_1.csv"});
    EXPECT_EQ(Names(FindOperatorMemoryFiles((sliced / "memory_record.csv").string())),
              (std::vector<std::string>{"operator_memory_slice_0_5.csv", "operator_memory_slice_1_5.csv"}));
    EXPECT_EQ(Names(FindNpuModuleMemFiles((sliced / "memory_record.csv").string())),
              std::vector<std::string>{"npu_module_mem_9.csv"});

    const LogCapture log;
    // A missing folder gives an empty result and a log line that names the folder, not the file.
    EXPECT_TRUE(FindStaticOpMemFiles((dir.Path() / "missing" / "memory_record.csv").string()).empty());
    EXPECT_TRUE(log.Contains("There is no file under " + (dir.Path() / "missing").string()));
}

TEST(MemoryFileDiscovery, MemoryFilePairsOfAPath)
{
    const Vorn::Test::TempDir dir;
    Touch(dir.Path(), {"memory_record.csv", "operator_memory.csv", "static_op_mem.csv", "npu_module_mem.csv",
                       "trace_view.json"});
    // The folder itself, an operator file and a record file are equal starting points: the same
    // full group comes back for the three.
    for (const auto& path : {dir.Path(), dir.Path() / "operator_memory.csv", dir.Path() / "memory_record.csv"}) {
        const auto pairs = MemoryParse::GetMemoryFilePairs(path.string());
        EXPECT_EQ(Names(pairs.memoryRecordFiles), std::vector<std::string>{"memory_record.csv"}) << path;
        EXPECT_EQ(Names(pairs.operatorMemoryFiles), std::vector<std::string>{"operator_memory.csv"}) << path;
        EXPECT_EQ(Names(pairs.staticOpMemFiles), std::vector<std::string>{"static_op_mem.csv"}) << path;
        EXPECT_EQ(Names(pairs.npuModuleMemFiles), std::vector<std::string>{"npu_module_mem.csv"}) << path;
    }
    // This file lies next to memory files of the four kinds, yet naming it finds none: its
    // neighbours are not looked up on behalf of a file of another kind.
    const auto none = MemoryParse::GetMemoryFilePairs((dir.Path() / "trace_view.json").string());
    EXPECT_TRUE(none.memoryRecordFiles.empty());
    EXPECT_TRUE(none.operatorMemoryFiles.empty());
}

TEST(MemoryFileDiscovery, GroupingTracksTheRankAndWarnsOfMissingPartners)
{
    const Vorn::Test::TempDir dir;
    Touch(dir.Path(), {"memory_record.csv"});
    const std::string db = (dir.Path() / "morvenic_data.db").string();
    auto& parser = MemoryParse::Instance();
    const LogCapture log;
    // The database path serves both as the key of the group and as the id of the rank. No file
    // exists at that path, and grouping does not need one.
    const auto groups = parser.GroupMemoryFiles({dir.Path().string()}, db, {db, db, dir.Path().string(), "r0"});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(Names(groups.at(db).memoryRecordFiles), std::vector<std::string>{"memory_record.csv"});
    // Having no partner brings a warning but does not drop the record file, which is still in the
    // group checked above.
    EXPECT_TRUE(log.Contains("There is no memory record file or static op mem file paired with " +
                             (dir.Path() / "memory_record.csv").string()));
    EXPECT_TRUE(log.Contains("Memory file: " + (dir.Path() / "memory_record.csv").string() + ", FileId: " + db));
    const auto tracked = parser.GetRankResult(db);
    ASSERT_TRUE(tracked.has_value());
    EXPECT_EQ(tracked->rankId, db);
    EXPECT_EQ(tracked->dbPath, db);
    // `hasMemory` is optional, and here it holds a value that is false, which differs from holding
    // none. The rank is tracked from grouping on, before a row is read.
    EXPECT_EQ(tracked->hasMemory, std::optional<bool>(false));
    // The parser is one shared instance, so without the reset the tracked rank would stay for
    // later tests in the same process.
    parser.Reset();
    EXPECT_FALSE(parser.GetRankResult(db).has_value());
}

TEST(MemoryFileDiscovery, NothingToImport)
{
    const Vorn::Test::TempDir dir;
    Touch(dir.Path(), {"trace_view.json", "operator_memory.csv"});
    const std::string db = (dir.Path() / "morvenic_data.db").string();
    const LogCapture log;
    // The folder holds an operator file but no record file, and that is not enough to start an
    // import.
    for (const auto& path : {dir.Path().string(), (dir.Path() / "trace_view.json").string(), std::string()}) {
        EXPECT_FALSE(MemoryParse::Instance().ParseRankEntry({db, db, path, "r0"})) << path;
    }
    // One capture spans the three calls, hence a count of 3 for each message.
    EXPECT_EQ(log.Count("There is no memory record file."), 3u);
    EXPECT_EQ(log.Count("Memory file is empty."), 3u);
    // A refused entry leaves no parse status and no tracked rank behind, unlike the grouping of a
    // lone record file.
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus(MemoryParseKey(db)), ParseState::NONE);
    EXPECT_FALSE(MemoryParse::Instance().GetRankResult(db).has_value());
}

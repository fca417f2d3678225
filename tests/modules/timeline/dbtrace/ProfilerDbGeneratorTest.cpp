// The seeded generator of large profiler databases (scripts/gen_profiler_db.py), run at a small
// size: its files have the raw schema of the fixture builder, the requested rows, consistent
// links between them, and the same content for the same seed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/PythonUtil.h"
#include "tests/modules/timeline/dbtrace/DbTraceDerivationSupport.h"
#include "tests/modules/timeline/dbtrace/DbTraceTestSupport.h"

namespace DbTraceTest {
namespace {

using Strings = std::vector<std::string>;

// Runs the generator script with its output inside the fixture's folder, so each test reads files
// it has just made.
class ProfilerDbGeneratorTest : public DbTraceFixture {
protected:
    std::string Generate(const std::string& name, const std::vector<std::string>& arguments)
    {
        const std::string path = (folder / (name + ".db")).string();
        std::vector<std::string> all = arguments;
        all.insert(all.end(), {"--out", path});
        // An ASSERT macro cannot be used in a function that returns a value. After a failed run
        // the path is still returned, and the caller's own checks go on against it.
        EXPECT_EQ(Vorn::PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_profiler_db.py", all,
                                                  (folder / "generator.log").string()),
                  0);
        return path;
    }
};

TEST_F(ProfilerDbGeneratorTest, FileHasTheRawSchemaOfTheFixtureBuilder)
{
    const std::string generated = Generate("small", {"--tasks", "10000", "--seed", "3"});
    ProfilerDbBuilder::SchemaOptions options;
    options.raw = true;
    const std::string built = Build(ProfilerDbBuilder().Schema(options));
    // Names and declared types are compared in column order. A table the generator left out reads
    // as an empty list and differs from the built one.
    for (const std::string& table : ProfilerDbBuilder::TableNames()) {
        const std::string columns = "SELECT name || ' ' || type FROM pragma_table_info('" + table + "')";
        EXPECT_EQ(ReadColumn(generated, columns), ReadColumn(built, columns)) << table;
    }
    // The loop looks only at the builder's tables, so an extra table in the generated file shows
    // up only in this count.
    EXPECT_EQ(ReadColumn(generated, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              Strings{std::to_string(ProfilerDbBuilder::TableNames().size())});
    // SQLite creates the sqlite_autoindex entries itself for UNIQUE and PRIMARY KEY constraints,
    // so they are not counted as added indexes.
    EXPECT_EQ(ReadColumn(generated, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                    "'sqlite_autoindex%'"),
              Strings{"0"});
}

// The 12000 tasks include those of the operators: 300 operators with 3 tasks each make 900, which
// leaves 11100 kernels. With 4 streams, operator tasks are expected on stream 3 and kernels on the
// streams below it.
TEST_F(ProfilerDbGeneratorTest, RowsAreWhatWasAskedForAndLinkedTogether)
{
    const std::string path = Generate("linked", {"--tasks", "12000", "--devices", "2", "--streams", "4",
                                                  "--communication-ops", "300", "--tasks-per-op", "3", "--seed", "5"});
    // The joins check links by count: a missing partner lowers the number and a duplicate raises
    // it. Checks expecting 0 count violations and would also pass on an empty table, so they rely
    // on the row counts above them. In the stream check the first task has no predecessor, its lag
    // is NULL and it is not counted; a task may start exactly when the previous one ends.
    const struct {
        const char* name;
        const char* sql;
        const char* value;
    } checks[] = {
        {"tasks", "SELECT count(*) FROM TASK", "12000"},
        {"kernels", "SELECT count(*) FROM COMPUTE_TASK_INFO", "11100"},
        {"operators", "SELECT count(*) FROM COMMUNICATION_OP", "300"},
        {"devices", "SELECT group_concat(id) FROM (SELECT id FROM NPU_INFO ORDER BY id)", "0,1"},
        {"operator tasks",
         "SELECT count(*) FROM COMMUNICATION_TASK_INFO info JOIN TASK t ON t.globalTaskId = info.globalTaskId "
         "JOIN COMMUNICATION_OP op ON op.opId = info.opId WHERE t.connectionId = op.connectionId AND t.streamId = 3 "
         "AND t.startNs >= op.startNs AND t.endNs <= op.endNs",
         "900"},
        {"kernels on compute streams",
         "SELECT count(*) FROM TASK t JOIN COMPUTE_TASK_INFO c ON c.globalTaskId = t.globalTaskId WHERE t.streamId < 3",
         "11100"},
        {"one launch per kernel",
         "SELECT count(*) FROM TASK t JOIN COMPUTE_TASK_INFO c ON c.globalTaskId = t.globalTaskId "
         "JOIN VRAX_API v ON v.connectionId = t.connectionId WHERE v.endNs < t.startNs",
         "11100"},
        {"names known",
         "SELECT count(*) FROM TASK WHERE taskType NOT IN (SELECT id FROM STRING_IDS)", "0"},
        {"positive spans", "SELECT count(*) FROM TASK WHERE endNs <= startNs OR startNs <= 0", "0"},
        {"no overlap on a stream",
         "SELECT count(*) FROM (SELECT startNs, lag(endNs) OVER (PARTITION BY deviceId, streamId ORDER BY startNs) "
         "AS previous FROM TASK) WHERE previous > startNs",
         "0"},
    };
    for (const auto& check : checks) {
        EXPECT_EQ(ReadColumn(path, check.sql), Strings{check.value}) << check.name;
    }
}

TEST_F(ProfilerDbGeneratorTest, SameSeedSameRows)
{
    // Ordering by rowid makes the comparison cover the sequence of the rows too, not just the set
    // of them.
    const std::string dump = "SELECT * FROM TASK ORDER BY rowid";
    const std::string first = Generate("first", {"--tasks", "10000", "--seed", "9"});
    const std::string second = Generate("second", {"--tasks", "10000", "--seed", "9"});
    const std::string other = Generate("other", {"--tasks", "10000", "--seed", "10"});
    EXPECT_EQ(ReadRows(first, dump), ReadRows(second, dump));
    // Without this check a generator that ignored its seed would pass, since the equality above
    // would hold for it as well.
    EXPECT_NE(ReadRows(first, dump), ReadRows(other, dump));
}

}  // namespace
}  // namespace DbTraceTest

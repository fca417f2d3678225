/*
 * Turns kernels, communication operators and memory blocks into SQL that replaces sample rows of a
 * profiler database, and opens the result for a test. OperatorRows gathers the INSERT statements
 * and hands out string ids as it goes; its Sql puts the strings ahead of the rows that name them.
 * DbSummaryFixture clears process-wide state around each test and holds the trace databases it
 * opens. BuildOneDeviceRun uses the same rows without the fixture.
 */
#include "tests/support/OperatorDbFixture.h"

#include <fstream>
#include <sstream>

namespace OperatorDbTest {

using Vorn::Module::FullDb::DbTraceDataBase;

// Ids follow the number of texts so far, 1000 for the first and 1001 for the second; entries are
// never removed, so none is given twice. The sample's own strings are not searched. A text must be
// registered before Sql is called, or its row is left out.
int64_t OperatorRows::Id(const std::string& text)
{
    const auto found = ids.find(text);
    if (found != ids.end()) {
        return found->second;
    }
    const int64_t id = 1000 + static_cast<int64_t>(ids.size());
    ids.emplace(text, id);
    return id;
}

// The task number ties the TASK, COMPUTE_TASK_INFO and TASK_PMU_INFO rows together. A start of 100
// and a duration of 50 give endNs 150.
OperatorRows& OperatorRows::Add(const Kernel& kernel)
{
    const int64_t task = nextTask++;
    const int64_t connection = nextConnection++;
    rows += "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskId) VALUES (" +
            std::to_string(kernel.start) + ", " + std::to_string(kernel.start + kernel.duration) + ", " +
            std::to_string(kernel.device) + ", " + std::to_string(connection) + ", " + std::to_string(task) +
            ", 1, " + std::to_string(task) + ");";
    const std::string shape = std::to_string(Id(kernel.shape));
    // Block counts cycle through 1 to 7: task 1 has 2, task 6 has 7, task 7 has 1. The language
    // leaves the order of the Id calls in this expression open, so get an id from Id instead of
    // counting. The waitNs text goes in unquoted, which lets NULL through.
    rows += "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, blockDim, taskType, opType, inputFormats, "
            "inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, waitNs) VALUES (" +
            std::to_string(Id(kernel.name)) + ", " + std::to_string(task) + ", " + std::to_string(task % 7 + 1) +
            ", " + std::to_string(task % 7 + 1) + ", " + std::to_string(Id(kernel.core)) + ", " +
            std::to_string(Id(kernel.type)) + ", " + std::to_string(Id("ND")) + ", " + std::to_string(Id("FLOAT16")) +
            ", " + shape + ", " + std::to_string(Id("ND")) + ", " + std::to_string(Id("FLOAT16")) + ", " + shape +
            ", " + kernel.waitNs + ");";
    for (const auto& [name, value] : kernel.pmu) {
        rows += "INSERT INTO TASK_PMU_INFO(globalTaskId, name, value) VALUES (" + std::to_string(task) + ", " +
                std::to_string(Id(name)) + ", " + value + ");";
    }
    return *this;
}

// The connection joins the TASK row to the COMMUNICATION_OP row. The offset keeps it apart from
// kernel connections while the counter, shared with them, stays below 100000: one kernel and then
// one operator get 1 and 100002.
OperatorRows& OperatorRows::Add(const CommunicationOp& op)
{
    const int64_t task = nextTask++;
    const int64_t connection = 100000 + nextConnection++;
    // The text the derived opType names: the name up to the first "_" of its first "__".
    if (const size_t cut = op.name.find("__"); cut != std::string::npos) {
        // For "send__12" the cut is 4 and "send_" is registered, one underscore kept.
        Id(op.name.substr(0, cut + 1));
    }
    rows += "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskId) VALUES (" +
            std::to_string(op.start) + ", " + std::to_string(op.start + op.duration) + ", " +
            std::to_string(op.device) + ", " + std::to_string(connection) + ", " + std::to_string(task) + ", 9, " +
            std::to_string(task) + ");";
    rows += "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId) VALUES (" +
            std::to_string(Id(op.name)) + ", " + std::to_string(op.start) + ", " +
            std::to_string(op.start + op.duration) + ", " + std::to_string(connection) + ", 5, " +
            std::to_string(task) + ", " + std::to_string(op.device) + ");";
    return *this;
}

// Clearing comes first, then strings, then rows. The text is meant to run once on a database,
// since the opType column can be dropped only once. STRING_IDS is not cleared, so the sample's
// strings stay.
std::string OperatorRows::Sql() const
{
    // The operator types are derived from the names when the database opens.
    std::string sql =
        "ALTER TABLE COMMUNICATION_OP DROP COLUMN opType; DELETE FROM TASK; DELETE FROM COMPUTE_TASK_INFO; DELETE FROM COMMUNICATION_OP; DELETE FROM "
        "COMMUNICATION_TASK_INFO; DELETE FROM TASK_PMU_INFO;";
    for (const auto& [text, id] : ids) {
        std::string quoted;
        for (const char c : text) {
            // A quote is doubled so that it's becomes it''s and does not end the SQL literal.
            quoted += c == '\'' ? "''" : std::string(1, c);
        }
        sql += "INSERT INTO STRING_IDS(id, value) VALUES (" + std::to_string(id) + ", '" + quoted + "');";
    }
    return sql + rows;
}

// These caches and managers belong to the process, so anything left by an earlier test would show
// in this one.
void DbSummaryFixture::SetUp()
{
    DbTraceDataBase::ClearStringsCache();
    Vorn::Module::TraceTimeManager::Instance().Reset();
    Vorn::Module::Timeline::DataBaseManager::Instance().ClearAllDatabases();
}

void DbSummaryFixture::TearDown()
{
    Vorn::Module::Timeline::DataBaseManager::Instance().ClearAllDatabases();
    DbTraceDataBase::ClearStringsCache();
}

// The extra SQL runs after the sample rows and may therefore delete or alter them. A second
// database in the same test needs another name, since the path depends on the name alone.
std::string DbSummaryFixture::Build(const std::string& extraSql, const ProfilerDbBuilder::SchemaOptions& options,
                                    const std::string& name)
{
    const std::filesystem::path path = folder.Path() / (name + ".db");
    ProfilerDbBuilder builder;
    builder.Schema(options).SampleRows();
    if (!extraSql.empty()) {
        builder.Sql(extraSql);
    }
    builder.Build(path);
    return path.string();
}

// Null comes back only when the trace database fails, with the test already marked as failed but
// still running, so callers check for it. A database that is not null may still be unopened.
std::shared_ptr<DbSummaryDataBase> DbSummaryFixture::Open(const std::string& path, bool opens,
                                                          Vorn::Module::Summary::OpeningReads reads)
{
    auto trace = DbTraceDataBase::OpenStandalone(path);
    if (trace == nullptr) {
        ADD_FAILURE() << "no trace database on " << path;
        return nullptr;
    }
    trace->InitStringsCache();
    // Kept as a member, so the trace database outlives this call and the test's TearDown; members
    // go in reverse order, these before the folder.
    traces.push_back(std::move(trace));
    auto database = std::make_shared<DbSummaryDataBase>(std::make_shared<std::recursive_mutex>(), std::move(reads));
    // An expectation, not an assertion: on a mismatch the database is still returned.
    EXPECT_EQ(database->OpenDb(path, false), opens) << path;
    return database;
}

// Binary mode keeps line ends untouched. A missing file gives an empty string, the same as an
// empty file.
std::string DbSummaryFixture::FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::filesystem::path BuildOneDeviceRun(const std::filesystem::path& data, const std::string& project,
                                        const OneDeviceRun& run, const std::string& fileName)
{
    OperatorRows rows;
    for (const auto& kernel : run.kernels) {
        rows.Add(kernel);
    }
    for (const auto& op : run.operators) {
        rows.Add(op);
    }
    // Runs even for a run without blocks or records, which then has empty memory tables and not
    // the sample's.
    std::string memory = "DELETE FROM OP_MEMORY; DELETE FROM MEMORY_RECORD;";
    for (const auto& block : run.blocks) {
        // Active times equal the plain ones: allocation 100 and release 400 give 300 for both
        // durations.
        const std::string release = std::to_string(block.release);
        const std::string span = std::to_string(block.release - block.allocation);
        memory += "INSERT INTO OP_MEMORY(name, size, allocationTime, releaseTime, activeReleaseTime, duration, "
                  "activeDuration, allocationTotalAllocated, allocationTotalReserved, allocationTotalActive, "
                  "releaseTotalAllocated, releaseTotalReserved, releaseTotalActive, streamPtr, deviceId) VALUES (" +
                  std::to_string(rows.Id(block.name)) + ", " + std::to_string(block.bytes) + ", " +
                  std::to_string(block.allocation) + ", " + release + ", " + release + ", " + span + ", " + span +
                  ", 1048576, 2097152, 524288, 1048576, 2097152, 524288, 1, 0);";
    }
    for (const auto& [timestamp, allocated] : run.records) {
        // Reserved and active follow from the allocated bytes: 1000 gives 2000 and 500, and an odd
        // value is halved downwards.
        memory += "INSERT INTO MEMORY_RECORD(component, timestamp, totalAllocated, totalReserved, totalActive, "
                  "streamPtr, deviceId) VALUES (16, " +
                  std::to_string(timestamp) + ", " + std::to_string(allocated) + ", " +
                  std::to_string(allocated * 2) + ", " + std::to_string(allocated / 2) + ", 1, 0);";
    }
    const std::filesystem::path path = data / project / "node" / fileName;
    std::filesystem::create_directories(path.parent_path());
    ProfilerDbBuilder::SchemaOptions options;
    options.singleDevice = true;
    // Sql is taken only now, after the memory loop has registered the block names; earlier,
    // OP_MEMORY would name ids without a string.
    ProfilerDbBuilder().Schema(options).SampleRows().Sql(rows.Sql() + memory).Build(path);
    return path;
}

}  // namespace OperatorDbTest

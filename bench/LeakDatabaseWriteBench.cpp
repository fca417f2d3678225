// Writing memory blocks into a leak dump: LodrinDatabase::AddBlock of --blocks blocks (then
// FlushBlocks), against bare prepared 100-row inserts of the same rows in one transaction on
// the same file, measured in the same run. The dump comes from the seeded generator
// (scripts/gen_leak_dump.py) in a temporary folder removed at the end.
//
//   bench_LeakDatabaseWriteBench [--blocks=1000000] [--seed=7]

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vorn::Module::FullDb::LodrinDatabase;
using Vorn::Module::Lodrin::MemoryBlock;

// The defaults here are also the fallbacks that ParseOptions hands to ArgNumber, so changing a
// default means changing it only here.
struct Options {
    int64_t blocks = 1000000;
    int64_t seed = 7;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    // The name list has to match the options read below it; a new option must be added in both
    // places.
    Bench::RefuseUnknownArgs(argc, argv, {"blocks", "seed"});
    options.blocks = Bench::ArgNumber(argc, argv, "blocks", options.blocks);
    options.seed = Bench::ArgNumber(argc, argv, "seed", options.seed);
    return options;
}

// Each row depends only on its index, so two runs with the same count write the same rows whatever
// the seed. For i = 5 the row has device "1", size 517, event type HAL and allocation_id 6. A
// count of zero gives an empty vector.
std::vector<MemoryBlock> MakeBlocks(int64_t count)
{
    std::vector<MemoryBlock> blocks(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        auto& block = blocks[static_cast<size_t>(i)];
        block.deviceId = std::to_string(i % 4);
        block.addr = "0x" + std::to_string(0x100000 + i * 512);
        // Sizes cycle from 512 to 4607 bytes.
        block.size = static_cast<uint64_t>(512 + i % 4096);
        block.startTimestamp = static_cast<uint64_t>(1700000000000000000LL + i * 100);
        block.endTimestamp = block.startTimestamp + 5000;
        block.eventType = i % 2 == 0 ? "ZEVK" : "HAL";
        block.owner = "ZEVK@model@weight";
        block.attr = R"({"allocation_id":)" + std::to_string(i + 1) + "}";
        block.processId = 4101;
        block.threadId = 41011;
        // The access times stay inside the block's life of 5000: first at +10, last at +4000, and
        // maxAccessInterval is their difference, 3990.
        block.firstAccessTimestamp = static_cast<int64_t>(block.startTimestamp) + 10;
        block.lastAccessTimestamp = static_cast<int64_t>(block.startTimestamp) + 4000;
        block.maxAccessInterval = 3990;
    }
    return blocks;
}

// Accepts SQLITE_DONE as well because a finished INSERT step returns it rather than SQLITE_OK. The
// message is the connection's latest error, so call this before anything else uses the connection.
void Check(int code, sqlite3* db)
{
    if (code != SQLITE_OK && code != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

// The baseline: a copy of memory_block's layout, filled by one prepared 100-row insert in
// one transaction (and one statement for the last partial batch).
double BareInserts(const std::string& path, const std::vector<MemoryBlock>& blocks)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    // Declared before the statements so that it is destroyed after them: sqlite3_close refuses to
    // close a connection that still has unfinalized statements.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, &sqlite3_close);
    // Dropping the table first makes the insert start from an empty one, and this setup stays
    // outside the measured time.
    Check(sqlite3_exec(db,
                       "DROP TABLE IF EXISTS bare_block; CREATE TABLE bare_block (id INTEGER NOT NULL PRIMARY KEY "
                       "AUTOINCREMENT, deviceId text(255), addr TEXT(255), size integer, startTimestamp integer, "
                       "endTimestamp integer, eventType text(255), owner text(255), attr TEXT(255), processId "
                       "integer, threadId integer, firstAccessTimestamp integer, lastAccessTimestamp integer, "
                       "maxAccessInterval integer);",
                       nullptr, nullptr, nullptr),
          db);
    // Builds one INSERT with 13 placeholders per row, so 100 rows take 1300 parameters. It needs
    // at least one row, since VALUES with nothing after it does not parse. The returned pointer
    // finalizes the statement.
    const auto statementFor = [db](size_t rows) {
        std::string sql = "INSERT INTO bare_block (deviceId, addr, size, startTimestamp, endTimestamp, eventType, "
                          "owner, attr, processId, threadId, firstAccessTimestamp, lastAccessTimestamp, "
                          "maxAccessInterval) VALUES ";
        for (size_t row = 0; row < rows; ++row) {
            sql += row == 0 ? "(?,?,?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?,?,?)";
        }
        sqlite3_stmt* statement = nullptr;
        Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
        return std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>(statement, &sqlite3_finalize);
    };
    const auto start = Clock::now();
    // If a later step throws, COMMIT is never reached and closing the connection rolls the
    // transaction back.
    Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db);
    auto batch = statementFor(100);
    // With 250 blocks the batches start at 0, 100 and 200; the last has 50 rows and gets a
    // statement of its own, because the placeholder count is fixed when a statement is prepared.
    for (size_t first = 0; first < blocks.size(); first += 100) {
        const size_t rows = std::min<size_t>(100, blocks.size() - first);
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> partial(nullptr, &sqlite3_finalize);
        if (rows != 100) {
            partial = statementFor(rows);
        }
        sqlite3_stmt* statement = rows == 100 ? batch.get() : partial.get();
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(statement);
        // SQLite numbers parameters from 1, and the index runs on across the rows of a batch: the
        // second row starts at 14. The calls below must therefore keep the order of the column
        // list.
        int index = 1;
        for (size_t i = first; i < first + rows; ++i) {
            const auto& b = blocks[i];
            const auto text = [&](const std::string& value) {
                // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because
                // the strings live in the caller's vector until after the step.
                sqlite3_bind_text(statement, index++, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
            };
            const auto number = [&](int64_t value) { sqlite3_bind_int64(statement, index++, value); };
            text(b.deviceId);
            text(b.addr);
            number(static_cast<int64_t>(b.size));
            number(static_cast<int64_t>(b.startTimestamp));
            number(static_cast<int64_t>(b.endTimestamp));
            text(b.eventType);
            text(b.owner);
            text(b.attr);
            number(static_cast<int64_t>(b.processId));
            number(static_cast<int64_t>(b.threadId));
            number(b.firstAccessTimestamp);
            number(b.lastAccessTimestamp);
            number(static_cast<int64_t>(b.maxAccessInterval));
        }
        Check(sqlite3_step(statement), db);
    }
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);
    return Bench::Seconds(Clock::now() - start);
}

// Opening, table creation and statement preparation happen before the clock starts; the time
// covers the transaction from begin to commit.
double LeakDatabaseBlocks(const std::string& path, const std::vector<MemoryBlock>& blocks)
{
    LodrinDatabase database(std::make_shared<std::recursive_mutex>());
    if (!database.OpenDb(path, false) || !database.CreateBlockAndAllocationTables() ||
        !database.PrepareStatements()) {
        throw std::runtime_error("the generated dump does not open");
    }
    const auto start = Clock::now();
    // As the import writes a stage: its batches in one transaction.
    if (!database.BeginWriteGroup()) {
        throw std::runtime_error("no transaction");
    }
    for (const auto& block : blocks) {
        database.AddBlock(block);
    }
    // Flushing before the commit keeps these last writes in the same transaction and in the
    // measured time.
    database.FlushBlocks();
    database.CommitWriteGroup();
    const double seconds = Bench::Seconds(Clock::now() - start);
    // The loop takes no result from AddBlock, so a failed write shows up here and throws instead
    // of yielding a time.
    if (database.HasWriteError()) {
        throw std::runtime_error("a batch was not written");
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = ParseOptions(argc, argv);
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir dir("pendrask-bench-leakwrite");
        const std::string path = (dir / "leaks_dump_1.db").string();
        // The dump's event count is fixed and does not follow --blocks; the seed affects only this
        // generated content.
        const int code = Vorn::PythonUtil::ExecuteScript(
            std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_leak_dump.py",
            {"--out", path, "--events", "20000", "--slices", "2000", "--seed", std::to_string(options.seed)});
        if (code != 0) {
            throw std::runtime_error("the generator failed");
        }
        const auto blocks = MakeBlocks(options.blocks);
        // The baseline closes its connection on return, before LodrinDatabase opens the same file.
        const double bare = BareInserts(path, blocks);
        const double leak = LeakDatabaseBlocks(path, blocks);
        // A ratio above 1 means LodrinDatabase was slower: 6 s against 4 s bare gives 1.5.
        std::cout << "blocks: " << options.blocks << "\n"
                  << "bare 100-row inserts, one transaction: " << bare << " s\n"
                  << "LodrinDatabase::AddBlock + FlushBlocks: " << leak << " s\n"
                  << "ratio: " << leak / bare << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_LeakDatabaseWriteBench: " << error.what() << "\n";
        return 1;
    }
}

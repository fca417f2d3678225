// The bytes as a "dravik_1.db" the import found: its check (ProjectParserDb::ProfilerDbRefusal),
// then, for a file the check takes, the opening and first reads of the import (the connection
// pool, the card ids, the device, the time range, the lane tree), the derivations it writes
// (derived columns, depths read side by side, the units on their inputs read ahead) and the
// side index with a window of each lane kind. A file refused by the check or by the opening is
// left byte for byte as it was, without -wal, -shm or -journal file beside it. A file the check
// takes reads whole: no row of it meets SQLite's corruption error. Each input is tried as it is
// and again with the record headers of its table leaf pages made to promise more than their
// cells hold (the damage only a read of the values meets).
//   input: 0 bytes -> refused ("the file is empty"), the file unchanged

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "database/ReadOnlyFile.h"
#include "fuzz/FuzzSupport.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/import/trace/OperatorDepthPersistenceService.h"
#include "modules/timeline/dbtrace/DbReadAhead.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceSideIndex.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

using namespace Vorn;

namespace {

namespace fs = std::filesystem;

fs::path Folder()
{
    static const Fuzz::ScratchFolder folder("profiler-db");
    return folder.Path();
}

std::string Bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What the import writes into the file, and the side index built after it.
void Derive(Module::FullDb::DbTraceDataBase& database, const std::string& path)
{
    auto& ahead = Module::FullDb::DbReadAhead::Instance();
    if (!database.InitCommunicationOpDeviceId()) {
        return;
    }
    database.InitOverlapAnalysisTable();
    const auto borrow = [path] {
        return std::dynamic_pointer_cast<Module::FullDb::DbTraceDataBase>(
            Module::Timeline::GetTraceDatabaseByResolvedId(path));
    };
    ahead.StartUnits(path, borrow, {true, true, true});
    if (Module::Timeline::OperatorDepthPersistenceService::CalculateAndPersistDbDepth(database, path)) {
        ahead.StartLaneTree(path, borrow, {"0"});
        database.ComputeOverlapAnalysis();
        database.UpdateWaitTime();
        database.CreateConnectionCatsTable();
    }
    ahead.Drop(path);
    auto& index = Module::FullDb::DbTraceSideIndex::Instance();
    if (index.Build(path)) {
        index.StreamEntries(path, "0", "0", 0, UINT64_MAX);
        index.MarkerEntries(path, "0", "0", "0", 0, UINT64_MAX);
        index.PlaneEntries(path, "0", "0", "0", 0, UINT64_MAX);
    }
    index.Reset();
}

// A file the import refuses is left byte for byte as it was, without -wal or -shm beside it.
void ExpectUnchanged(const fs::path& path, const std::string& bytes, const std::string& reason)
{
    if (Bytes(path) != bytes) {
        Fuzz::Fail("a refused file was changed: " + reason);
    }
    if (fs::exists(path.string() + "-wal") || fs::exists(path.string() + "-shm") ||
        fs::exists(path.string() + "-journal")) {
        Fuzz::Fail("a refused file got -wal, -shm or -journal files: " + reason);
    }
}

// The bytes with the first record header type of every cell of every table leaf page made a
// 57-byte blob (the page layouts kept); the bytes as they are when no page is such a leaf.
std::string WithRecordHeadersPromisingMore(std::string bytes)
{
    constexpr size_t HEADER = 100;
    if (bytes.size() < HEADER) {
        return bytes;
    }
    const auto byte = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    size_t pageSize = (size_t{byte(16)} << 8) | byte(17);
    pageSize = pageSize == 1 ? 65536 : pageSize;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        return bytes;
    }
    constexpr unsigned char TABLE_LEAF = 0x0d;
    constexpr char PROMISING = 0x7e;
    for (size_t page = 0; (page + 1) * pageSize <= bytes.size(); ++page) {
        const size_t start = page * pageSize;
        const size_t header = start + (page == 0 ? HEADER : 0);
        if (byte(header) != TABLE_LEAF) {
            continue;
        }
        const size_t cells = (size_t{byte(header + 3)} << 8) | byte(header + 4);
        for (size_t i = 0; i < cells && header + 8 + 2 * i + 1 < start + pageSize; ++i) {
            size_t at = start + ((size_t{byte(header + 8 + 2 * i)} << 8) | byte(header + 9 + 2 * i));
            // Past the payload size and the row id (varints), then the header size: the first type.
            for (int varint = 0; varint < 3 && at < start + pageSize; ++varint) {
                for (int length = 0; at < start + pageSize && length < 9 && (byte(at++) & 0x80) != 0; ++length) {
                }
            }
            if (at < start + pageSize && byte(at) < 0x7e) {
                bytes[at] = PROMISING;
            }
        }
    }
    return bytes;
}

// Reads every column of every row of every table of a file the check took: the walk must have
// met any damage a read can meet (an index naming rows its table lacks excepted: no read here
// goes through one).
void ExpectEveryRowReads(const std::string& path)
{
    std::string cause;
    const Module::SqliteConnectionHandle connection = Module::OpenReadOnlyFile(path, cause, {.untouched = true});
    if (!connection) {
        return;
    }
    std::vector<std::string> tables;
    {
        const auto names = Module::PrepareStatement(
            connection.get(),
            "SELECT name FROM sqlite_master WHERE type = 'table' AND coalesce(sql, '') NOT LIKE 'CREATE VIRTUAL%'");
        while (names && sqlite3_step(names.get()) == SQLITE_ROW) {
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(names.get(), 0)));
        }
    }
    for (const std::string& table : tables) {
        std::string quoted = "\"";
        for (const char c : table) {
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        const auto rows = Module::PrepareStatement(connection.get(), "SELECT * FROM " + quoted + "\" NOT INDEXED");
        if (!rows) {
            continue;
        }
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(rows.get())) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(rows.get()); ++column) {
                sqlite3_column_blob(rows.get(), column);
            }
        }
        if ((stepped & 0xff) == SQLITE_CORRUPT) {
            Fuzz::Fail("the check took a file whose table " + table + " does not read: " +
                       sqlite3_errmsg(connection.get()));
        }
    }
}

// False when the import's opening refuses the file.
bool ReadAsTheImportDoes(const std::string& path)
{
    auto& manager = Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Module::Timeline::DataType::DB, path);
    if (!manager.CreateTraceConnectionPool(path, path)) {
        return false;
    }
    const auto database =
        std::dynamic_pointer_cast<Module::FullDb::DbTraceDataBase>(Module::Timeline::GetTraceDatabaseByResolvedId(path));
    if (database) {
        database->QueryCardIds();
        database->QueryFirstDeviceId();
        uint64_t start = 0;
        uint64_t end = 0;
        database->QueryExtremumTimestamp(start, end);
        Module::FullDb::DbTraceDataBase::UnitTrackList lanes;
        database->QueryUnitMetadata("0", lanes);
        Derive(*database, path);
    }
    manager.DeleteFileDatabases(path);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    // Side files of ours next to the inputs, in this process's folder.
    Module::FullDb::DbTraceSideIndex::Instance().SetFolder(Folder() / "sideindex");
    return 0;
}

namespace {

void TryFile(const std::string& bytes)
{
    const fs::path path = Folder() / "dravik_1.db";
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(path.string() + suffix, ignored);
    }
    std::ofstream(path, std::ios::binary) << bytes;

    const std::string reason = Module::ProjectParserDb::ProfilerDbRefusal(path.string());
    if (!reason.empty()) {
        ExpectUnchanged(path, bytes, reason);
        return;
    }
    ExpectEveryRowReads(path.string());
    if (!ReadAsTheImportDoes(path.string())) {
        ExpectUnchanged(path, bytes, "the import's opening refused it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = Fuzz::TextOf(data, size);
    TryFile(bytes);
    const std::string damaged = WithRecordHeadersPromisingMore(bytes);
    if (damaged != bytes) {
        TryFile(damaged);
    }
    return 0;
}

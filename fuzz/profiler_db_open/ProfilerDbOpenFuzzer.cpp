// The bytes as a "dravik_1.db" the import found: its check (ProjectParserDb::ProfilerDbRefusal),
// then, for a file the check takes, the opening and first reads of the import (the connection
// pool, the card ids, the device, the time range, the lane tree), the derivations it writes
// (derived columns, depths read side by side, the units on their inputs read ahead) and the
// side index with a window of each lane kind. A file refused by the check or by the opening is
// left byte for byte as it was, without -wal, -shm or -journal file beside it.
//   input: 0 bytes -> refused ("the file is empty"), the file unchanged

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>


#include "database/DataBaseManager.h"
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path path = Folder() / "dravik_1.db";
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(path.string() + suffix, ignored);
    }
    const std::string bytes = Fuzz::TextOf(data, size);
    std::ofstream(path, std::ios::binary) << bytes;

    const std::string reason = Module::ProjectParserDb::ProfilerDbRefusal(path.string());
    if (!reason.empty()) {
        ExpectUnchanged(path, bytes, reason);
        return 0;
    }
    if (!ReadAsTheImportDoes(path.string())) {
        ExpectUnchanged(path, bytes, "the import's opening refused it");
    }
    return 0;
}

// The bytes as a leak dump database ("leaks_dump_1.db"), checked and opened by the leak
// database, parsed by the import's stages (upgrade, blocks, curves, depths), then read as the
// leak views read it. A file that SQLite cannot read, or that lacks a usable dump table, is
// refused with a reason and left closed; a refused file, and one whose parse fails, is left
// byte for byte as it was, without -wal or -shm file beside it; a parse that succeeds leaves
// the file marked "FINISH".
//   input: a SQLite file with "leaks_dump" and "python_trace_<n>" tables -> checked, parsed, read
//   input: 0 bytes -> refused ("it does not open as a database ..."), the file unchanged

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "modules/leaks/LodrinDatabases.h"
#include "modules/leaks/LodrinDumpParser.h"
#include "modules/leaks/LodrinDatabase.h"
#include "protocol/LodrinMessages.h"

using namespace Vorn;
using Module::FullDb::LodrinDatabase;

namespace {

namespace fs = std::filesystem;

fs::path DumpPath()
{
    static const Fuzz::ScratchFolder folder("leak");
    return folder.Path() / "leaks_dump_1.db";
}

std::string Bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A file the import gave up on holds what it held, with nothing beside it.
void ExpectLeftAsItWas(const fs::path& path, const std::string& bytes, const std::string& reason)
{
    if (Bytes(path) != bytes) {
        Fuzz::Fail("a refused or failed dump was changed: " + reason);
    }
    if (fs::exists(path.string() + "-wal") || fs::exists(path.string() + "-shm") ||
        fs::exists(path.string() + "-journal")) {
        Fuzz::Fail("a refused or failed dump got a file beside it: " + reason);
    }
}

void ReadAsTheViewsDo(LodrinDatabase& database)
{
    std::vector<Module::Lodrin::MemoryEvent> events;
    if (!database.QueryAllEvents(events)) {
        return;
    }
    for (const auto& event : events) {
        if (event.deviceId == "N/A" || event.deviceId.empty() || event.deviceId == "host") {
            Fuzz::Fail("the parse read an event of no device");
        }
    }
    std::set<std::string> devices;
    database.QueryDeviceIds(devices);
    std::vector<uint64_t> threads;
    database.CollectTraceThreadIds(threads);
    for (const uint64_t thread : threads) {
        if (thread == 0) {
            Fuzz::Fail("a thread id of 0 was collected");
        }
    }
    Protocol::LodrinEventReqParams page;
    page.deviceId = devices.empty() ? std::string("0") : *devices.begin();
    page.relativeTime = true;
    page.tableViewParams.pageSize = 10;
    page.tableViewParams.currentPage = 2;
    std::vector<Module::Lodrin::MemoryEvent> rows;
    // -1: the dump table lacks a column the view selects.
    const int64_t total = database.QueryEvents(page, rows);
    if (total >= 0 && total < static_cast<int64_t>(rows.size())) {
        Fuzz::Fail("the events total is below the rows of its page");
    }
    if (total < 0 && !rows.empty()) {
        Fuzz::Fail("a failed events query returned rows");
    }
    Module::Lodrin::PythonTraceResult traces;
    Protocol::LodrinPythonTraceReqParams trace;
    trace.threadId = threads.empty() ? 1 : threads.front();
    trace.relativeTime = true;
    database.QueryPythonTraces(trace, traces);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path path = DumpPath();
    std::error_code ignored;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fs::remove(path.string() + suffix, ignored);
    }
    const std::string bytes = Fuzz::TextOf(data, size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    Module::FullDb::LodrinDatabase::ResetLodrinDatabases();
    const auto database = Module::Timeline::CreateLodrinDatabase(path.string());
    if (!database->OpenChecked(path.string())) {
        if (database->IsOpen()) {
            Fuzz::Fail("a refused dump left the connection open");
        }
        if (database->GetOpenFailure().empty()) {
            Fuzz::Fail("a refused dump gave no reason");
        }
        ExpectLeftAsItWas(path, bytes, database->GetOpenFailure());
        return 0;
    }
    if (!database->HasValidTimeRange()) {
        Fuzz::Fail("an opened dump has no valid time range");
    }
    if (!database->FindUnreadableTimeCell(database->GetDumpTableName(), {"`Timestamp(ns)`"}).empty()) {
        Fuzz::Fail("a dump with a time cell that reads as no time was opened");
    }
    std::string cause;
    if (!Module::Lodrin::LodrinDumpParser::ParseDatabase(path.string(), cause)) {
        if (database->IsOpen()) {
            Fuzz::Fail("a failed parse left the connection open");
        }
        ExpectLeftAsItWas(path, bytes, cause);
        return 0;
    }
    if (!database->IsParseFinished() || !database->CheckLeakTablesExist()) {
        Fuzz::Fail("a successful parse did not leave complete derived tables");
    }
    ReadAsTheViewsDo(*database);
    return 0;
}

// The bytes as a leak dump database ("leaks_dump_1.db"), opened and upgraded by the leak
// database, read as the leak views read it, then parsed by the import's stages (blocks,
// curves, depths). A file that SQLite cannot read, or that lacks a usable dump table, fails
// the open with a reason and is left closed; a parse that succeeds leaves the file marked
// "FINISH".
//   input: a SQLite file with "leaks_dump" and "python_trace_<n>" tables -> opened, read, parsed

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "database/DataBaseManager.h"
#include "fuzz/FuzzSupport.h"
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
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Module::FullDb::LodrinDatabase::ResetLodrinDatabases();
    const auto database = Module::Timeline::DataBaseManager::Instance().CreateLodrinDatabase(path.string());
    if (!database->OpenDb(path.string(), false)) {
        if (database->IsOpen()) {
            Fuzz::Fail("a failed open left the connection open");
        }
        if (database->GetOpenFailure().empty()) {
            Fuzz::Fail("a failed open gave no reason");
        }
        return 0;
    }
    if (!database->HasValidTimeRange()) {
        Fuzz::Fail("an opened dump has no valid time range");
    }
    if (!database->FindUnreadableTimeCell(database->GetDumpTableName(), {"`Timestamp(ns)`"}).empty()) {
        Fuzz::Fail("a dump with a time cell that reads as no time was opened");
    }
    ReadAsTheViewsDo(*database);
    if (Module::Lodrin::LodrinDumpParser::ParseDatabase(path.string()) &&
        (!database->IsParseFinished() || !database->CheckLeakTablesExist())) {
        Fuzz::Fail("a successful parse did not leave complete derived tables");
    }
    return 0;
}

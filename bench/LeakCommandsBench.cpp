// Three leak views on a generated and imported dump: "Memory/leaks/blocks" (a table page with
// the three flags and its total), "Memory/leaks/details" (the owner tree at the middle of the
// recording) and "Memory/leaks/events" (a page with its total), each run through its handler
// as the server runs it, against a bare SELECT COUNT(*) over the table it reads, in the same
// run. Median of 5 rounds each.
//
//   bench_LeakCommandsBench [--events=1300000] [--seed=7]
//
// The dump comes from scripts/gen_leak_dump.py (about 5*10^5 blocks at the default size) in a
// temporary folder removed at the end.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "framework/PythonUtil.h"
#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDumpParser.h"
#include "modules/leaks/QueryLodrinBlockHandler.h"
#include "modules/leaks/QueryLodrinEventHandler.h"
#include "modules/leaks/QueryLodrinMemoryDetailHandler.h"
#include "protocol/LodrinMessages.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace Vorn;

double Median(const std::function<void()>& work)
{
    std::vector<double> rounds;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        work();
        rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

void CountRows(const std::string& path, const std::string& table)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

// Runs the handler on the request and checks that it answered with success.
void Answer(Module::ModuleRequestHandler& handler, const std::function<std::unique_ptr<Protocol::Request>()>& make,
            Test::RecordingSession& session)
{
    auto request = make();
    handler.HandleRequest(request);
    if (session.responses.empty() || !session.responses.back()->result) {
        throw std::runtime_error("the view failed");
    }
    session.responses.clear();
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        int64_t events = 1300000;
        int64_t seed = 7;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const std::string value = arg.substr(arg.find('=') + 1);
            if (arg.rfind("--events=", 0) == 0) {
                events = std::stoll(value);
            } else if (arg.rfind("--seed=", 0) == 0) {
                seed = std::stoll(value);
            } else {
                throw std::invalid_argument("unknown option " + arg);
            }
        }
        Server::ServerLog::Instance()->SetConsoleOutput(false);
        Test::TempDir dir("pendrask-bench-leakviews");
        const std::string path = (dir / "leaks_dump_1.db").string();
        if (PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_leak_dump.py",
                                      {"--out", path, "--events", std::to_string(events), "--slices", "1000",
                                       "--stack-fraction", "0", "--seed", std::to_string(seed)}) != 0) {
            throw std::runtime_error("the generator failed");
        }
        auto& statuses = Module::ParseStatusManager::Instance();
        statuses.SetImportResponded();
        Test::SessionScope scope;
        Module::Lodrin::LodrinDumpParser::ParseTask(statuses.GetImportGeneration(), path);
        const auto database = Module::Timeline::DataBaseManager::Instance().CreateLodrinDatabase(path);
        const uint64_t middle = (database->GetMinTimestamp() + database->GetMaxTimestamp()) / 2;
        const std::string blocks = Test::ReadSqlColumn(path, "SELECT count(*) FROM memory_block").at(0);

        Module::Lodrin::QueryLodrinBlockHandler blockHandler;
        Module::Lodrin::QueryLodrinMemoryDetailHandler detailHandler;
        Module::Lodrin::QueryLodrinEventHandler eventHandler;
        auto& session = *scope.session;
        const double blockMs = Median([&] {
            Answer(blockHandler, [] {
                auto request = std::make_unique<Protocol::LodrinMemoryBlockRequest>();
                auto& params = request->params;
                params.deviceId = "0";
                params.eventType = "ZEVK";
                params.isTable = true;
                params.tableViewParams.pageSize = 100;
                params.tableViewParams.currentPage = 2;
                params.tableViewParams.orderBy = "size";
                params.lazyUsedThreshold = {50, 0};
                params.delayedFreeThreshold = {0, 1000};
                params.longIdleThreshold = {0, 1000};
                return request;
            }, session);
        });
        const double detailMs = Median([&] {
            Answer(detailHandler, [middle] {
                auto request = std::make_unique<Protocol::LodrinMemoryDetailRequest>();
                request->deviceId = "0";
                request->eventType = "ZEVK";
                request->timestamp = middle;
                return request;
            }, session);
        });
        const double eventMs = Median([&] {
            Answer(eventHandler, [] {
                auto request = std::make_unique<Protocol::LodrinEventRequest>();
                request->params.deviceId = "0";
                request->params.tableViewParams.pageSize = 100;
                request->params.tableViewParams.currentPage = 3;
                request->params.tableViewParams.orderBy = "_timestamp";
                return request;
            }, session);
        });
        const double blockCountMs = Median([&] { CountRows(path, "memory_block"); });
        const double eventCountMs = Median([&] { CountRows(path, "leaks_dump"); });
        std::cout << "dump: " << events << " events, " << blocks << " blocks\n"
                  << "blocks page: " << blockMs << " ms, COUNT(*) of memory_block " << blockCountMs
                  << " ms, ratio " << blockMs / blockCountMs << "\n"
                  << "details tree: " << detailMs << " ms, ratio " << detailMs / blockCountMs << "\n"
                  << "events page: " << eventMs << " ms, COUNT(*) of the dump " << eventCountMs << " ms, ratio "
                  << eventMs / eventCountMs << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_LeakCommandsBench: " << error.what() << "\n";
        return 1;
    }
}

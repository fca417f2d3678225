// One "summary/queryComputeDetail" page through its handler (checks, the summary database's
// ordered page and its count, the answer handed to the session) against the bare joined
// statement of that page on the same file, in the same run; so the handler's own cost shows.
//
//   bench_SummaryDetailsBench [--tasks N] [--data FOLDER]
//
// File: a generated profiler database of 10^6 compute tasks on one device; the page is the
// first 10 "KERNEL_AIVEC" tasks by duration, longest first.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/operator/VirtualSummaryDataBase.h"
#include "modules/summary/handlers/SummaryDetailHandlers.h"
#include "protocol/SummaryMessages.h"
#include "tests/support/RecordingSession.h"

namespace Timeline = Vorn::Module::Timeline;

namespace {

constexpr int ITERATIONS = 9;
const char* const FILE_ID = "bench-summary-rank";
const char* const TIME_FLAG = "KERNEL_AIVEC";

// The page statement of the profiler storage with its order and paging, as the handler's
// query runs it.
const char* const BARE_PAGE_SQL =
    "SELECT NAME.value AS name, OP_TYPE.value AS type, CASE WHEN startNs == 0 THEN 0 ELSE ROUND((startNs - ?) "
    "/(1000.0 * 1000.0), 4) END AS startTime, ROUND((endNs - startNs)/1000.0, 2) as duration, "
    "ROUND((waitNs)/1000.0, 3) as waitTime, blockNum as blockNum, INPUTSHAPES.value AS inputShape, "
    "INPUTDATATYPES.value AS inputDataType, INPUTFORMATS.value AS inputFormat, OUTPUTSHAPES.value AS outputShape, "
    "OUTPUTDATATYPES.value AS outputDataType, OUTPUTFORMATS.value AS outputFormat FROM COMPUTE_TASK_INFO JOIN TASK "
    "ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId JOIN STRING_IDS AS NAME ON NAME.id = "
    "COMPUTE_TASK_INFO.name JOIN STRING_IDS AS OP_TYPE ON OP_TYPE.id = COMPUTE_TASK_INFO.opType LEFT JOIN "
    "STRING_IDS AS INPUTSHAPES ON INPUTSHAPES.id = COMPUTE_TASK_INFO.inputShapes LEFT JOIN STRING_IDS AS "
    "INPUTDATATYPES ON INPUTDATATYPES.id = COMPUTE_TASK_INFO.inputDataTypes LEFT JOIN STRING_IDS AS INPUTFORMATS ON "
    "INPUTFORMATS.id = COMPUTE_TASK_INFO.inputFormats LEFT JOIN STRING_IDS AS OUTPUTSHAPES ON OUTPUTSHAPES.id = "
    "COMPUTE_TASK_INFO.outputShapes LEFT JOIN STRING_IDS AS OUTPUTDATATYPES ON OUTPUTDATATYPES.id = "
    "COMPUTE_TASK_INFO.outputDataTypes LEFT JOIN STRING_IDS AS OUTPUTFORMATS ON OUTPUTFORMATS.id = "
    "COMPUTE_TASK_INFO.outputFormats JOIN STRING_IDS AS TASKTYPE ON TASKTYPE.id = COMPUTE_TASK_INFO.taskType WHERE "
    "TASKTYPE.value = ?  ORDER by \"duration\" DESC LIMIT ? offset ?";

std::unique_ptr<Vorn::Protocol::Request> PageRequest()
{
    auto request = std::make_unique<Vorn::Protocol::ComputeDetailRequest>();
    request->fileId = FILE_ID;
    request->params.rankId = "0";
    request->params.timeFlag = TIME_FLAG;
    request->params.currentPage = 1;
    request->params.pageSize = 10;
    request->params.orderBy = "duration";
    request->params.order = "descend";
    return request;
}

}  // namespace

int main(int argc, char** argv)
{
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const auto options = Bench::ParseProfilerBenchOptions(argc, argv, 1000000);
    const std::string pristine = Bench::GeneratedProfilerDb(options.dataFolder, options.tasks);
    const std::string path = (options.dataFolder / "summary_details.db").string();
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // What the import adds to the profiler's file before the pages are asked.
    Bench::Exec(db, "ALTER TABLE COMPUTE_TASK_INFO ADD COLUMN waitNs INTEGER;");
    sqlite3_close(db);

    auto& manager = Vorn::Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Vorn::Module::Timeline::DataType::DB, path);
    const auto database = Timeline::CreateSummaryDatabase(FILE_ID, path);
    if (database == nullptr || !database->OpenDb(path, false)) {
        std::cerr << "cannot open " << path << std::endl;
        return 1;
    }
    Vorn::Test::SessionScope scope;
    Vorn::Module::Summary::QueryComputeDetailInfoHandler handler;
    const auto page = Bench::Measure(ITERATIONS, [&] {
        auto request = PageRequest();
        if (!handler.HandleRequest(request) || scope.session->responses.size() != 1) {
            std::cerr << "the page failed" << std::endl;
            std::exit(1);
        }
        const auto& answer = dynamic_cast<const Vorn::Protocol::ComputeDetailResponse&>(*scope.session->responses[0]);
        const size_t rows = answer.computeDetails.size();
        scope.session->responses.clear();
        return rows;
    });
    Bench::BareConnection bare(path);
    const auto statement = Bench::Measure(ITERATIONS, [&] {
        return bare.Run(BARE_PAGE_SQL, {TIME_FLAG}, {0, 10, 0},
                        {Bench::NUMBER, Bench::TEXT, Bench::NUMBER, Bench::NUMBER});
    });
    Bench::PrintHeader();
    Bench::PrintRow("compute detail page 1 of 10 through the handler", page, statement);
    std::filesystem::remove(path);
    return 0;
}

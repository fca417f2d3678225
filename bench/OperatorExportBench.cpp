// "operator/exportDetails" of the detail group "Operator" through its handler, on a generated
// profiler database of 10^5 compute tasks (--tasks N) on one device with 8 counters per task,
// as a ratio to one QueryDetailList of the same rows plus writing them with the same row
// writer to a file, in the same run; with the peak RSS after each.
//
//   bench_OperatorExportBench [--tasks N] [--data FOLDER]

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/ProfilerBenchSupport.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/ParamsParser.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/operator/OperatorTables.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/operator/handler/ExportOpDetailsHandler.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "tests/support/RecordingSession.h"

namespace Timeline = Vorn::Module::Timeline;

using namespace Vorn;

// Registers the rank and the project by hand in process-wide singletons, then measures in a fixed
// order: the export first, the direct list after it. All setup stays outside both timings.
int main(int argc, char** argv)
{
    const auto options = Bench::ParseProfilerBenchOptions(argc, argv, 100000);
    // The file name carries the task count, so each --tasks value has its own file: the default
    // gives profiler_100000_pmu8.db.
    const std::string pristine = Bench::GeneratedProfilerDbFile(
        options.dataFolder, "profiler_" + std::to_string(options.tasks) + "_pmu8.db",
        {"--tasks", std::to_string(options.tasks), "--devices", "1", "--pmu-metrics", "8", "--seed", "7"});
    const std::filesystem::path folder = options.dataFolder / "operator_export";
    std::filesystem::create_directories(folder / "log");
    const std::string path = (folder / "profiler.db").string();
    // Work goes on in a copy because the ALTER statements below change the file. Overwriting also
    // drops the columns added by an earlier run; on a kept copy ADD COLUMN would fail on the
    // duplicate name.
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // SQLite gives rows that already exist NULL in a column added without a default.
    Bench::Exec(db, "ALTER TABLE COMPUTE_TASK_INFO ADD COLUMN waitNs INTEGER;"
                          "ALTER TABLE COMMUNICATION_OP ADD COLUMN waitNs INTEGER;");
    sqlite3_close(db);

    auto trace = Module::FullDb::DbTraceDataBase::OpenStandalone(path);
    trace->InitStringsCache();
    auto& manager = Module::Timeline::DataBaseManager::Instance();
    manager.SetDataType(Module::Timeline::DataType::DB, path);
    const auto database = Timeline::CreateSummaryDatabase("0", path);
    database->OpenDb(path, false);
    // The request below sets only the rank, while the direct query sets deviceId "0" itself; this
    // entry ties rank "0" of this file to the same device.
    Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path), Vorn::Module::RankId("0"), "0");
    Server::ParamsParser::Instance()->GetOption().logPath = (folder / "log").string();
    Module::Global::ProjectExplorerInfo project;
    project.projectName = "bench";
    project.fileName = folder.string();
    auto record = std::make_shared<Module::Global::ParseFileInfo>();
    record->parseFilePath = folder.string();
    record->subId = folder.string();
    // The folder path is both the record's key and its parse path; the project name above must
    // equal the request's projectName.
    project.subIdIndex.emplace(record->subId, record);
    Module::Global::ProjectExplorerManager::Instance().SaveProjectExplorerInfo(project, true);
    Test::SessionScope scope;

    Module::Operator::ExportOpDetailsHandler handler;
    const double exportSeconds = Bench::Time([&] {
        auto request = std::make_unique<Protocol::OperatorExportDetailsRequest>();
        request->projectName = "bench";
        request->params.rankId = "0";
        request->params.group = "Operator";
        request->params.topK = -1;
        // HandleRequest takes a pointer to the base type, so the parameters are set before this
        // move leaves `request` empty.
        std::unique_ptr<Protocol::Request> base = std::move(request);
        handler.HandleRequest(base);
    });
    // Read before the list exists: the list holds all its rows in memory at once and would raise
    // the peak.
    const int64_t exportPeak = Bench::PeakRssMiB();
    size_t rows = 0;
    const double listSeconds = Bench::Time([&] {
        Protocol::OperatorStatisticReqParams params;
        params.rankId = "0";
        params.deviceId = "0";
        params.group = "Operator";
        params.topK = -1;
        std::vector<Protocol::OperatorDetailInfoRes> list;
        std::string level;
        database->QueryDetailList(params, list, level, "");
        // The stream is local to the timed lambda, so its closing flush counts in the list's
        // seconds.
        std::ofstream out(folder / "list.csv", std::ios::binary | std::ios::trunc);
        const auto& layout = Module::Operator::DetailCsvHandles().at("Operator");
        out << Module::Operator::BuildCsvHeader(layout.columns, database->GetPmuHeaders());
        for (const auto& row : list) {
            out << layout.writer(row);
        }
        rows = list.size();
    });
    // The second peak covers the whole run, export included, since nothing resets it in between. A
    // ratio above 1 means the export was slower: 3 s against 2 s prints 1.5.
    std::cout << options.tasks << " tasks, " << rows << " detail rows\n"
              << "export through the handler (1000-row pages): " << exportSeconds << " s, peak RSS " << exportPeak
              << " MiB\n"
              << "one list query and the same writer: " << listSeconds << " s, peak RSS " << Bench::PeakRssMiB()
              << " MiB\n"
              << "ratio: " << exportSeconds / listSeconds << std::endl;
    return 0;
}

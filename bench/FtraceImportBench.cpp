// What the ftrace and PyTorch-trace imports cost before any parse: the ftrace JSON candidate
// test on traces of growing size (it parses only the ranges up to the first complete
// event), and the ftrace parser's reply over `--dbs` databases (each one opened, stamped,
// given a pool and a connection; beyond 16 they are left pending, so nothing is parsed).
//
//   bench_FtraceImportBench [--mib=200] [--dbs=100]
//
// Inputs are written to a temporary folder removed at the end.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ParseStatusManager.h"
#include "framework/ServerLog.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ProjectParserFtrace.h"
#include "bench/ProfilerBenchSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

using namespace Vorn::Module;

namespace {

// An ftrace trace of about `mib` MiB in the object form: scheduler slices with args.
void WriteFtraceTrace(const std::filesystem::path& path, size_t mib)
{
    std::ofstream out(path);
    out << R"({"schemaVersion":1,"traceEvents":[)";
    const std::string event =
        R"({"ph":"X","name":"Running","pid":"Process Scheduling","tid":"bash:100","ts":1712195495519695.8,)"
        R"("dur":12.5,"args":{"cpu":"3","prev_state":"R"}})";
    const size_t count = mib * 1024 * 1024 / (event.size() + 1);
    for (size_t i = 0; i < count; ++i) {
        out << (i == 0 ? "" : ",") << event;
    }
    out << R"(],"displayTimeUnit":"ns"})";
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mib = Bench::ArgValue(argc, argv, "mib", 200);
    const size_t dbs = Bench::ArgValue(argc, argv, "dbs", 100);
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const Vorn::Test::TempDir dir("pendrask-ftrace-bench");

    for (const size_t size : {size_t{1}, size_t{45}, mib}) {
        const auto trace = dir.Path() / ("trace_" + std::to_string(size) + ".json");
        WriteFtraceTrace(trace, size);
        bool candidate = false;
        const double seconds = Bench::Time([&] { candidate = ProjectParserJson::IsFtraceJsonCandidate(trace.string()); });
        std::printf("candidate test, %zu MiB trace: %.3f s (%s)\n", size, seconds, candidate ? "candidate" : "not");
        std::filesystem::remove(trace);
    }

    const auto folder = dir.Path() / "dbs";
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < dbs; ++i) {
        Vorn::Test::TraceDbBuilder().Schema().SampleRows().Sql("PRAGMA user_version = 0;").Build(
            folder / ("rank" + std::to_string(i) + "_ftrace_data.db"));
    }
    ProjectParserFtrace parser;
    Global::ProjectExplorerInfo project;
    project.fileName = folder.string();
    std::string error;
    ProjectParserFtrace::BuildFtraceParseFileInfos(project, parser.GetParseFiles(project.fileName, error));
    std::vector<Global::ProjectExplorerInfo> projects{project};
    Vorn::Protocol::ImportActionRequest request;
    request.params.path = {project.fileName};
    Vorn::Protocol::ImportActionResponse response;
    const double reply = Bench::Time([&] { parser.Parser(projects, request, response); });
    std::printf("ftrace reply over %zu databases: %.3f s (%.2f ms each), %zu cards, pending %d\n", dbs, reply,
                reply * 1000.0 / static_cast<double>(dbs), response.result.size(), response.isPending ? 1 : 0);
    ParseStatusManager::Instance().SetImportResponded();
    ProjectParserBase::ResetImportState();
    return response.result.size() == dbs ? 0 : 1;
}

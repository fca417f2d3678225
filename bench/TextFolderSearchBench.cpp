// How long a text-profiling import spends walking its folder tree before any parse starts:
// detection, the walk for names the front end could not ask for again, the project type, the
// parse paths and the rank map each walk the tree, on a
// cluster tree of `--files` files (most of them statistics and filler files in device
// folders, one timeline per run).
//
//   bench_TextFolderSearchBench [--files=100000] [--runs=16]
//
// The tree is written to a temporary folder removed at the end.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ProfilerBenchSupport.h"
#include "framework/ServerLog.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/WireNames.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"
#include "bench/ProfilerBenchSupport.h"
#include "tests/support/TempDir.h"

using namespace Vorn::Module;

namespace {

void Touch(const std::filesystem::path& path, const std::string& content = {})
{
    std::ofstream(path) << content;
}

// runs x (profiler info, timeline, metadata) plus filler files spread over device folders.
void WriteTree(const std::filesystem::path& root, size_t files, size_t runs)
{
    const size_t perRun = files / runs;
    for (size_t run = 0; run < runs; ++run) {
        const auto folder = root / "cluster" / ("run" + std::to_string(run));
        const auto output = folder / "ZORBEL_PROFILER_OUTPUT";
        std::filesystem::create_directories(output);
        Touch(folder / ("profiler_info_" + std::to_string(run) + ".json"), "{}");
        Touch(output / "trace_view.json", "[]");
        Touch(output / "profiler_metadata.json", "{}");
        for (size_t i = 3; i < perRun; ++i) {
            const auto device = folder / "PROF_1" / ("device_" + std::to_string(i % 8)) / "data";
            if (i < 11) {
                std::filesystem::create_directories(device);
            }
            Touch(device / ("part_" + std::to_string(i) + ".bin"));
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t files = Bench::ArgValue(argc, argv, "files", 100000);
    const size_t runs = Bench::ArgValue(argc, argv, "runs", 16);
    Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
    const Vorn::Test::TempDir dir("pendrask-text-search-bench");
    const auto root = dir.Path() / "tree";
    WriteTree(root, files, runs);
    const std::string path = root.string();

    ProjectParserJson parser(Timeline::ParseTaskPool::Instance().GetParser<Timeline::TraceFileParser>());
    std::vector<std::string> parsePaths;
    std::string error;
    Global::ProjectExplorerInfo project;
    project.fileName = path;
    std::vector<Global::ProjectExplorerInfo> projects;
    ProjectParserJson::RankMap ranks;
    const double detect = Bench::Time([&] { (void)DetectProjectType(path); });
    size_t lost = 0;
    const double names = Bench::Time([&] { lost = WireNames::FindLostNames(path).size(); });
    const double type = Bench::Time([&] { project.projectType = parser.GetProjectType(path); });
    const double parse = Bench::Time([&] { parsePaths = parser.GetParseFiles(path, error); });
    const double records = Bench::Time([&] { ProjectParserJson::BuildTextParseFileInfos(project, parsePaths); });
    projects.push_back(project);
    const double rankMap = Bench::Time([&] { ranks = parser.BuildRankMap(projects, false); });
    std::printf("files %zu runs %zu: detection %.3f s, names %.3f s, project type %.3f s, parse paths %.3f s, "
                "records %.3f s, rank map %.3f s (%zu ranks)\n",
                files, runs, detect, names, type, parse, records, rankMap, ranks.size());
    return ranks.size() == runs && lost == 0 ? 0 : 1;
}

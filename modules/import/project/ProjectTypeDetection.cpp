// Which kind of profiling result a path holds: a fixed sequence of tests, the first that
// succeeds decides.

#include <regex>

#include "common/StringUtil.h"
#include "framework/FileUtil.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ProjectParserFtrace.h"
#include "modules/import/project/ProjectParserPytorchTrace.h"
#include "modules/import/project/ProjectParserDb.h"
#include "modules/import/project/ModuleProjectParsers.h"

namespace Vorn::Module {

namespace {

// Maps a path to one project type by name patterns and by the tests of the individual parsers.
// DetectKind runs from narrow single-file tests to broad searches of folders, and since the first
// hit returns, moving a test changes the result for paths that satisfy several. DetectProjectType
// wraps the answer together with the path.
const char* const MONITOR_PATTERN = R"(pellwick_\d+_\d+_(-1|\d+)\.db)";
const char* const BIN_SUFFIX = ".bin";
// Without the leak dumps' names: a file of such a name is a leak project (decided before), and
// a folder holding one is no profiler-database project, whose parser lists none of them.
const char* const PROFILER_DB_PATTERN =
    R"(((dravik_[0-9]{1,16}|((zorbel_pytorch_profiler)(_[0-9]{1,16}){0,1})|((zorbel_ferrow_profiler)(_[0-9]{1,16}){0,1})|cluster_analysis)\.db$))";
const char* const TEXT_TRACE_PATTERN =
    R"((((trace_view|dravik(_slice_[0-9]{1,2})?_[0-9]{1,14})\.json)|(operator_memory|operator_memory(_slice_[0-9]{1,2})?_[0-9]{1,14})\.csv)$)";

bool MatchesName(const std::string& name, const char* pattern)
{
    // The whole name must match, so patterns without anchors cannot hit a part of a longer name.
    // The regex is built anew on each call.
    return std::regex_match(name, std::regex(pattern, std::regex::ECMAScript));
}

bool IsLeakDumpName(const std::string& name) { return ProjectParserLodrin::IsDumpFileName(name); }
bool IsSnapshotName(const std::string& name) { return ProjectParserMemSnapshot::IsSnapshotFileName(name); }

int32_t DetectKind(const std::string& path)
{
    const std::string name = FileUtil::GetFileName(path);
    const bool isFolder = FileUtil::IsDirectory(path);
    if (ProjectParserTriton::IsTritonFile(path)) {
        return PROJECT_TYPE_TRITON;
    }
    // The name tests are limited to non-folders, so a folder that happens to be called
    // leaks_dump_1.db is not taken for a dump.
    if (!isFolder && IsLeakDumpName(name)) {
        return PROJECT_TYPE_LODRIN;
    }
    if (!isFolder && IsSnapshotName(name)) {
        return PROJECT_TYPE_MEM_SNAPSHOT;
    }
    if (!isFolder && MatchesName(name, MONITOR_PATTERN)) {
        return PROJECT_TYPE_NPU_MONITOR;
    }
    if (!isFolder && ProjectParserFtrace::IsFtraceDbFileName(name)) {
        return PROJECT_TYPE_FTRACE;
    }
    // Has no folder test: a folder whose path ends in .bin is classified here as well.
    if (StringUtil::EndsWith(path, BIN_SUFFIX)) {
        return PROJECT_TYPE_BIN;
    }
    // Precedes the PyTorch test, so a file that passes both counts as graph debug JSON.
    if (!isFolder && ProjectParserJson::IsGraphDebugJson(path)) {
        return PROJECT_TYPE_GRAPH_DEBUG_JSON;
    }
    if (!isFolder && ProjectParserPytorchTrace::IsPytorchTraceFile(path)) {
        return PROJECT_TYPE_PYTORCH_TRACE;
    }
    // The cheap name match comes first and spares a matching file the two further lookups.
    if ((!isFolder && MatchesName(name, PROFILER_DB_PATTERN)) ||
        FileUtil::FindIfDbTypeByRegex(path, TEXT_TRACE_PATTERN, PROFILER_DB_PATTERN) || ProjectParserDb::IsProfilerDbFile(path)) {
        return PROJECT_TYPE_DB;
    }
    if (ProjectParserJson::IsTextProfilingPath(path) || Timeline::ClusterFileParser::CheckCluster(path)) {
        return PROJECT_TYPE_JSON;
    }
    // A single monitor database was already decided by its name above; this later search comes
    // after the profiler-database and text tests, which therefore win.
    if (FileUtil::FindIfDbTypeByRegex(path, TEXT_TRACE_PATTERN, MONITOR_PATTERN)) {
        return PROJECT_TYPE_NPU_MONITOR;
    }
    // In effect the folder case: for a non-folder, HasParseFiles applies the same name test that
    // has already failed above. A folder with several traces, or with mixed ones, is not
    // recognised here.
    if (ProjectParserPytorchTrace::HasParseFiles(path)) {
        return PROJECT_TYPE_PYTORCH_TRACE;
    }
    return PROJECT_TYPE_NOT_RECOGNISED;
}

}  // namespace

// An unknown path is no error: it comes back with PROJECT_TYPE_NOT_RECOGNISED, which the caller
// has to check.
ProjectTypeDetection DetectProjectType(const std::string& path)
{
    return {path, DetectKind(path)};
}

}  // namespace Vorn::Module

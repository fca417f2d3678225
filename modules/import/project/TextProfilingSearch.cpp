// Finding the JSON traces of a profiler tree: the training layout (ZORBEL_PROFILER_OUTPUT
// with its timeline file, else the first profiler-run folder), the inference layout
// (morvenic_profiler_output) and plain folders, all under a depth and a file-count limit.

#include <exception>
#include <regex>

#include "framework/CommonError.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "common/StringUtil.h"
#include "modules/import/ProjectParserJson.h"

namespace Vorn::Module {

namespace {

const char* const TRAIN_OUTPUT_FOLDER = "ZORBEL_PROFILER_OUTPUT";
const char* const INFER_OUTPUT_FOLDER = "morvenic_profiler_output";
const char* const TRAIN_TIMELINE_FILE = "trace_view.json";
const char* const JSON_SUFFIX = ".json";
// Not a real path: a request for this word means the folder chosen in the folder picker.
const char* const BROWSER_PATH = "browser";
const char* const SCENARIO_TRAIN = "train";
const char* const SCENARIO_INFER = "infer";
constexpr int32_t TOO_DEEP_CODE = 4101;
constexpr int32_t TOO_MANY_FILES_CODE = 4102;


// Used with regex_match, so the whole name must fit: "PROF_" and up to 64 letters, digits or
// underscores. "PROF_0001_ab" fits and "PROF_a-b" does not. The static compiles the pattern once.
const std::regex& ProfilerRunFolderPattern()
{
    static const std::regex pattern(R"(PROF_[_\d\w]{0,64})", std::regex::ECMAScript);
    return pattern;
}

// False (with the error text and common error set) when a limit is hit.
bool WithinSearchLimits(int32_t depth, size_t collected, std::string& error)
{
    // Both comparisons are strict, so a folder exactly at the depth limit and a count exactly at
    // the file limit still pass.
    if (depth > ProjectParserJson::MAX_SEARCH_DEPTH) {
        error = "Too many levels of file nesting";
        Common::SetCommonError(TOO_DEEP_CODE);
        return false;
    }
    if (collected > ProjectParserJson::MAX_SEARCH_FILES) {
        error = "Too many files matching the requirements";
        Common::SetCommonError(TOO_MANY_FILES_CODE);
        return false;
    }
    return true;
}

// Appends full paths in the order of `files` and leaves what `output` already holds in place.
void AppendTraceFiles(const std::string& folder, const std::vector<std::string>& files,
                      std::vector<std::string>& output)
{
    for (const auto& name : files) {
        if (ProjectParserJson::IsTraceJsonFileName(name)) {
            output.push_back(FileUtil::JoinPath(folder, name));
        }
    }
}

// The entries of a folder the search enters; false when the search stops here (an earlier
// error, a limit hit now, or a folder that cannot be listed).
bool ListSearchedFolder(const std::string& folder, int32_t depth, std::string& error, size_t collected,
                        std::vector<std::string>& folders, std::vector<std::string>& files)
{
    // The error text doubles as the stop flag of a whole search. Once it is set, further folders
    // are turned away before they are listed, while folders already entered still add their own
    // files, so the output may hold a partial result beside an error.
    if (!error.empty() || !WithinSearchLimits(depth, collected, error)) {
        return false;
    }
    return FileUtil::ListFiles(folder, folders, files, true);
}

// The plain recursive step below a profiler-run folder.
void SearchRunFolder(const std::string& folder, int32_t depth, std::string& error, std::vector<std::string>& output)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    if (!ListSearchedFolder(folder, depth, error, output.size(), folders, files)) {
        return;
    }
    // Subfolders go first, so deeper traces stand before those of the folder itself in the output.
    for (const auto& name : folders) {
        SearchRunFolder(FileUtil::JoinPath(folder, name), depth + 1, error, output);
    }
    AppendTraceFiles(folder, files, output);
}

// The path must be longer than the suffix, so a bare ".json" is refused. The comparison is
// case-sensitive.
bool EndsWithJson(const std::string& path)
{
    const std::string suffix = JSON_SUFFIX;
    return path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Trailing newlines are cut because they would otherwise count as part of the folder name. An
// empty picker output comes back empty.
std::string ChosenPickerFolder()
{
    std::string chosen = FileUtil::ReadFolderPickerOutput();
    while (!chosen.empty() && chosen.back() == '\n') {
        chosen.pop_back();
    }
    return chosen;
}

}  // namespace

// Accepts "trace.json", "trace_view.json", "dravik_0.json" and "dravik_slice_3_12.json". The
// dravik form needs one to four number groups of at most 15 digits, so "dravik.json" and
// "dravik_1_2_3_4_5.json" are refused.
const std::regex& ProjectParserJson::TraceJsonFilePattern()
{
    static const std::regex pattern(R"(^(trace_view|trace|dravik(_slice)?(_[0-9]{1,15}){1,4})\.json$)",
                                    std::regex::ECMAScript);
    return pattern;
}

bool ProjectParserJson::IsTraceJsonFileName(const std::string& name)
{
    return std::regex_match(name, TraceJsonFilePattern());
}

// A path that is not a folder comes back as the single element, with neither its existence nor its
// name checked here. For a folder just its own level is read, and a failed listing gives an empty
// result.
std::vector<std::string> ProjectParserJson::ListTraceJsonFiles(const std::string& path)
{
    if (!FileUtil::IsDirectory(path)) {
        return {path};
    }
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::vector<std::string> traces;
    if (FileUtil::ListFiles(path, folders, files, true)) {
        AppendTraceFiles(path, files, traces);
    }
    return traces;
}

// Pairs each refused trace directly inside the folder with the reason of the failed read check. An
// empty result also stands for a path that is no folder or cannot be listed.
std::vector<std::pair<std::string, std::string>> ProjectParserJson::RefusedTraceFiles(const std::string& path)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::vector<std::string> traces;
    if (FileUtil::IsDirectory(path) && FileUtil::ListFiles(path, folders, files, false)) {
        AppendTraceFiles(path, files, traces);
    }
    std::vector<std::pair<std::string, std::string>> refused;
    for (const auto& trace : traces) {
        if (const auto check = FileUtil::CheckPathSecurity(trace, FileUtil::MODE_READ); !check.passed) {
            refused.emplace_back(trace, check.reason);
        }
    }
    return refused;
}

// Takes the folder that contains the training output, not the output folder itself. The timeline
// file ends the search; without it, the first matching run folder in listing order is searched and
// the others are left out.
void ProjectParserJson::FindZorbelFolder(const std::string& folder, std::vector<std::string>& output)
{
    const std::string timeline = FileUtil::JoinPath(FileUtil::JoinPath(folder, TRAIN_OUTPUT_FOLDER), TRAIN_TIMELINE_FILE);
    if (FileUtil::IsRegularFile(timeline)) {
        output.push_back(timeline);
        return;
    }
    std::vector<std::string> folders;
    std::vector<std::string> files;
    if (!FileUtil::ListFiles(folder, folders, files, true)) {
        return;
    }
    // A local error keeps a limit hit below the run folder from stopping the outer search, which
    // would treat a set text as its stop flag. Depth starts again at 0, but the file count still
    // includes what the outer search gathered.
    std::string error;
    for (const auto& name : folders) {
        if (std::regex_match(name, ProfilerRunFolderPattern())) {
            SearchRunFolder(FileUtil::JoinPath(folder, name), 0, error, output);
            break;
        }
    }
    if (!error.empty()) {
        Server::ServerLog::Warn(StringUtil::ReplaceNonPrintable(folder), " warn is: ", error);
    }
}

// A marker folder decides before plain recursion, training ahead of inference. The scenario is
// written when a marker is met, so with several in one tree the last one met stands, and a plain
// tree leaves the caller's value alone.
void ProjectParserJson::SearchTraceFolder(const std::string& folder, int32_t depth, std::string& error,
                                          std::vector<std::string>& output, std::string& scenario)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    if (!ListSearchedFolder(folder, depth, error, output.size(), folders, files)) {
        return;
    }
    for (const auto& name : folders) {
        if (name == TRAIN_OUTPUT_FOLDER) {
            scenario = SCENARIO_TRAIN;
            // Hands over `folder` and not the marker folder, because the run folders used as a
            // fallback lie beside it. Returning here leaves out the sibling folders and loose
            // files.
            FindZorbelFolder(folder, output);
            return;
        }
    }
    for (const auto& name : folders) {
        if (name == INFER_OUTPUT_FOLDER && FileUtil::IsDirectory(FileUtil::JoinPath(folder, name))) {
            scenario = SCENARIO_INFER;
            // Goes through the same search again, so the layout rules and both limits also hold
            // inside the inference folder.
            SearchTraceFolder(FileUtil::JoinPath(folder, name), depth + 1, error, output, scenario);
            return;
        }
    }
    for (const auto& name : folders) {
        SearchTraceFolder(FileUtil::JoinPath(folder, name), depth + 1, error, output, scenario);
    }
    AppendTraceFiles(folder, files, output);
}

std::vector<std::string> ProjectParserJson::CollectTraceFiles(const std::string& path, std::string& error,
                                                              std::string& scenario)
{
    if (!FileUtil::CheckFilePathLength(path)) {
        error = " File path length is limit " + std::to_string(FileUtil::GetFilePathLengthLimit()) +
                ",please shorten it!";
        return {};
    }
    if (FileUtil::IsDirectory(path)) {
        std::vector<std::string> output;
        SearchTraceFolder(path, 0, error, output, scenario);
        return output;
    }
    // A single file needs just the suffix, not a trace name: "/d/my.json" is taken when given
    // directly but skipped when its folder is searched.
    return EndsWithJson(path) ? std::vector<std::string>{path} : std::vector<std::string>{};
}

// The scenario passed on here is the one kept by the class, so a search updates it for later use.
std::vector<std::string> ProjectParserJson::GetTraceFiles(const std::string& path, std::string& error)
{
    if (path == BROWSER_PATH) {
        return CollectTraceFiles(ChosenPickerFolder(), error, scenario);
    }
    auto files = CollectTraceFiles(path, error, scenario);
    if (files.empty()) {
        Server::ServerLog::Warn("Can't find trace file");
    }
    return files;
}

bool ProjectParserJson::IsTextProfilingPath(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    const std::string searched = path == BROWSER_PATH ? ChosenPickerFolder() : path;
    // These locals hide the scenario that GetTraceFiles writes, so probing a path does not change
    // it. The error text is dropped, and files found before a limit was hit still make the answer
    // true.
    std::string error;
    std::string scenario;
    if (!CollectTraceFiles(searched, error, scenario).empty()) {
        return true;
    }
    // A tree without traces still counts when it holds statistics CSV files. The empty check
    // covers a picker that gave no folder.
    if (!searched.empty() && !FindCsvFiles(searched, &IsStatisticsCsvName).empty()) {
        return true;
    }
    Server::ServerLog::Info("Not find valid json text dir!");
    return false;
}

}  // namespace Vorn::Module

// The import of one PyTorch trace. What is its own is the choice of the file and the file
// id of its database; the parse and the baseline are those of the text-profiling parser.

#include "modules/import/project/ProjectParserPytorchTrace.h"

#include <regex>

#include "framework/FileUtil.h"
#include "modules/import/project/ProjectFileHelpers.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/TraceFileParser.h"

namespace Vorn::Module {

namespace {

// Picks the single PyTorch trace under a path, gives it a database id and leaves the parsing to an
// inner ProjectParserJson. FindParseFiles makes the choice and is shared by GetParseFiles, which
// passes the reason for a refusal on, and HasParseFiles, which drops it. RefusalOf looks at the
// path separately to explain near misses such as compressed traces. The record builder is
// registered during static initialization and expects paths that the choice has accepted.
constexpr int64_t PYTORCH_CODE = ProjectCode::PYTORCH_TRACE;

const std::regex& PytorchTracePattern()
{
    // Needs at least one character before the suffix, the same rule that IsPytorchTraceFile
    // applies by length, so folder and single-file imports agree on what a trace is.
    static const std::regex pattern(R"(^.+\.pt\.trace\.json$)", std::regex::ECMAScript);
    return pattern;
}

[[maybe_unused]] const bool REGISTERED = ParseFileInfoMakerRegistry::Instance().Register(
    PROJECT_TYPE_PYTORCH_TRACE, &ProjectParserPytorchTrace::BuildPytorchTraceParseFileInfos);

const std::regex& CompressedTracePattern()
{
    // Does not overlap with the plain pattern: that one must end in .json, this one in .json.gz.
    static const std::regex pattern(R"(^.+\.pt\.trace\.json\.gz$)", std::regex::ECMAScript);
    return pattern;
}

// "a, b and c"
std::string NameList(const std::vector<std::string>& paths)
{
    std::string names;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The last name is joined by "and", the ones before it by commas. The test for i == 0
        // comes first, so a single name gets no joiner.
        names += (i == 0 ? "" : (i + 1 == paths.size() ? " and " : ", ")) + FileUtil::GetFileName(paths[i]);
    }
    return names;
}

std::string CompressedRefusal(const std::vector<std::string>& files)
{
    // Needs at least one file. A single file is shown with its full path, several by name only,
    // and the closing hint switches between "it" and "them".
    return "Cannot import " + (files.size() == 1 ? files.front() : NameList(files)) + ": " +
           ProjectParserPytorchTrace::COMPRESSED_TEXT + " (gunzip " + (files.size() == 1 ? "it" : "them") + ").";
}

size_t SuffixLength()
{
    // Derived from TRACE_SUFFIX, 14 characters for .pt.trace.json, so the cuts below follow when
    // the suffix changes.
    return std::char_traits<char>::length(ProjectParserPytorchTrace::TRACE_SUFFIX);
}

}  // namespace

// The inner parser is created once and lives as long as this object, so the forwarding methods use
// it without a null check.
ProjectParserPytorchTrace::ProjectParserPytorchTrace()
    : inner(std::make_unique<ProjectParserJson>(
          Timeline::ParseTaskPool::Instance().GetParser<Timeline::TraceFileParser>()))
{
}

void ProjectParserPytorchTrace::Parser(std::vector<Global::ProjectExplorerInfo>& projects,
                                       Protocol::ImportActionRequest& request, Protocol::ImportActionResponse& response)
{
    inner->Parser(projects, request, response);
}

void ProjectParserPytorchTrace::ParseBaseline(const Global::ProjectExplorerInfo& project,
                                              Global::BaselineInfo& baseline)
{
    inner->ParseBaseline(project, baseline);
}

int64_t ProjectParserPytorchTrace::GetProjectType(const std::string& /*path*/)
{
    return PYTORCH_CODE;
}

bool ProjectParserPytorchTrace::IsPytorchTraceFile(const std::string& path)
{
    const std::string name = FileUtil::GetFileName(path);
    const size_t suffix = SuffixLength();
    // The length test must come first: it keeps the unsigned subtraction from wrapping and refuses
    // a name that is only the suffix. For run.pt.trace.json, 17 characters, the comparison starts
    // at position 3.
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, TRACE_SUFFIX) == 0;
}

std::vector<std::string> ProjectParserPytorchTrace::GetParseFiles(const std::string& path, std::string& error)
{
    return FindParseFiles(path, error);
}

std::vector<std::string> ProjectParserPytorchTrace::FindParseFiles(const std::string& path, std::string& error)
{
    // Everything that is not a folder, a missing path included, is judged by its name alone.
    if (!FileUtil::IsDirectory(path)) {
        if (IsPytorchTraceFile(path)) {
            return {path};
        }
        error = NOT_A_TRACE_TEXT;
        return {};
    }
    auto traces = FileUtil::FindFilesByRegex(path, PytorchTracePattern());
    if (traces.size() == 1) {
        // A lone PyTorch trace is still refused when the folder also holds a regular trace JSON.
        // This is checked only for exactly one trace; with none or several, the count decides the
        // message.
        if (FileUtil::FindFilesByRegex(path, ProjectParserJson::TraceJsonFilePattern()).empty()) {
            return traces;
        }
        error = MIXED_TRACES_TEXT;
        return {};
    }
    error = traces.empty() ? NO_TRACE_TEXT : MANY_TRACES_TEXT;
    return {};
}

bool ProjectParserPytorchTrace::HasParseFiles(const std::string& path)
{
    std::string ignored;
    return !FindParseFiles(path, ignored).empty();
}

std::string ProjectParserPytorchTrace::RefusalOf(const std::string& path)
{
    if (!FileUtil::IsDirectory(path)) {
        return std::regex_match(FileUtil::GetFileName(path), CompressedTracePattern()) ? CompressedRefusal({path})
                                                                                      : std::string();
    }
    const auto traces = FileUtil::FindFilesByRegex(path, PytorchTracePattern());
    if (traces.size() > 1) {
        return std::string(MANY_TRACES_TEXT) + ": " + path + " holds " + NameList(traces) +
               ". Import one of them on its own.";
    }
    // One plain trace ends the search with an empty text, even if compressed ones lie beside it.
    // Compressed files are reported only when there is no plain trace.
    if (!traces.empty()) {
        return {};
    }
    const auto compressed = FileUtil::FindFilesByRegex(path, CompressedTracePattern());
    return compressed.empty() ? std::string() : CompressedRefusal(compressed);
}

std::string ProjectParserPytorchTrace::GetTraceDbPath(const std::string& path)
{
    const std::string name = FileUtil::GetFileName(path);
    const size_t suffix = SuffixLength();
    // run/a.pt.trace.json gives the stem a and the database run/a_morvenic_plimset_data.db. The
    // cut goes by length and does not compare the suffix, so the path should be one that
    // IsPytorchTraceFile accepts.
    const std::string stem = name.size() > suffix ? name.substr(0, name.size() - suffix) : name;
    return FileUtil::JoinPath(FileUtil::GetParentPath(path), stem + FILE_DB_SUFFIX);
}

void ProjectParserPytorchTrace::BuildPytorchTraceParseFileInfos(Global::ProjectExplorerInfo& project,
                                                                const std::vector<std::string>& parsePaths)
{
    MakeParseFileInfo(project, parsePaths);
    // Judged by the path the user imported, not by the trace. A folder import uses the fixed
    // database name in the trace's own folder; a file import uses a name made from the trace.
    const bool folderImport = FileUtil::IsDirectory(project.fileName);
    for (const auto& trace : parsePaths) {
        auto record = NewFileRecord(trace, PYTORCH_CODE);
        record->fileId = folderImport ? FileUtil::JoinPath(FileUtil::GetParentPath(trace), FOLDER_DB_NAME)
                                      : GetTraceDbPath(trace);
        AttachToProjectRoot(project, record);
    }
}

}  // namespace Vorn::Module

#pragma once
// The PyTorch trace project parser: exactly one "<name>.pt.trace.json" (a file, or a folder
// that holds it and no other trace JSON), imported by a text-profiling parser of its own
// under a database named after the trace.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/import/ProjectParserBase.h"
#include "modules/import/ProjectParserJson.h"

namespace Vorn::Module {

class ProjectParserPytorchTrace : public ProjectParserBase {
public:
    static constexpr const char* TRACE_SUFFIX = ".pt.trace.json";
    static constexpr const char* FOLDER_DB_NAME = "morvenic_plimset_data.db";
    static constexpr const char* FILE_DB_SUFFIX = "_morvenic_plimset_data.db";
    static constexpr const char* NO_TRACE_TEXT = "No PyTorch trace JSON file found";
    static constexpr const char* MANY_TRACES_TEXT = "Importing multiple PyTorch trace JSON files is not supported";
    static constexpr const char* MIXED_TRACES_TEXT =
        "Importing PyTorch and regular trace JSON files together is not supported";
    static constexpr const char* NOT_A_TRACE_TEXT = "The selected file is not a PyTorch trace JSON file";
    static constexpr const char* COMPRESSED_TEXT = "compressed traces are not read and must be unpacked first";

    ProjectParserPytorchTrace();

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    void ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline) override;
    int64_t GetProjectType(const std::string& path) override;
    // The one trace to import; empty, with the reason in `error`, when the path does not
    // hold exactly one PyTorch trace (and, for a folder, no other trace JSON).
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;

    // The file name is longer than the suffix and ends with it (case-sensitive).
    static bool IsPytorchTraceFile(const std::string& path);
    static bool HasParseFiles(const std::string& path);
    // Why a path that no kind of import takes is no PyTorch trace to import, when it looks
    // like one: a compressed trace ("<name>.pt.trace.json.gz", or a folder that holds such
    // files and no trace), or a folder of several traces; "" otherwise.
    //   run/a.pt.trace.json.gz -> "Cannot import run/a.pt.trace.json.gz: compressed traces ..."
    static std::string RefusalOf(const std::string& path);
    // The database of a trace imported on its own: beside it, named after its stem.
    static std::string GetTraceDbPath(const std::string& path);
    static void BuildPytorchTraceParseFileInfos(Global::ProjectExplorerInfo& project,
                                                const std::vector<std::string>& parsePaths);

    const ProjectParserJson& GetInnerParser() const { return *inner; }

private:
    static std::vector<std::string> FindParseFiles(const std::string& path, std::string& error);

    std::unique_ptr<ProjectParserJson> inner;
};

}  // namespace Vorn::Module

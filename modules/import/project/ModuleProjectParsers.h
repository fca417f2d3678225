#pragma once
// The project parsers of the kinds whose data belongs to other modules: the operator binary
// (source module), the memory-leak database and the memory snapshot (leaks module) and the
// Triton memory profile (Triton module). Each imports one file: it builds the project's
// records, answers the import and hands the file to its module's parser; every event of the
// import follows the reply.

#include <string>
#include <utility>
#include <vector>

#include "modules/import/ProjectParserBase.h"

namespace Vorn::Module {

namespace Source {
class SourceFileParser;
}

class ProjectParserBin : public ProjectParserBase {
public:
    static constexpr int64_t PROJECT_CODE = 1;

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    void ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline) override;
    int64_t GetProjectType(const std::string& /*path*/) override { return PROJECT_CODE; }
    // Always the path itself, also for a folder (the binary check refuses it later).
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;

    static void BuildBinParseFileInfos(Global::ProjectExplorerInfo& project, const std::vector<std::string>& paths);
    static void AddBinParseFileInfo(Global::ProjectExplorerInfo& project, const std::string& path);
    // The file id of a binary file: the imported-trace database beside it.
    static std::string GetBinFileId(const std::string& path);
    void ParseSourceBinary(Protocol::ImportActionResponse& response, const std::string& path);
    // [(path, file id)]; empty when the file id is.
    static std::vector<std::pair<std::string, std::string>> GetSimulationFiles(const std::string& path,
                                                                               Protocol::ImportActionResponse& response);
    static void SetSourceParserCallbacks(Source::SourceFileParser& parser);
};

class ProjectParserLodrin : public ProjectParserBase {
public:
    static constexpr int64_t PROJECT_CODE = 10;
    static constexpr const char* FOLDER_REFUSED = "Supports import only from a single-file lodrin database.";

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    int64_t GetProjectType(const std::string& /*path*/) override { return PROJECT_CODE; }
    // The path itself; a folder is refused with FOLDER_REFUSED and an empty list.
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;

    // "lodrin_dump_3.db", "leaks_dump_12.db" (whole name, case-sensitive).
    static bool IsDumpFileName(const std::string& fileName);
    // Why a folder in which nothing else is importable cannot be imported when it holds leak
    // dumps, naming them; empty when it holds none.
    //   "/d" holding /d/r/leaks_dump_1.db -> "Supports import only from a single-file lodrin
    //   database: the folder /d holds the leak dump /d/r/leaks_dump_1.db; import that file."
    static std::string FolderOfDumpsRefusal(const std::string& folder);
    static void BuildLeakParseFileInfos(Global::ProjectExplorerInfo& project, const std::vector<std::string>& paths);
};

class ProjectParserMemSnapshot : public ProjectParserBase {
public:
    static constexpr int64_t PROJECT_CODE = 11;
    // The reply's entry carries the leak import's code.
    static constexpr int64_t RESULT_CODE = ProjectParserLodrin::PROJECT_CODE;
    static constexpr const char* FOLDER_REFUSED = "Supports import only from a single-file snapshot pickle.";

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    int64_t GetProjectType(const std::string& /*path*/) override { return PROJECT_CODE; }
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;

    // A name ending in ".pickle" or ".pkl", ASCII letters in any case.
    static bool IsSnapshotFileName(const std::string& fileName);
    static void BuildSnapshotParseFileInfos(Global::ProjectExplorerInfo& project,
                                            const std::vector<std::string>& paths);
};

class ProjectParserTriton : public ProjectParserBase {
public:
    static constexpr int64_t PROJECT_CODE = 12;
    static constexpr const char* NOTHING_TO_PARSE = "No Triton file to parse.";

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    int64_t GetProjectType(const std::string& /*path*/) override { return PROJECT_CODE; }
    // The path when it is a Triton profile (IsTritonFile); else nothing. A folder is logged.
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;
    // The test of the kind that detection runs on every path, without a log: not a folder, and
    // "memory_info.json" anywhere in the path.
    static bool IsTritonFile(const std::string& path);

    static void BuildTritonParseFileInfos(Global::ProjectExplorerInfo& project, const std::vector<std::string>& paths);
};

}  // namespace Vorn::Module

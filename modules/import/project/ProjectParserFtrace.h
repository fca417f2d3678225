#pragma once
// The ftrace project parser: one or more ftrace databases ("...ftrace_data....db"), each a
// rank of its own keyed by its path. The databases are already trace databases; the trace
// file parser only registers them and runs the ftrace statistics units. Beyond 16 databases
// the ranks are left pending until the front end asks for their cards.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modules/import/ProjectParserBase.h"

namespace Vorn::Module {

class ProjectParserFtrace : public ProjectParserBase {
public:
    static constexpr const char* FTRACE_DB_PATTERN = R"(^.*ftrace_data.*\.db$)";
    static constexpr const char* NO_FTRACE_DB_TEXT = "No ftrace db files found";
    static constexpr size_t MAX_DIRECT_RANKS = 16;

    // Rank id -> database path (both the database path).
    using RankMap = std::map<std::string, std::string>;

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    void ParseBaseline(const Global::ProjectExplorerInfo& project, Global::BaselineInfo& baseline) override;
    int64_t GetProjectType(const std::string& path) override;
    // A folder's ftrace databases; any other path as itself.
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;

    // True when the whole file name matches FTRACE_DB_PATTERN.
    static bool IsFtraceDbFileName(const std::string& name);
    static void SetParseCallbacks();
    static void BuildFtraceParseFileInfos(Global::ProjectExplorerInfo& project, const std::vector<std::string>& files);
    // Waits for the reply, then parses the ranks or, beyond 16, leaves them pending; queues
    // the all-success event either way.
    static void ParseTask(const RankMap& ranks);

private:
    // Registers the database as a trace database of its own path and checks that a
    // connection can be had; false (logged) when it cannot.
    static bool RegisterDatabase(const std::string& path);
};

}  // namespace Vorn::Module

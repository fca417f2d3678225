#pragma once
// The project parser of inference-service results: folders holding service databases
// ("profiler.db" or "grevlo_service_parsed.db") that already have the imported-trace schema.
// Nothing is converted. Each database becomes one card named by its folder's service id:
//
//   /data/a/profiler.db, /data/b/profiler.db
//     -> parse paths /data/a, /data/b; cards "a_0" and "b_0" (code 7)
//     -> after the reply: "parse/statisticCompleted" per folder, then one trace parse per
//        database (beyond 16 databases, pending cards of code 7 instead).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/import/ProjectParserBase.h"
#include "modules/inference/ServitizationOpenApi.h"

namespace Vorn::Module {

class ParserQLV : public ProjectParserBase {
public:
    static constexpr int64_t PROJECT_CODE = 7;
    static constexpr size_t MAX_DIRECT_DATABASES = 16;
    using ServiceMap = std::unordered_map<std::string, std::string>;  // service id -> database
    // A database that could not be registered, and why.
    struct ServiceFailure {
        std::string id;
        std::string dbPath;
        std::string reason;
    };

    void SetOpenApi(std::shared_ptr<QLV::ServitizationOpenApi> api) { openApi = std::move(api); }
    const std::shared_ptr<QLV::ServitizationOpenApi>& GetOpenApi() const { return openApi; }

    void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response) override;
    int64_t GetProjectType(const std::string& /*path*/) override { return PROJECT_CODE; }
    std::vector<std::string> GetParseFiles(const std::string& path, std::string& error) override;

    // True when the path is, or holds within five levels, a service database.
    bool IsServitizationProject(const std::string& path);
    // The maker of the project's records: one record of type 3 per parse path.
    static void BuildServitizationParseFileInfos(Global::ProjectExplorerInfo& project,
                                                 const std::vector<std::string>& parsePaths);
    // Registers the first database of every record to parse; a record that cannot be
    // registered gets no card and is listed in `failures`.
    ServiceMap PrepareServiceDatabases(std::vector<Global::ProjectExplorerInfo>& projects,
                                       std::vector<ServiceFailure>& failures);
    static void SetParseCallbacks();
    // The background task of the import `generation`: the failure event of each database
    // that could not be registered, then merge, then one trace parse (or one pending card)
    // per database, then the all-success task. Once a newer import or a reset has begun,
    // nothing is parsed.
    static void ParseServiceDatabases(const ServiceMap& databases, uint64_t generation,
                                      const std::vector<ServiceFailure>& failures = {});

private:
    // False, with the reason, when the database cannot serve as a card.
    bool RegisterServiceDatabase(Global::ParseFileInfo& record, const std::string& id, const std::string& dbPath,
                                 std::string& reason);

    std::shared_ptr<QLV::ServitizationOpenApi> openApi;
};

}  // namespace Vorn::Module

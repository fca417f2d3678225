#pragma once
// The interface of every project parser and the import services all parsers share: the
// default answers of a parser that recognises nothing, the parse events, the import reply,
// the import reset, the parse-file records and the "parse/success" event of a finished rank.
//
// Ordering rule of an import: every background task first waits for the import-responded
// flag (ParseStatusManager), so no parse event reaches the front end before the reply.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/StepSlot.h"
#include "modules/global/BaselineInfo.h"
#include "protocol/ProjectExplorerInfo.h"
#include "modules/import/ProjectTypeEnum.h"
#include "modules/import/trace/FileReader.h"
#include "protocol/ParseEvents.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module {

// The failure text of an import that finds nothing it can read at `path`: the path, then the
// files an import looks for. One text for every road that ends with nothing to import.
std::string NothingToImportMessage(const std::string& path);

class ProjectParserBase {
public:
    static constexpr int64_t BASE_PROJECT_TYPE = ProjectCode::BASE;
    static constexpr int32_t NO_PARSABLE_FILES_CODE = 4112;
    static constexpr const char* NO_PARSABLE_FILES_TEXT = "No parsable files found";

    using UnitTrackList = std::vector<std::unique_ptr<Protocol::UnitTrack>>;
    using ParseFilePtr = std::shared_ptr<Global::ParseFileInfo>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    ProjectParserBase() = default;
    virtual ~ProjectParserBase();
    ProjectParserBase(const ProjectParserBase&) = delete;
    ProjectParserBase& operator=(const ProjectParserBase&) = delete;

    // Fills the reply of an import of `projects`; the base leaves a successful empty reply.
    virtual void Parser(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                        Protocol::ImportActionResponse& response);
    // Parser, then every rank the reply gained is registered (RegisterRankFile) for the project
    // imported: what every import of every kind does, so that two projects holding one rank
    // id each mean their own file.
    void Import(std::vector<Global::ProjectExplorerInfo>& projects, Protocol::ImportActionRequest& request,
                Protocol::ImportActionResponse& response);
    // Parses the baseline project `project` for the choice `baseline` under file ids of its
    // own and writes back what it found; the base parser has nothing to parse.
    virtual void ParseBaseline(const Global::ProjectExplorerInfo& /*project*/, Global::BaselineInfo& /*baseline*/) {}
    // The project type code the system database stores for `path`.
    virtual int64_t GetProjectType(const std::string& /*path*/) { return BASE_PROJECT_TYPE; }
    // The paths to parse; the base lists the path itself and reports "No parsable files
    // found" (code 4112).
    virtual std::vector<std::string> GetParseFiles(const std::string& path, std::string& error);

    // ---- Stored file ids ----
    static void SaveProjectFileIds(const std::string& projectName,
                                   const std::map<std::string, std::vector<std::string>>& fileIds);

    // ---- Parse events ----
    static void SendParseProgressEvent(const std::string& fileId, uint64_t parsedSize, uint64_t totalSize,
                                       int32_t progress);
    static void SendParseFailEvent(const std::string& rankId, const std::string& fileId, const std::string& error);
    // "parse/fail" raised while a parser's Parser runs on the request thread: queued behind
    // the import-responded flag so that it follows the reply.
    static void SendParseFailEventAfterResponse(const std::string& rankId, const std::string& fileId,
                                                const std::string& error);
    static void SendParseUnitCompletedEvent(const std::string& dbId, bool result, const std::string& unitName,
                                            const std::string& errorMsg);
    static void SendClusterParseCompletedEvent(const std::string& parseResult, bool isShowCluster,
                                               const std::string& clusterPath);
    // Waits for the reply and for every queued or running parse, then sends "allPagesSuccess".
    // Gives up without sending when a newer import or a reset begins meanwhile.
    static void SendAllParseSuccessEvent();
    // Records the clusters' files (QueueFinishClusterImport does so before it queues the
    // rest), waits as SendAllParseSuccessEvent (which it runs), then sends
    // "parse/heatmapCompleted".
    static void FinishClusterImport(const std::vector<ParseFilePtr>& clusters);
    // True when the heat map of at least one cluster was updated.
    static bool UpdateClusterHeatmaps(const std::vector<ParseFilePtr>& clusters);
    // The sleep of the all-success back-off; tests replace it (nullptr restores the real one).
    static void SetSleeperForTesting(Sleeper sleeper);
    // Visible for testing: runs with the database path of a rank's "parse/success" just before
    // it is sent.
    static StepSlot& BeforeAnnounce();

    // Structural UTF-8 check (overlong forms and surrogates pass).
    static bool IsValidUtf8(const char* bytes, size_t length);

    // ---- Import reply ----
    // The rank resolver learns that the project's import `import` (an import generation) read
    // `rankId` from the database at `dbPath`; nothing when any of the texts is empty.
    static void RegisterRankFile(const std::string& projectName, const std::string& rankId,
                                 const std::string& dbPath, uint64_t import);
    static void AddImportResult(Protocol::ImportActionResponse& response, const std::string& name,
                                const std::string& dbPath, const std::string& directory,
                                const std::vector<std::string>& dataPathList, int64_t projectType);
    static void MergeProjectTree(std::vector<ParseFilePtr>& target, const std::vector<ParseFilePtr>& source);
    // Orders the entries by card name (shorter first, then by bytes) and sends the reply.
    static void SortAndSendImportResponse(std::unique_ptr<Protocol::ImportActionResponse> response);

    // ---- Import reset ----
    // Clears every registry and parser singleton of earlier imports after their running
    // tasks ended; two resets run one after the other.
    static void ResetImportState();

    // ---- Parse-file records and path helpers ----
    static void MakeParseFileInfo(Global::ProjectExplorerInfo& project, const std::vector<std::string>& parsePaths,
                                  bool ignored = false);
    static bool IsClusterProject(int32_t projectAction, int64_t code, const std::string& projectName);
    // The folders between `path` and `root`, nearest first; neither of the two itself.
    static std::vector<std::string> ListAncestorFolders(const std::string& root, const std::string& path);
    static std::pair<std::string, std::string> LastEntryPair(const std::vector<std::string>& list);
    // The cluster records of cluster projects (codes 3 and 6); when there are none, one record
    // per project standing for the project itself.
    static std::vector<ParseFilePtr> ClusterRecordsOf(const std::vector<Global::ProjectExplorerInfo>& projects);

    // ---- Rank records and device ids ----
    static void AddRankParseFile(Global::ProjectExplorerInfo& project, const ParseFilePtr& record);
    static std::vector<std::string> FindDeviceFolderIds(const std::string& folder);
    static std::vector<std::string> FindStepTraceDeviceIds(const Global::ProjectExplorerInfo& project,
                                                           const std::string& path);
    static std::set<std::string> ReadStepTraceCsvDeviceIds(const std::string& csvPath);
    static std::set<std::string> QueryStepTraceTableDeviceIds(const std::string& dbPath);
    static bool IsRankFolder(const std::vector<std::string>& folders);

    // ---- Parse completion of a rank ----
    // The parse-end callback of the file parsers.
    static void HandleParseEnd(const std::string& rankId, const std::string& fileId, bool result,
                               const std::string& message);
    static void SendParseSuccessEvent(const std::string& rankId, const std::string& fileId);
    static void SendPlatformParseSuccessEvent(const std::string& rankId, const std::string& fileId);
    static void SearchMetaData(const std::string& rankId, const std::string& fileId, UnitTrackList& tracks);
    static void ApplyParallelGroupNames(UnitTrackList& tracks);
    static void FillThreadGroups(const std::string& fileId, const Protocol::ParseSuccessEvent& unit,
                                 std::vector<Protocol::ThreadGroup>& groups);

protected:
    std::string scenario;
    std::map<std::string, std::vector<std::string>> clusterDbPaths;
    std::unique_ptr<IFileReader> fileReader;
};

// The kind of project `path` holds, or PROJECT_TYPE_NOT_RECOGNISED.
struct ProjectTypeDetection {
    std::string path;
    int32_t kind = PROJECT_TYPE_NOT_RECOGNISED;
};
ProjectTypeDetection DetectProjectType(const std::string& path);

// A new parser for `kind`: the base parser for 3, 20 and every kind without a parser.
std::shared_ptr<ProjectParserBase> GetProjectParser(ProjectTypeEnum kind);

// Kind -> maker of the kind's parse-file records (project entry, parse paths). The first
// maker registered for a kind stays.
class ParseFileInfoMakerRegistry {
public:
    using Maker = std::function<void(Global::ProjectExplorerInfo&, const std::vector<std::string>&)>;
    static ParseFileInfoMakerRegistry& Instance();
    // False when the kind already has a maker.
    bool Register(int32_t kind, Maker maker);
    // Null when the kind has none.
    Maker Find(int32_t kind) const;

private:
    ParseFileInfoMakerRegistry();
    mutable std::mutex mutex;
    std::unordered_map<int32_t, Maker> makers;
};

}  // namespace Vorn::Module

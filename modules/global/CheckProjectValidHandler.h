#pragma once
// "files/checkProjectValid": may these data paths be imported into this project? Walks
// every data path and everything below it breadth first, each folder's children in byte
// order of their paths, and makes one finding per entry that fails; the walk goes on after
// a finding. With no finding, the paths become real paths and the project explorer decides
// whether the first one fits the project. Always answered as a success:
//   body {"result": code[, "errorDetail": [{"layer", "error", "path", "message"}, ...]]}
//
// Tests of one entry, in order (codes of the findings):
//   path safety (2, the check's reason)   regular file or folder (7)
//   size limit of ".csv" 2 GiB, ".json"/".bin"/".db" 10 GiB, extension case-sensitive (3)
//   path length, only for those extensions (5)   folder listing (2, "Open directory failed.")
// For a data folder A holding b/ and a.csv the order is A, A/a.csv, A/b, then A/b's
// contents, with layers 0, 1, 1, 2.
//
// Each folder is listed once, however many paths lead to it: a link to a folder already
// entered (A/b/up -> A) is one finding (2) and is not followed, so links cannot make the
// walk go round in circles.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "framework/FileUtil.h"
#include "modules/global/GlobalHandler.h"
#include "modules/global/ProjectExplorerManager.h"
#include "protocol/GlobalMessages.h"

namespace Vorn::Module {

// Bounds of one walk of the validity check: entries waiting in the queue, entries examined.
struct ProjectWalkLimits {
    size_t maxQueued = 1000000;
    size_t maxExamined = 1000000;
};

class CheckProjectValidHandler : public ProjectExplorerHandler {
public:
    // Codes of the result and of the findings; the compatibility answers 0, 1, 4 and -1 come
    // from the project explorer manager.
    static constexpr int32_t PATH_UNSAFE = 2;
    static constexpr int32_t FILE_TOO_LARGE = 3;
    static constexpr int32_t PATH_TOO_LONG = 5;
    static constexpr int32_t FILE_NOT_EXIST = 6;
    static constexpr int32_t NOT_REGULAR_FILE = 7;

    using WalkLimits = ProjectWalkLimits;
    using Findings = std::vector<Protocol::ProjectCheckErrorDetail>;

    using ProjectExplorerHandler::ProjectExplorerHandler;

    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;

    // Visible for testing. The whole check; may replace the data paths by their real paths.
    void CheckProjectValid(const std::string& projectName, std::vector<std::string>& dataPaths, int32_t& result,
                           Findings& findings, const WalkLimits& limits = {});
    // Visible for testing. The walk; true when it made no finding. A finding sets `result`
    // to the first finding's code when `result` is 0.
    static bool CheckDataPaths(const std::vector<std::string>& dataPaths, int32_t& result, Findings& findings,
                               const WalkLimits& limits = {});

private:
    struct PathEntry {
        std::string path;
        int32_t depth = 0;
    };
    using Queue = std::deque<PathEntry>;

    // Records the folder as entered. False when it was entered before (then a link to it is
    // a finding) or cannot be identified (a finding): it is not listed again.
    static bool EnterFolder(std::set<FileIdentity>& entered, const PathEntry& entry, Findings& findings);
    static bool EnqueuePath(Queue& queue, Findings& findings, const std::string& path, int32_t depth,
                            size_t maxQueued);
    static bool CheckPathSafe(const std::string& path, bool folder, int32_t depth, Findings& findings);
    static bool CheckFileLimits(const std::string& path, int32_t depth, Findings& findings);
    static bool IsFileSizeAllowed(const std::string& path, int64_t limit);
    static void AddErrorDetail(Findings& findings, int32_t error, const std::string& path, const std::string& message,
                               int32_t layer);

};

}  // namespace Vorn::Module

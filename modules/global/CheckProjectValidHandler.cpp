/*
 * Checks data paths before an import in two stages: a breadth-first walk over files and folders,
 * then a compatibility question to the project explorer manager, asked only if the walk found
 * nothing. The walk is driven by a queue of paths with their depth, and a set of folder identities
 * keeps a folder from being listed twice. Failures of single entries are gathered as findings and
 * the walk goes on, whereas reaching a bound ends it. The first finding's code becomes the overall
 * result.
 */
#include "modules/global/CheckProjectValidHandler.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "framework/FileUtil.h"
#include "framework/WsSession.h"

namespace Vorn::Module {

namespace {

// The LL suffix makes the arithmetic 64-bit; 10 * kGiB does not fit in 32 bits.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;
constexpr const char kLinkToCheckedFolder[] = "The path is a link to a folder that was already checked.";

// Largest size allowed per extension; files of other extensions are not limited.
std::optional<int64_t> FileSizeLimit(std::string_view extension)
{
    struct Limit {
        std::string_view extension;
        int64_t bytes;
    };
    static constexpr Limit kLimits[] = {
        {".csv", 2 * kGiB}, {".json", 10 * kGiB}, {".bin", 10 * kGiB}, {".db", 10 * kGiB}};
    for (const Limit& limit : kLimits) {
        if (limit.extension == extension) {
            return limit.bytes;
        }
    }
    return std::nullopt;
}

// "a.b.CSV" -> ".CSV"; ".csv", "data", "." and ".." -> "".
std::string ExtensionOf(const std::string& path)
{
    const std::string name = FileUtil::GetFileName(path);
    if (name.empty() || name == "." || name == "..") {
        return {};
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return name.substr(dot);
}

}  // namespace

bool CheckProjectValidHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::ProjectCheckValidRequest&>(*request);
    auto response = std::make_unique<Protocol::ProjectCheckValidResponse>();
    SetBaseResponse(typed, *response);
    int32_t result = 0;
    Findings findings;
    // The handler passes the request's own path list, which this call may rewrite to real paths.
    // Result starts at 0 so that the first finding can set it.
    CheckProjectValid(typed.projectName, typed.dataPath, result, findings);
    response->result = result;
    response->checkResult = result;
    response->errorDetail = std::move(findings);
    SendResponse(std::move(response), true, "", GLOBAL_RESPONSE_CODE);
    return true;
}

void CheckProjectValidHandler::CheckProjectValid(const std::string& projectName, std::vector<std::string>& dataPaths,
                                                 int32_t& result, Findings& findings, const WalkLimits& limits)
{
    if (dataPaths.empty()) {
        result = FILE_NOT_EXIST;
        AddErrorDetail(findings, FILE_NOT_EXIST, "", "File not exist.", 0);
        return;
    }
    // The walk runs on the paths as they were given, before they are resolved, so findings name
    // them in the caller's spelling and links can still be recognised as links.
    if (!CheckDataPaths(dataPaths, result, findings, limits)) {
        return;
    }
    std::string reason;
    if (!FileUtil::ConvertToRealPath(reason, dataPaths)) {
        result = FILE_NOT_EXIST;
        AddErrorDetail(findings, FILE_NOT_EXIST, dataPaths.front(), reason, 0);
        return;
    }
    result = manager.CheckProjectCompatibility(projectName, dataPaths.front());
}

bool CheckProjectValidHandler::CheckDataPaths(const std::vector<std::string>& dataPaths, int32_t& result,
                                              Findings& findings, const WalkLimits& limits)
{
    // The caller's list may already hold findings; only those added from this index on decide the
    // outcome.
    const size_t findingsBefore = findings.size();
    Queue queue;
    std::set<FileIdentity> entered;
    // all_of stops at the first path that is refused, and the loop below is then skipped: with
    // maxQueued 2 and three data paths, the third makes a finding and nothing is examined.
    bool walking = std::all_of(dataPaths.begin(), dataPaths.end(), [&](const std::string& path) {
        return EnqueuePath(queue, findings, path, 0, limits.maxQueued);
    });
    // One more than the bound, because the budget is lowered before it is tested: with maxExamined
    // 3 it starts at 4, three entries bring it to 1, and a fourth reaches 0 and ends the walk.
    size_t budget = limits.maxExamined + 1;
    while (walking && !queue.empty()) {
        const PathEntry entry = std::move(queue.front());
        queue.pop_front();
        if (--budget == 0) {
            AddErrorDetail(findings, PATH_UNSAFE, entry.path, "Too many paths to check.", entry.depth);
            break;
        }
        const bool folder = FileUtil::IsDirectory(entry.path);
        if (!CheckPathSafe(entry.path, folder, entry.depth, findings)) {
            continue;
        }
        if (FileUtil::IsFilePathExist(entry.path) && !CheckFileLimits(entry.path, entry.depth, findings)) {
            continue;
        }
        // EnterFolder is evaluated for folders only, so plain files never get into the set; a file
        // reached by two paths is checked twice.
        if (!folder || !EnterFolder(entered, entry, findings)) {
            continue;
        }
        std::vector<std::string> folderNames;
        std::vector<std::string> fileNames;
        if (!FileUtil::ListFiles(entry.path, folderNames, fileNames, false)) {
            AddErrorDetail(findings, PATH_UNSAFE, entry.path, "Open directory failed.", entry.depth);
            continue;
        }
        std::vector<std::string> children;
        children.reserve(folderNames.size() + fileNames.size());
        for (const auto& names : {&folderNames, &fileNames}) {
            for (const auto& name : *names) {
                children.push_back(FileUtil::JoinPath(entry.path, name));
            }
        }
        // Merges folders and files into one fixed order. As the first finding sets the result
        // code, the answer would otherwise depend on the order in which the listing returns names.
        std::sort(children.begin(), children.end());
        for (const auto& child : children) {
            // A full queue ends the whole walk: entries still waiting are not examined either.
            if (!EnqueuePath(queue, findings, child, entry.depth + 1, limits.maxQueued)) {
                walking = false;
                break;
            }
        }
    }
    const bool clean = findings.size() == findingsBefore;
    // A nonzero result from the caller is kept, but the return value still reports the new
    // findings.
    if (result == 0 && !clean) {
        result = findings[findingsBefore].error;
    }
    return clean;
}

bool CheckProjectValidHandler::EnterFolder(std::set<FileIdentity>& entered, const PathEntry& entry,
                                           Findings& findings)
{
    // Folders are compared by identity and not by path, since a link gives the same folder a
    // different path.
    const std::optional<FileIdentity> identity = FileUtil::GetFileIdentity(entry.path);
    if (!identity.has_value()) {
        AddErrorDetail(findings, PATH_UNSAFE, entry.path, "Open directory failed.", entry.depth);
        return false;
    }
    if (entered.insert(*identity).second) {
        return true;
    }
    // Reached again: through a link (which may lead back up the tree and would otherwise be
    // walked round and round), or as a data path inside another one.
    if (FileUtil::IsSymbolicLink(entry.path)) {
        AddErrorDetail(findings, PATH_UNSAFE, entry.path, kLinkToCheckedFolder, entry.depth);
    }
    // No finding for a plain repeat: with data paths A and A/b, A/b is entered at depth 0, and
    // when it comes up again as a child of A it is passed over silently.
    return false;
}

bool CheckProjectValidHandler::EnqueuePath(Queue& queue, Findings& findings, const std::string& path, int32_t depth,
                                           size_t maxQueued)
{
    // Bounds the entries waiting at one moment, not the total; each one taken out frees a place.
    if (queue.size() >= maxQueued) {
        AddErrorDetail(findings, PATH_UNSAFE, path, "Too many paths to check.", depth);
        return false;
    }
    queue.push_back(PathEntry{path, depth});
    return true;
}

bool CheckProjectValidHandler::CheckPathSafe(const std::string& path, bool folder, int32_t depth,
                                             Findings& findings)
{
    const PathCheckResult check =
        FileUtil::CheckPathSecurity(path, folder ? FileUtil::MODE_LIST_ENTRY : FileUtil::MODE_READ);
    if (!check.passed) {
        AddErrorDetail(findings, PATH_UNSAFE, path, check.reason, depth);
        return false;
    }
    // Asked only after the security check has passed, so an entry gets one finding from here at
    // most.
    if (!folder && !FileUtil::IsRegularFile(path)) {
        AddErrorDetail(findings, NOT_REGULAR_FILE, path, "The path is not a regular file.", depth);
        return false;
    }
    return true;
}

bool CheckProjectValidHandler::CheckFileLimits(const std::string& path, int32_t depth, Findings& findings)
{
    // An extension without a limit also skips the path length test below.
    const std::optional<int64_t> limit = FileSizeLimit(ExtensionOf(path));
    if (!limit.has_value()) {
        return true;
    }
    if (!IsFileSizeAllowed(path, *limit)) {
        AddErrorDetail(findings, FILE_TOO_LARGE, path, "The file size exceeds the limit.", depth);
        return false;
    }
    if (!FileUtil::CheckFilePathLength(path)) {
        AddErrorDetail(findings, PATH_TOO_LONG, path, "The file path length exceeds the limit.", depth);
        return false;
    }
    return true;
}

bool CheckProjectValidHandler::IsFileSizeAllowed(const std::string& path, int64_t limit)
{
    // The limit itself is allowed: a ".csv" of exactly 2 GiB passes, one byte more does not.
    return FileUtil::GetFileSize(path) <= limit;
}

void CheckProjectValidHandler::AddErrorDetail(Findings& findings, int32_t error, const std::string& path,
                                              const std::string& message, int32_t layer)
{
    Protocol::ProjectCheckErrorDetail finding;
    finding.layer = layer;
    finding.error = error;
    finding.path = path;
    // The fallback covers callers that pass on a reason they did not write, such as the one from
    // the path security check.
    finding.message = message.empty() ? "Project path check failed." : message;
    findings.push_back(std::move(finding));
}

}  // namespace Vorn::Module

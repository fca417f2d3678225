/*
 * Tracks, under one mutex, which source files make up each lane and how each parse ended.
 * Registering or restarting sets up a lane's sources, marking moves a source out of Pending once,
 * and finalisation is claimed, then committed or released. A change in a lane's set of sources
 * reopens it for finalisation. Ends of parses that the lane no longer follows are turned away by
 * the left-behind check, which runs under the same lock as the update it guards.
 */
#include "database/ParseFileRegistry.h"

#include <algorithm>

#include "database/NormalizeFilePath.h"

namespace Vorn::Module {

ParseFileRegistry& ParseFileRegistry::Instance()
{
    static ParseFileRegistry instance;
    return instance;
}

// The pointer is good only while the mutex stays held: RemoveFile or Clear may erase the lane as
// soon as it is released.
ParseFileRegistry::LaneRecord* ParseFileRegistry::FindLane(const std::string& fileId)
{
    const auto found = lanes.find(fileId);
    return found == lanes.end() ? nullptr : &found->second;
}

ParseFileRegistry::SourceRecord& ParseFileRegistry::FindOrCreateSource(const std::string& fileId,
                                                                      const std::string& path)
{
    // Creates a source only in a lane that was just created: MarkFinished has already turned away
    // a path missing from a lane with sources, and RemoveFile erases emptied lanes. So there are
    // no finalisation flags to reset here, unlike in RegisterFile.
    LaneRecord& lane = lanes[fileId];
    const auto [source, created] = lane.sources.try_emplace(NormalizeFilePath(path));
    if (created) {
        source->second.sourcePath = path;
    }
    return source->second;
}

void ParseFileRegistry::RegisterFile(const std::string& fileId, const std::string& path, uint64_t import)
{
    if (fileId.empty() || path.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    LaneRecord& lane = lanes[fileId];
    // Import numbers are compared for equality, not order. With a.db and b.db under import 4,
    // registering c.db under 5 leaves c.db alone; d.db under 5 then joins it. A lane from
    // RestartLane has number 0, so the next numbered registration clears it too.
    if (import != 0 && lane.import != import) {
        // Another file of the same rank id (or this one read again) takes the lane over.
        lane = LaneRecord{};
        lane.import = import;
    }
    // A source already in the lane keeps its outcome, its first spelling of the path and the
    // lane's finalisation flags.
    const auto [source, created] = lane.sources.try_emplace(NormalizeFilePath(path));
    if (created) {
        source->second.sourcePath = path;
        // A lane that gained a source has to be finalised again.
        lane.isFinalizing = false;
        lane.isFinalized = false;
    }
}

void ParseFileRegistry::RestartLane(const std::string& fileId, const std::string& path)
{
    if (fileId.empty() || path.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    LaneRecord& lane = lanes[fileId];
    // Resets even when the lane already follows this path, so an outcome recorded earlier returns
    // to Pending and can be recorded anew.
    lane = LaneRecord{};
    lane.sources[NormalizeFilePath(path)].sourcePath = path;
}

bool ParseFileRegistry::MarkFinished(const std::string& fileId, const std::string& path, SourceState state,
                                     const std::string& message)
{
    if (fileId.empty() || path.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Checked with the mark, under one lock: the earlier file must not join the lane a newer
    // import took meanwhile, where it would stand for the rank beside the newer file.
    if (IsLeftBehindLocked(fileId, path)) {
        return false;
    }
    SourceRecord& source = FindOrCreateSource(fileId, path);
    // A later outcome is ignored, yet the call still returns true: the result says whether the
    // lane follows the path, not whether this outcome was stored.
    if (source.state == SourceState::Pending) {
        source.state = state;
        source.failureMessage = message;
    }
    return true;
}

bool ParseFileRegistry::MarkFileParsed(const std::string& fileId, const std::string& path)
{
    return MarkFinished(fileId, path, SourceState::Parsed, {});
}

bool ParseFileRegistry::MarkFileFailed(const std::string& fileId, const std::string& path,
                                       const std::string& message)
{
    return MarkFinished(fileId, path, SourceState::Failed, message);
}

void ParseFileRegistry::RemoveFile(const std::string& fileId, const std::string& path)
{
    if (fileId.empty() || path.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = lanes.find(fileId);
    if (found == lanes.end()) {
        return;
    }
    LaneRecord& lane = found->second;
    lane.sources.erase(NormalizeFilePath(path));
    if (lane.sources.empty()) {
        // An emptied lane goes with its import number and flags; the file id is unknown again, and
        // an unknown lane leaves no path behind.
        lanes.erase(found);
        return;
    }
    // The merged set has changed, so the lane must be claimable again. A claim held at this moment
    // is dropped, and a commit for it does nothing unless the lane was claimed anew.
    lane.isFinalizing = false;
    lane.isFinalized = false;
}

uint32_t ParseFileRegistry::GetFileCount(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    const LaneRecord* lane = FindLane(fileId);
    return lane == nullptr ? 0U : static_cast<uint32_t>(lane->sources.size());
}

bool ParseFileRegistry::IsLeftBehind(const std::string& fileId, const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    return IsLeftBehindLocked(fileId, path);
}

bool ParseFileRegistry::IsLeftBehindLocked(const std::string& fileId, const std::string& path)
{
    const LaneRecord* lane = FindLane(fileId);
    // An unknown lane counts as followed, so the first mark for a file id may create its lane
    // without a registration.
    return lane != nullptr && !lane->sources.empty() && lane->sources.count(NormalizeFilePath(path)) == 0;
}

bool ParseFileRegistry::WhileFollowed(const std::string& fileId, const std::string& path,
                                      const std::function<void()>& step)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (IsLeftBehindLocked(fileId, path)) {
        return false;
    }
    // Runs under a non-recursive mutex: a call back into the registry would deadlock, and other
    // threads' registry calls wait until the step ends.
    step();
    return true;
}

namespace {

// True for no sources at all, which is why both callers test for an empty lane first.
template <typename Sources>
bool NoneIsPending(const Sources& sources)
{
    return std::none_of(sources.begin(), sources.end(), [](const auto& entry) {
        return entry.second.state == ParseFileRegistry::SourceState::Pending;
    });
}

}  // namespace

bool ParseFileRegistry::IsAllFinished(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    const LaneRecord* lane = FindLane(fileId);
    // Failed sources count as finished, so this can be true for a lane that TryClaimFinalization
    // refuses because nothing parsed.
    return lane != nullptr && !lane->sources.empty() && NoneIsPending(lane->sources);
}

bool ParseFileRegistry::TryClaimFinalization(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    LaneRecord* lane = FindLane(fileId);
    // The test and the setting of isFinalizing share one lock, so two threads cannot both claim.
    // Parsed with Failed can be claimed; Parsed with Pending, or Failed alone, cannot.
    if (lane == nullptr || lane->sources.empty() || !NoneIsPending(lane->sources) || lane->isFinalizing ||
        lane->isFinalized) {
        return false;
    }
    const bool anyParsed = std::any_of(lane->sources.begin(), lane->sources.end(),
                                       [](const auto& entry) { return entry.second.state == SourceState::Parsed; });
    if (!anyParsed) {
        return false;
    }
    lane->isFinalizing = true;
    return true;
}

void ParseFileRegistry::ReleaseFinalization(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (LaneRecord* lane = FindLane(fileId)) {
        // The lane is not marked finalised, so a later claim can try the merge again.
        lane->isFinalizing = false;
    }
}

void ParseFileRegistry::CommitFinalization(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    LaneRecord* lane = FindLane(fileId);
    // Without a standing claim nothing is committed: a source registered during the merge clears
    // isFinalizing, and the lane stays open for a merge that includes it.
    if (lane != nullptr && lane->isFinalizing) {
        lane->isFinalizing = false;
        lane->isFinalized = true;
    }
}

std::vector<std::string> ParseFileRegistry::GetParsedSourcePaths(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> paths;
    if (const LaneRecord* lane = FindLane(fileId)) {
        for (const auto& [normalized, source] : lane->sources) {
            if (source.state == SourceState::Parsed) {
                paths.push_back(source.sourcePath);
            }
        }
    }
    return paths;
}

std::string ParseFileRegistry::GetFirstParsedSourcePath(const std::string& fileId)
{
    // Takes no lock itself, because the call locks the non-recursive mutex. "First" is by
    // normalised path, not by time of parsing.
    std::vector<std::string> paths = GetParsedSourcePaths(fileId);
    return paths.empty() ? std::string() : std::move(paths.front());
}

void ParseFileRegistry::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    lanes.clear();
}

}  // namespace Vorn::Module

#pragma once
// The process-wide record of the source database files behind one file id (a rank lane),
// each with its parse outcome, and the gate that lets exactly one thread merge a lane once
// every source has finished:
//
//   registry.MarkFileParsed(lane, path);
//   if (registry.IsAllFinished(lane) && registry.TryClaimFinalization(lane)) {
//       merge(registry.GetParsedSourcePaths(lane)) ? registry.CommitFinalization(lane)
//                                                  : registry.ReleaseFinalization(lane);
//   }
//
// Sources are keyed by NormalizeFilePath, so one file named two ways is one source. A
// source's first outcome wins. A lane follows one import: the first source a newer import
// registers (by its import number) drops what earlier imports left in the lane. Reads of an unknown file id give 0, false or empty results;
// updates with an empty file id or path are ignored.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Vorn::Module {

class ParseFileRegistry {
public:
    enum class SourceState : int32_t {
        Pending = 0,  // registered, no outcome yet
        Parsed = 1,
        Failed = 2,
    };

    static ParseFileRegistry& Instance();

    // `import` 0 joins the lane whatever import registered it.
    void RegisterFile(const std::string& fileId, const std::string& path, uint64_t import = 0);
    // From now on the lane follows `path` alone: whatever earlier parses left in it goes, so
    // the end of an earlier parse of another file is left behind.
    void RestartLane(const std::string& fileId, const std::string& path);
    // Both record the first outcome of the source; false (nothing recorded) when the lane is
    // left behind by `path`: a newer import took it over, and this end is not the lane's.
    bool MarkFileParsed(const std::string& fileId, const std::string& path);
    bool MarkFileFailed(const std::string& fileId, const std::string& path, const std::string& message);
    void RemoveFile(const std::string& fileId, const std::string& path);
    uint32_t GetFileCount(const std::string& fileId);
    // The lane holds sources, none of them `path`: the end of its parse belongs to an import
    // the lane no longer follows.
    bool IsLeftBehind(const std::string& fileId, const std::string& path);
    // Runs `step` unless the lane is left behind by `path`, with the registry locked: a newer
    // import cannot take the lane over while it runs. `step` must not call the registry. True
    // when it ran.
    bool WhileFollowed(const std::string& fileId, const std::string& path, const std::function<void()>& step);
    // The lane has sources and none is pending.
    bool IsAllFinished(const std::string& fileId);
    // True for exactly one caller once every source finished and at least one parsed.
    bool TryClaimFinalization(const std::string& fileId);
    void ReleaseFinalization(const std::string& fileId);
    void CommitFinalization(const std::string& fileId);
    // Input paths of the parsed sources, in the byte order of their normalised paths.
    std::vector<std::string> GetParsedSourcePaths(const std::string& fileId);
    std::string GetFirstParsedSourcePath(const std::string& fileId);
    void Clear();

    ParseFileRegistry() = default;
    ParseFileRegistry(const ParseFileRegistry&) = delete;
    ParseFileRegistry& operator=(const ParseFileRegistry&) = delete;

private:
    struct SourceRecord {
        SourceState state = SourceState::Pending;
        std::string sourcePath;      // as registered, not normalised
        std::string failureMessage;  // set by MarkFileFailed
    };

    struct LaneRecord {
        std::map<std::string, SourceRecord> sources;  // by normalised path
        bool isFinalizing = false;                    // claimed, not yet committed or released
        bool isFinalized = false;                     // committed
        uint64_t import = 0;                          // of the sources, 0 for none given
    };

    // With `mutex` held: the lane and its source, each created when missing.
    SourceRecord& FindOrCreateSource(const std::string& fileId, const std::string& path);
    // With `mutex` held: the lane, or null.
    LaneRecord* FindLane(const std::string& fileId);
    bool IsLeftBehindLocked(const std::string& fileId, const std::string& path);
    bool MarkFinished(const std::string& fileId, const std::string& path, SourceState state,
                      const std::string& message);

    std::mutex mutex;
    std::map<std::string, LaneRecord> lanes;
};

}  // namespace Vorn::Module

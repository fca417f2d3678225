#pragma once
// The imports of JSON trace ranks under way, one per rank id. A rank id names a file only for
// as long as one import holds it: a newer import of the rank into another database (the same
// rank profiled again, opened while the first is still read) takes the rank over.
//
//   std::shared_ptr<RankImport> previous;
//   const auto current = imports.Begin(rankId, fileId, previous);  // the earlier one stops
//   // the new import's start, once no task of the earlier one runs any more:
//   RankImport::After(std::move(previous), [current] { ... });
//
// Every task of an import holds its RankImport. Whatever an import changes of the rank's
// shared state (its parse state, reports, track and time registrations, progress) it changes
// in an owned step (`WhileCurrent`); a stopped import's tasks end without changing any of it,
// and a take-over waits for an owned step under way. The rank's own data stays in the import's
// database, named by its file id, never through the rank id, whose alias moves to the newer
// import's file.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vorn::Module::Timeline {

class RankImport {
public:
    RankImport(std::string rankId, std::string fileId);
    RankImport(const RankImport&) = delete;
    RankImport& operator=(const RankImport&) = delete;
    // The last task of the import has ended: what was to follow it starts; a rank that a
    // take-over left stopped and that no newer import follows (its cards wait) ends completed.
    ~RankImport();

    const std::string& RankId() const { return rankId; }
    const std::string& FileId() const { return fileId; }
    // Neither taken over nor stopped by a reset.
    bool IsCurrent() const { return !stopped.load(); }
    // Runs `step` while the import is current; false (and `step` not run) once it is not.
    bool WhileCurrent(const std::function<void()>& step);
    // Ends the import's ownership of the rank once an owned step under way has ended.
    // `takenOver`: a newer import takes the rank (its state is left for that import).
    void Stop(bool takenOver);

    // Runs `next` once no task holds `previous` any more (at once when there is none).
    static void After(std::shared_ptr<RankImport> previous, std::function<void()> next);

private:
    const std::string rankId;
    const std::string fileId;
    std::mutex mutex;  // held by owned steps
    std::atomic<bool> stopped{false};
    bool takenOver = false;
    std::function<void()> next;  // under `mutex`
};

class RankImports {
public:
    // The rank's import under way, stopped when it imports another file than `fileId` (or
    // any file, when `fileReplaced`: the same path holds another file now); null when there
    // is none. The earlier import's kernel and memory parts of another file stop too.
    std::shared_ptr<RankImport> TakeOver(const std::string& rankId, const std::string& fileId,
                                         bool fileReplaced = false);
    // The rank's import under way that imports `fileId` and is still current, if any.
    std::shared_ptr<RankImport> Current(const std::string& rankId, const std::string& fileId);
    // A new import of the rank; the one it replaces (still held by its tasks, stopped), if any.
    std::shared_ptr<RankImport> Begin(const std::string& rankId, const std::string& fileId,
                                      std::shared_ptr<RankImport>& previous);
    // A reset: every import under way stops.
    void StopAll();

private:
    // With `mutex` held.
    std::shared_ptr<RankImport> Find(const std::string& rankId);
    static void StopEarlier(RankImport& earlier, const std::string& fileId);

    std::mutex mutex;
    std::map<std::string, std::weak_ptr<RankImport>> imports;
};

}  // namespace Vorn::Module::Timeline

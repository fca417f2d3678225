#pragma once
// The comparisons of the open project's ranks with the baseline built in the background once
// both are in, so that the first compare page finds its pairs kept: the pairing of "operator/
// details" reads every kernel of both files and "Memory/view/operator" every block of both,
// which takes longer than a first answer may at 10^6 rows a side.
//
//   ComparisonReadAhead::Instance().NoteRank(rankId, dbPath);  // at the rank's "parse/success",
//                      // "parse/operatorCompleted" or "parse/memoryCompleted": the rank of the
//                      // project whose import read it from that file
//   ComparisonReadAhead::Instance().Announce(openProject, baselineFileId);  // the baseline set:
//                      // the noted ranks' comparisons are queued once their data and the
//                      // baseline's are in, the open project's ranks before any other's
//   ComparisonReadAhead::Instance().WaitFor(project, rankId, ComparedView::OperatorDetails);
//                      // a page: runs the read here when it is still queued, else waits for its end
//
// What a view's read builds is its module's to say: each registers its build (and the kept
// results it fills, made before the reads so that they outlive them), and the baseline's module
// says which ids are the baseline's:
//
//   static const ComparedViewRegistration view(ComparedView::MemoryOperators, "[Memory]",
//                                              &PrepareComparison, [] { KeptPairings(); });
//   static const BaselineIdsRegistration ids([](const std::string& id) { return IsBaseline(id); });
//
// The reads run on the scheduler of reads ahead and build what the first request builds,
// through the same road, into the same kept results and within their budget: each is kept by
// both sides' files, and queued under the file the rank means in its project (RankResolver),
// never under the rank id alone: two runs of one machine share their rank ids. A request that
// comes first waits for the read instead of reading both sides a second time. The reads go
// ahead of those queued before: the comparison is what the user turns to. A new baseline, a
// newer import or a file read anew stops them: a queued read never starts, a running one is
// waited for (the details keep no pairing once told to stop). Only the last ranks noted of the
// newest import are compared (ImportRanksOf): no more than the kept comparisons hold.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/ReadAhead.h"
#include "common/RankIds.h"

namespace Vorn::Module::ReadAhead {

enum class ComparedView { OperatorDetails, MemoryOperators };

class ComparisonReadAhead {
public:
    // What one read builds: the kept comparison of `view` for the rank as `project` means it and
    // the baseline as it is then (nothing when either has no data for it).
    using Build = std::function<void(const ProjectName& project, const std::string& rankId, ComparedView view,
                                     const std::atomic<bool>& stopped)>;

    static constexpr size_t RANKS_COMPARED = 2;

    // The process's: the reads build what the modules registered.
    static ComparisonReadAhead& Instance();
    ComparisonReadAhead(std::shared_ptr<Scheduler> scheduler, Build build);
    ~ComparisonReadAhead();
    ComparisonReadAhead(const ComparisonReadAhead&) = delete;
    ComparisonReadAhead& operator=(const ComparisonReadAhead&) = delete;

    // A rank of `project` is in; the baseline's own ranks are not noted.
    void NoteRank(const ProjectName& project, const std::string& rankId);
    // The rank's data of the file `dbPath` is in: the rank of the project whose newest import
    // read it from that file.
    void NoteRank(const std::string& rankId, const std::string& dbPath);
    // The baseline `baselineFileId` was set while `openProject` is open: each noted rank's reads
    // are queued once the kernel and memory parts of its file and the baseline's parse have
    // ended, in place of any queued for it before; the open project's ranks are read first.
    void Announce(const ProjectName& openProject, const std::string& baselineFileId);
    // Runs the read of `view` for the rank as `project` means it here when it is still queued,
    // or waits for its end when it runs; returns at once when there is none.
    void WaitFor(const ProjectName& project, const std::string& rankId, ComparedView view);
    // Stops every read (a queued one never starts, a running one is told to) and forgets them.
    void StopAll();

private:
    struct State;
    // Shared with the announcements still waiting for parses, which may end after this.
    std::shared_ptr<State> state;
};

// A module's build of one compared view, registered while it lives.
class ComparedViewRegistration {
public:
    // True when it kept a comparison.
    using Build = std::function<bool(const ProjectName& project, const std::string& rankId,
                                     const std::atomic<bool>& stopped)>;

    // `logTag` names the module in the log line of a comparison kept; `makeKept` makes the kept
    // results the build fills, before the process's reads are made.
    ComparedViewRegistration(ComparedView view, std::string logTag, Build build, std::function<void()> makeKept);
    ~ComparedViewRegistration();
    ComparedViewRegistration(const ComparedViewRegistration&) = delete;
    ComparedViewRegistration& operator=(const ComparedViewRegistration&) = delete;

private:
    ComparedView view_;
};

// The baseline's module says which ids are the baseline's (its file id, the ids its parse
// registered), while it lives; ids that begin "Baseline_" are the baseline's either way.
class BaselineIdsRegistration {
public:
    explicit BaselineIdsRegistration(std::function<bool(const std::string& id)> isBaselineId);
    ~BaselineIdsRegistration();
    BaselineIdsRegistration(const BaselineIdsRegistration&) = delete;
    BaselineIdsRegistration& operator=(const BaselineIdsRegistration&) = delete;
};

// The build of the process's read-ahead: the registered build of `view`, run with the request's
// error state kept as it was (a request may run the read on its own thread).
void BuildRegisteredComparison(const ProjectName& project, const std::string& rankId, ComparedView view,
                               const std::atomic<bool>& stopped);

}  // namespace Vorn::Module::ReadAhead

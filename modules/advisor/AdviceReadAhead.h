#pragma once
// The affinity-API and operator-fusion advice of a rank built in the background as soon as the
// rank's data is in, so that the first page finds the matched rows kept: both read every call
// or kernel of the rank, which takes about a second at 10^6 events, whatever the page.
//
//   AdviceReadAhead::Instance().Announce(rankId);   // at the rank's "parse/success"
//   ...        // affinity queued once its trace's parse has ended, fusion once its kernel
//              // table's has too
//   AdviceReadAhead::Instance().WaitFor(rankId, AdviceKind::Affinity);  // a page: runs it now
//                                                   // if still queued, else waits for its end
//
// The reads run on the shared scheduler of reads ahead and leave what they build in the kept
// advice, within the budget of kept memory: the kept rows and the order a request names when
// it names none ("duration", larger first). A new import, or a file read anew, stops them and
// waits for those running. Only the first ranks of an import are read ahead: no more than the
// kept advice holds.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/ReadAhead.h"

namespace Vorn::Module::Advisor {

enum class AdviceKind { Affinity, Fusion };

class AdviceReadAhead {
public:
    // What one read builds: the kept advice of `kind` for the rank (nothing when the rank has no
    // data for it); `stopped` may cut it short.
    using Build = std::function<void(const std::string& rankId, AdviceKind kind, const std::atomic<bool>& stopped)>;

    static constexpr size_t RANKS_PER_IMPORT = 4;

    static AdviceReadAhead& Instance();
    AdviceReadAhead(std::shared_ptr<ReadAhead::Scheduler> scheduler, Build build);
    ~AdviceReadAhead();
    AdviceReadAhead(const AdviceReadAhead&) = delete;
    AdviceReadAhead& operator=(const AdviceReadAhead&) = delete;

    // The rank's data has been announced: its reads are queued once every parse of the rank
    // has ended (at once when they have), unless a newer import began meanwhile.
    void Announce(const std::string& rankId);
    // Runs the rank's read of `kind` here when it is still queued, or waits for its end when it
    // runs; returns at once when there is none.
    void WaitFor(const std::string& rankId, AdviceKind kind);
    // Stops every read (a queued one never starts, a running one is told to and waited for) and
    // forgets them.
    void StopAll();

private:
    struct State;
    // Shared with the announcements still waiting for their rank's parses, which may come after.
    std::shared_ptr<State> state;
};

// The build of the process's read-ahead: the kept affinity rows of the rank's whole trace and
// the kept fusion matches of its device, each with the default order, when the rank's database
// holds the tables they read (nothing logged otherwise).
void BuildKeptAdvice(const std::string& rankId, AdviceKind kind, const std::atomic<bool>& stopped);

}  // namespace Vorn::Module::Advisor

#include "modules/operator/DetailComparisonReadAhead.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/ParseStatusManager.h"
#include "database/RankResolver.h"
#include "database/FileResetRegistry.h"
#include "framework/BaseModule.h"
#include "framework/ServerLog.h"
#include "modules/global/BaselineContext.h"
#include "modules/memory/QueryMemoryOperatorHandler.h"
#include "modules/operator/handler/KeptComparisons.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"

namespace Vorn::Module::Summary {

namespace {

constexpr std::string_view BASELINE_PREFIX = "Baseline_";

bool IsBaselineRank(const std::string& rankId)
{
    return rankId.compare(0, BASELINE_PREFIX.size(), BASELINE_PREFIX) == 0 ||
           Global::BaselineContext::Instance().IsBaselineFileId(rankId);
}

}  // namespace

struct ComparisonReadAhead::State {
    State(std::shared_ptr<ReadAhead::Scheduler> reads, Build builder) : build(std::move(builder)), ahead(std::move(reads))
    {
    }

    // A rank as its project means it, and the file that is: the key of its reads.
    struct Noted {
        ProjectName project;
        std::string rankId;
        std::string file;
        bool operator==(const Noted& other) const { return project == other.project && rankId == other.rankId; }
    };
    // (file, rank id, view): one file may hold several ranks, two runs of one machine one rank id.
    using Key = std::tuple<std::string, std::string, ComparedView>;

    static Noted NotedOf(const ProjectName& project, const std::string& rankId)
    {
        const DbPath path = RankResolver::Instance().PathOf(project, RankId(rankId));
        return {project, rankId, path.Empty() ? rankId : path.Text()};
    }

    static Key KeyOf(const Noted& rank, ComparedView view) { return {rank.file, rank.rankId, view}; }

    // Queues the rank's reads once the baseline's parse and the kernel and memory parts of the
    // rank's file have ended, unless another baseline was announced meanwhile. The rank's
    // timeline may still be parsing, or wait until the user opens it: the views compared do
    // not read it.
    static void QueueWhenParsed(const std::weak_ptr<State>& weak, const Noted& rank, const std::string& baselineId,
                                uint64_t announcement)
    {
        ParseStatusManager::Instance().WhenParseFinished(baselineId, [weak, rank, announcement] {
            ParseStatusManager::Instance().WhenParseFinished(
                std::string(KERNEL_PARSE_PREFIX) + rank.file, [weak, rank, announcement] {
                    ParseStatusManager::Instance().WhenParseFinished(
                        std::string(MEMORY_PARSE_PREFIX) + rank.file, [weak, rank, announcement] {
                            if (const auto live = weak.lock()) {
                                live->Queue(rank, announcement);
                            }
                        });
                });
        });
    }

    void Queue(const Noted& rank, uint64_t announcement)
    {
        // Each queued ahead of the one before: the details, which take longer, go first.
        for (const ComparedView view : {ComparedView::MemoryOperators, ComparedView::OperatorDetails}) {
            if (!IsCurrent(announcement) || !IsNoted(rank)) {
                return;
            }
            // Ahead of the files' own reads, queued at their openings: the comparison is what the
            // user turns to next.
            ahead.QueueFirst(KeyOf(rank, view), [this, rank, view, announcement](const std::atomic<bool>& stopped) {
                if (!stopped.load() && IsCurrent(announcement)) {
                    build(rank.project, rank.rankId, view, stopped);
                }
            });
        }
    }

    bool IsNoted(const Noted& rank)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::find(ranks.begin(), ranks.end(), rank) != ranks.end();
    }

    bool IsCurrent(uint64_t announcement)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return announcement == announcements;
    }

    const Build build;
    std::mutex mutex;
    uint64_t rankGeneration = 0;
    std::deque<Noted> ranks;  // the last noted first
    uint64_t announcements = 0;
    std::string baselineId;  // of the last announcement
    // Last: it ends the reads, which look at the rest, before the rest goes.
    ReadAhead::KeyedReads<Key> ahead;
};

ComparisonReadAhead& ComparisonReadAhead::Instance()
{
    // What the reads fill is made first, so that it outlives them at the end of the process.
    Operator::KeptComparisons::Instance();
    Memory::QueryMemoryOperatorHandler::KeptPairings();
    static ComparisonReadAhead readAhead(ReadAhead::Scheduler::Shared(), &BuildKeptComparison);
    // A file read anew: what the reads would keep is stale.
    static const FileResetRegistration reset("comparison read-ahead", [](const ReplacedFile&) { readAhead.StopAll(); });
    return readAhead;
}

ComparisonReadAhead::ComparisonReadAhead(std::shared_ptr<ReadAhead::Scheduler> scheduler, Build build)
    : state(std::make_shared<State>(std::move(scheduler), std::move(build)))
{
}

ComparisonReadAhead::~ComparisonReadAhead()
{
    StopAll();
}

void ComparisonReadAhead::NoteRank(const std::string& rankId, const std::string& dbPath)
{
    NoteRank(RankResolver::Instance().ProjectOf(RankId(rankId), DbPath(dbPath)), rankId);
}

void ComparisonReadAhead::NoteRank(const ProjectName& project, const std::string& rankId)
{
    if (IsBaselineRank(rankId)) {
        return;
    }
    const State::Noted rank = State::NotedOf(project, rankId);
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    std::string baselineId;
    uint64_t announcement = 0;
    std::vector<State::Noted> dropped;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        auto& ranks = state->ranks;
        if (generation != state->rankGeneration) {
            dropped.assign(ranks.begin(), ranks.end());
            ranks.clear();
            state->rankGeneration = generation;
        }
        ranks.erase(std::remove(ranks.begin(), ranks.end(), rank), ranks.end());
        ranks.push_front(rank);
        if (ranks.size() > RANKS_COMPARED) {
            dropped.push_back(ranks.back());
            ranks.pop_back();
        }
        baselineId = state->baselineId;
        announcement = state->announcements;
    }
    // A cluster's ranks come one after another: only the last few are read for.
    if (!dropped.empty()) {
        state->ahead.ForgetIf([&dropped](const State::Key& key) {
            return std::any_of(dropped.begin(), dropped.end(), [&key](const State::Noted& gone) {
                return std::get<0>(key) == gone.file && std::get<1>(key) == gone.rankId;
            });
        });
    }
    // A rank parsed again while a baseline is set is compared with it again.
    if (!baselineId.empty() && Global::BaselineContext::Instance().IsBaselineFileId(baselineId)) {
        State::QueueWhenParsed(state, rank, baselineId, announcement);
    }
}

void ComparisonReadAhead::Announce(const ProjectName& openProject, const std::string& baselineFileId)
{
    std::deque<State::Noted> ranks;
    uint64_t announcement = 0;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        announcement = ++state->announcements;
        state->baselineId = baselineFileId;
        ranks = state->ranks;
    }
    StopAll();
    if (baselineFileId.empty()) {
        return;
    }
    // The open project's ranks are what the user compares: queued last, each ahead of those
    // before it, they are read first.
    std::stable_partition(ranks.begin(), ranks.end(),
                          [&openProject](const State::Noted& rank) { return rank.project != openProject; });
    for (const State::Noted& rank : ranks) {
        State::QueueWhenParsed(state, rank, baselineFileId, announcement);
    }
}

void ComparisonReadAhead::WaitFor(const ProjectName& project, const std::string& rankId, ComparedView view)
{
    state->ahead.Wait(State::KeyOf(State::NotedOf(project, rankId), view));
}

void ComparisonReadAhead::StopAll()
{
    state->ahead.ForgetIf([](const State::Key&) { return true; });
}

void BuildKeptComparison(const ProjectName& project, const std::string& rankId, ComparedView view,
                         const std::atomic<bool>& stopped)
{
    // A request may run the read on its own thread: what the read fails with is not its error.
    const auto requestError = ModuleRequestHandler::GetRequestContextError();
    struct ErrorKept {
        const std::optional<Protocol::ErrorMessage>& error;
        ~ErrorKept()
        {
            if (error) {
                ModuleRequestHandler::SetRequestContextError(*error);
            } else {
                ModuleRequestHandler::ClearRequestContextError();
            }
        }
    } kept{requestError};
    const bool built = view == ComparedView::OperatorDetails
                          ? Operator::QueryOpDetailInfoHandler::PrepareComparison(project, rankId, stopped)
                          : Memory::QueryMemoryOperatorHandler::PrepareComparison(project, rankId, stopped);
    if (built) {
        Server::ServerLog::Info(view == ComparedView::OperatorDetails ? "[Operator]" : "[Memory]",
                                " Comparison of rank ", rankId, " with the baseline kept ahead of the first page.");
    }
}

}  // namespace Vorn::Module::Summary

#include "database/ComparisonReadAhead.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/ParseStatusManager.h"
#include "database/FileResetRegistry.h"
#include "database/RankResolver.h"
#include "framework/BaseModule.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::ReadAhead {

namespace {

struct RegisteredView {
    std::string logTag;
    ComparedViewRegistration::Build build;
    std::function<void()> makeKept;
};

// What the modules registered.
struct Registered {
    static Registered& Instance()
    {
        static Registered registered;
        return registered;
    }
    std::optional<RegisteredView> View(ComparedView view)
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = views.find(view);
        return found == views.end() ? std::nullopt : std::optional<RegisteredView>(found->second);
    }
    bool IsBaselineId(const std::string& id)
    {
        std::function<bool(const std::string&)> test;
        {
            std::lock_guard<std::mutex> guard(mutex);
            test = isBaselineId;
        }
        return test && test(id);
    }
    void MakeKept()
    {
        std::vector<std::function<void()>> makes;
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (const auto& [view, registered] : views) {
                makes.push_back(registered.makeKept);
            }
        }
        for (const auto& make : makes) {
            if (make) {
                make();
            }
        }
    }

    std::mutex mutex;
    std::map<ComparedView, RegisteredView> views;
    std::function<bool(const std::string&)> isBaselineId;
};

bool IsBaselineRank(const std::string& rankId)
{
    return RankResolver::Instance().IsBaseline(FileId(rankId)) || Registered::Instance().IsBaselineId(rankId);
}

}  // namespace

struct ComparisonReadAhead::State {
    State(std::shared_ptr<Scheduler> reads, Build builder) : build(std::move(builder)), ahead(std::move(reads)) {}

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
            if (!IsCurrent(announcement) || !ranks.Holds(rank)) {
                return;
            }
            // Ahead of the reads queued before: the comparison is what the user turns to next.
            ahead.QueueFirst(KeyOf(rank, view), [this, rank, view, announcement](const std::atomic<bool>& stopped) {
                if (!stopped.load() && IsCurrent(announcement)) {
                    build(rank.project, rank.rankId, view, stopped);
                }
            });
        }
    }

    bool IsCurrent(uint64_t announcement)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return announcement == announcements;
    }

    void Forget(const std::vector<Noted>& dropped)
    {
        if (dropped.empty()) {
            return;
        }
        ahead.ForgetIf([&dropped](const Key& key) {
            return std::any_of(dropped.begin(), dropped.end(), [&key](const Noted& gone) {
                return std::get<0>(key) == gone.file && std::get<1>(key) == gone.rankId;
            });
        });
    }

    const Build build;
    ImportRanksOf<Noted> ranks{RANKS_COMPARED, KeptRanks::LAST};
    std::mutex mutex;  // guards the announcements
    uint64_t announcements = 0;
    std::string baselineId;  // of the last announcement
    // Last: it ends the reads, which look at the rest, before the rest goes.
    KeyedReads<Key> ahead;
};

ComparisonReadAhead& ComparisonReadAhead::Instance()
{
    // What the reads fill is made first, so that it outlives them at the end of the process.
    static const bool keptMade = (Registered::Instance().MakeKept(), true);
    static ComparisonReadAhead readAhead(Scheduler::Shared(), &BuildRegisteredComparison);
    // A file read anew: what the reads would keep is stale.
    static const FileResetRegistration reset("comparison read-ahead", [](const ReplacedFile&) { readAhead.StopAll(); });
    static_cast<void>(keptMade);
    return readAhead;
}

ComparisonReadAhead::ComparisonReadAhead(std::shared_ptr<Scheduler> scheduler, Build build)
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
    // A cluster's ranks come one after another: only the last few are read for.
    state->Forget(state->ranks.Note(rank).dropped);
    std::string baselineId;
    uint64_t announcement = 0;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        baselineId = state->baselineId;
        announcement = state->announcements;
    }
    // A rank parsed again while a baseline is set is compared with it again.
    if (!baselineId.empty() && Registered::Instance().IsBaselineId(baselineId)) {
        State::QueueWhenParsed(state, rank, baselineId, announcement);
    }
}

void ComparisonReadAhead::Announce(const ProjectName& openProject, const std::string& baselineFileId)
{
    uint64_t announcement = 0;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        announcement = ++state->announcements;
        state->baselineId = baselineFileId;
    }
    StopAll();
    if (baselineFileId.empty()) {
        return;
    }
    // The last noted first; the open project's ranks are what the user compares: queued last,
    // each ahead of those before it, they are read first.
    std::vector<State::Noted> ranks = state->ranks.Ranks();
    std::reverse(ranks.begin(), ranks.end());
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
    state->ahead.ForgetAll();
}

ComparedViewRegistration::ComparedViewRegistration(ComparedView view, std::string logTag, Build build,
                                                   std::function<void()> makeKept)
    : view_(view)
{
    auto& registered = Registered::Instance();
    std::lock_guard<std::mutex> guard(registered.mutex);
    registered.views[view] = {std::move(logTag), std::move(build), std::move(makeKept)};
}

ComparedViewRegistration::~ComparedViewRegistration()
{
    auto& registered = Registered::Instance();
    std::lock_guard<std::mutex> guard(registered.mutex);
    registered.views.erase(view_);
}

BaselineIdsRegistration::BaselineIdsRegistration(std::function<bool(const std::string& id)> isBaselineId)
{
    auto& registered = Registered::Instance();
    std::lock_guard<std::mutex> guard(registered.mutex);
    registered.isBaselineId = std::move(isBaselineId);
}

BaselineIdsRegistration::~BaselineIdsRegistration()
{
    auto& registered = Registered::Instance();
    std::lock_guard<std::mutex> guard(registered.mutex);
    registered.isBaselineId = nullptr;
}

void BuildRegisteredComparison(const ProjectName& project, const std::string& rankId, ComparedView view,
                               const std::atomic<bool>& stopped)
{
    const std::optional<RegisteredView> registered = Registered::Instance().View(view);
    if (!registered || !registered->build) {
        return;
    }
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
    if (registered->build(project, rankId, stopped)) {
        Server::ServerLog::Info(registered->logTag, " Comparison of rank ", rankId,
                                " with the baseline kept ahead of the first page.");
    }
}

}  // namespace Vorn::Module::ReadAhead

#include "modules/advisor/AdviceReadAhead.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/FileResetRegistry.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "modules/advisor/AffinityApiAdvice.h"
#include "modules/advisor/OperatorFusionAdvice.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Advisor {

struct AdviceReadAhead::State {
    State(std::shared_ptr<ReadAhead::Scheduler> reads, Build builder)
        : build(std::move(builder)), ahead(std::move(reads))
    {
    }

    using Key = std::pair<std::string, AdviceKind>;

    // Queues the rank's read of `kind` unless it has one, or the import has its fill of ranks.
    void Queue(const std::string& rankId, AdviceKind kind, uint64_t generation)
    {
        // Held throughout, so that a rank noted here is not forgotten before its read is queued.
        std::lock_guard<std::mutex> guard(mutex);
        if (ParseStatusManager::Instance().GetImportGeneration() != generation) {
            return;  // a newer import began while the rank's parses ended
        }
        const ReadAhead::ImportRanks::Noted noted = ranks.Note(rankId);
        ahead.ForgetIf([&noted](const Key& key) {
            return std::find(noted.dropped.begin(), noted.dropped.end(), key.first) != noted.dropped.end();
        });
        if (!noted.admitted || ahead.Find({rankId, kind}) != nullptr) {
            return;
        }
        ahead.Queue({rankId, kind}, [build = build, rankId, kind, generation](const std::atomic<bool>& stopped) {
            if (!stopped.load() && ParseStatusManager::Instance().GetImportGeneration() == generation) {
                build(rankId, kind, stopped);
            }
        });
    }

    const Build build;
    std::mutex mutex;
    ReadAhead::ImportRanks ranks{RANKS_PER_IMPORT, ReadAhead::ImportRanks::Kept::FIRST};
    // Last: it ends the reads before the rest goes.
    ReadAhead::KeyedReads<Key> ahead;
};

AdviceReadAhead& AdviceReadAhead::Instance()
{
    static AdviceReadAhead readAhead(ReadAhead::Scheduler::Shared(), &BuildKeptAdvice);
    // A file read anew: what its reads would keep is stale, and the kept advice is cleared.
    static const FileResetRegistration reset("advice read-ahead", [](const ReplacedFile&) { readAhead.StopAll(); });
    return readAhead;
}

AdviceReadAhead::AdviceReadAhead(std::shared_ptr<ReadAhead::Scheduler> scheduler, Build build)
    : state(std::make_shared<State>(std::move(scheduler), std::move(build)))
{
}

AdviceReadAhead::~AdviceReadAhead()
{
    StopAll();
}

void AdviceReadAhead::Announce(const std::string& rankId)
{
    auto& statuses = ParseStatusManager::Instance();
    const uint64_t generation = statuses.GetImportGeneration();
    const std::weak_ptr<State> weak = state;
    // The affinity rows read the trace alone (under the rank id); the fusion rows read the
    // kernel table too (under the file id of the rank's database).
    statuses.WhenParseFinished(rankId, [weak, rankId, generation] {
        if (const auto live = weak.lock()) {
            live->Queue(rankId, AdviceKind::Affinity, generation);
        }
        const std::string fileId = RankResolver::Instance().PathOf(RequestProject::Current(), RankId(rankId)).Text();
        ParseStatusManager::Instance().WhenParseFinished(fileId.empty() ? rankId : fileId, [weak, rankId, generation] {
            if (const auto live = weak.lock()) {
                live->Queue(rankId, AdviceKind::Fusion, generation);
            }
        });
    });
}

void AdviceReadAhead::WaitFor(const std::string& rankId, AdviceKind kind)
{
    // The reads of an earlier import answer no request of this one.
    if (state->ranks.Holds(rankId)) {
        state->ahead.Wait({rankId, kind});
    }
}

void AdviceReadAhead::StopAll()
{
    state->ranks.Clear();
    state->ahead.ForgetAll();
}

namespace {

bool HasTable(Timeline::VirtualTraceDatabase& database, const char* table)
{
    return database.CheckTableExist(table);
}

}  // namespace

void BuildKeptAdvice(const std::string& rankId, AdviceKind kind, const std::atomic<bool>& stopped)
{
    const auto database = Timeline::GetTraceDatabase(RankId(rankId));
    if (database == nullptr || stopped.load()) {
        return;
    }
    ReadAhead::ReadsFrom(database->GetDbPath());
    int32_t code = 0;
    if (kind == AdviceKind::Affinity) {
        if (!HasTable(*database, "PYTORCH_API") && !HasTable(*database, "slice")) {
            return;
        }
        AffinityApiQuery query;
        query.rankId = rankId;
        if (SharedAffinityApiAdvice(query, code) != nullptr) {
            Server::ServerLog::Info("[Advisor] Affinity rows of rank ", rankId, " kept ahead of the first page.");
        }
        return;
    }
    const bool kernels = HasTable(*database, "kernel_detail") || HasTable(*database, "COMPUTE_TASK_INFO");
    if (!kernels || Timeline::RankDevice(RankId(rankId)).empty()) {
        return;
    }
    Protocol::AdvisorQueryParams params;
    params.rankId = rankId;
    params.current = 1;
    params.pageSize = 1;
    Protocol::FusibleOperatorResult result;
    if (QueryFusedOpAdvice(params, result, code)) {
        Server::ServerLog::Info("[Advisor] Fusion rows of rank ", rankId, " kept ahead of the first page.");
    }
}

}  // namespace Vorn::Module::Advisor

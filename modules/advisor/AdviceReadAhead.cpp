#include "modules/advisor/AdviceReadAhead.h"

#include <map>
#include <mutex>
#include <utility>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/FileResetRegistry.h"
#include "framework/ServerLog.h"
#include "modules/advisor/AffinityApiAdvice.h"
#include "modules/advisor/OperatorFusionAdvice.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Advisor {

using Summary::BackgroundRead;

struct AdviceReadAhead::State {
    State(std::shared_ptr<Summary::BackgroundReads> reads, Build builder)
        : scheduler(std::move(reads)), build(std::move(builder))
    {
    }

    using Key = std::pair<std::string, AdviceKind>;

    // Called with `mutex` held: the reads of an earlier import are stopped and forgotten.
    void ForgetOlderImport(uint64_t generation)
    {
        if (generation == importGeneration) {
            return;
        }
        for (auto& [key, read] : reads) {
            read->Stop();
        }
        reads.clear();
        announcedRanks = 0;
        importGeneration = generation;
    }

    // Queues the rank's read of `kind` unless it has one, or the import has its fill of ranks.
    void Queue(const std::string& rankId, AdviceKind kind, uint64_t generation)
    {
        std::shared_ptr<BackgroundRead> read;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (ParseStatusManager::Instance().GetImportGeneration() != generation) {
                return;  // a newer import began while the rank's parses ended
            }
            ForgetOlderImport(generation);
            if (reads.count({rankId, kind}) != 0) {
                return;
            }
            const bool known =
                reads.count({rankId, AdviceKind::Affinity}) + reads.count({rankId, AdviceKind::Fusion}) != 0;
            if (!known && announcedRanks == RANKS_PER_IMPORT) {
                return;
            }
            announcedRanks += known ? 0 : 1;
            read = std::make_shared<BackgroundRead>(
                [build = build, rankId, kind, generation](const std::atomic<bool>& stopped) {
                    if (!stopped.load() && ParseStatusManager::Instance().GetImportGeneration() == generation) {
                        build(rankId, kind, stopped);
                    }
                });
            reads.emplace(Key{rankId, kind}, read);
        }
        scheduler->Queue(read);
    }

    const std::shared_ptr<Summary::BackgroundReads> scheduler;
    const Build build;
    std::mutex mutex;
    uint64_t importGeneration = 0;
    size_t announcedRanks = 0;
    std::map<Key, std::shared_ptr<BackgroundRead>> reads;
};

AdviceReadAhead& AdviceReadAhead::Instance()
{
    static AdviceReadAhead readAhead(Summary::BackgroundReads::Shared(), &BuildKeptAdvice);
    // A file read anew: what its reads would keep is stale, and the kept advice is cleared.
    static const FileResetRegistration reset("advice read-ahead", [](const ReplacedFile&) { readAhead.StopAll(); });
    return readAhead;
}

AdviceReadAhead::AdviceReadAhead(std::shared_ptr<Summary::BackgroundReads> scheduler, Build build)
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
        const std::string fileId = Timeline::DataBaseManager::Instance().ResolveFileId(rankId);
        ParseStatusManager::Instance().WhenParseFinished(fileId.empty() ? rankId : fileId, [weak, rankId, generation] {
            if (const auto live = weak.lock()) {
                live->Queue(rankId, AdviceKind::Fusion, generation);
            }
        });
    });
}

void AdviceReadAhead::WaitFor(const std::string& rankId, AdviceKind kind)
{
    std::shared_ptr<BackgroundRead> read;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        const auto found = state->reads.find({rankId, kind});
        if (found == state->reads.end() ||
            state->importGeneration != ParseStatusManager::Instance().GetImportGeneration()) {
            return;
        }
        read = found->second;
    }
    read->RunOrWait();
}

void AdviceReadAhead::StopAll()
{
    std::map<State::Key, std::shared_ptr<BackgroundRead>> stopped;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        stopped.swap(state->reads);
        state->announcedRanks = 0;
    }
    for (auto& [key, read] : stopped) {
        read->Stop();
    }
}

namespace {

bool HasTable(Timeline::VirtualTraceDatabase& database, const char* table)
{
    return database.CheckTableExist(table);
}

}  // namespace

void BuildKeptAdvice(const std::string& rankId, AdviceKind kind, const std::atomic<bool>& stopped)
{
    const auto database = Timeline::GetTraceDatabase(rankId);
    if (database == nullptr || stopped.load()) {
        return;
    }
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
    if (!kernels || Timeline::DataBaseManager::Instance().GetDeviceIdByRankId(rankId, true).empty()) {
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

#include "modules/timeline/kernel/KernelE2EService.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/kernel/DbKernelE2ERepo.h"
#include "modules/timeline/kernel/KernelE2EChainBuilder.h"
#include "modules/timeline/kernel/TextKernelE2ERepo.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

constexpr std::array<std::string_view, 7> SORT_FIELDS = {"prepareTime",   "pythonApiTime", "enqueueTime",
                                                         "queueTime",     "pipeline2Time", "launchTime",
                                                         "endToEndTime"};

std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool AddOverflows(uint64_t a, uint64_t b, uint64_t& sum)
{
    sum = a + b;
    return sum < a;
}

std::vector<KernelE2EChain> FilterByPathType(const std::vector<KernelE2EChain>& chains, const std::string& pathType)
{
    if (pathType.empty() || pathType == KernelE2EPathType::ALL) {
        return chains;
    }
    std::vector<KernelE2EChain> selected;
    for (const auto& chain : chains) {
        if (chain.pathType == pathType) {
            selected.push_back(chain);
        }
    }
    return selected;
}

void SortChains(std::vector<KernelE2EChain>& chains, const std::string& sortField, const std::string& sortOrder)
{
    const std::string field = KernelE2EService::NormalizeSortField(sortField);
    const bool ascending = sortOrder == "asc";
    const KernelE2EChainClassifier classifier;
    // Metrics are stored in each chain on first use, so the comparisons evaluate each chain once.
    for (auto& chain : chains) {
        classifier.GetChainMetrics(chain);
    }
    std::stable_sort(chains.begin(), chains.end(), [&field, ascending](const auto& a, const auto& b) {
        const auto left = KernelE2EService::GetStageTime(*a.metrics, field);
        const auto right = KernelE2EService::GetStageTime(*b.metrics, field);
        if (!left) {
            return false;
        }
        if (!right) {
            return true;
        }
        return ascending ? *left < *right : *left > *right;
    });
}

bool NameMatches(KernelE2EChain& chain, const KernelE2EChainClassifier& classifier, const std::string& loweredName)
{
    return LowerAscii(classifier.GetChainMetrics(chain).opName).find(loweredName) != std::string::npos;
}

std::vector<KernelE2EChain> FilterByOperatorName(std::vector<KernelE2EChain> rows, const std::string& opName)
{
    if (opName.empty()) {
        return rows;
    }
    const std::string lowered = LowerAscii(opName);
    const KernelE2EChainClassifier classifier;
    std::vector<KernelE2EChain> kept;
    for (auto& row : rows) {
        // Evaluated over all members first, so a row cut to its matching members keeps them.
        classifier.GetChainMetrics(row);
        if (NameMatches(row, classifier, lowered)) {
            kept.push_back(std::move(row));
            continue;
        }
        std::vector<KernelE2EChain> matching;
        for (auto& child : row.children) {
            if (NameMatches(child, classifier, lowered)) {
                matching.push_back(std::move(child));
            }
        }
        if (!matching.empty()) {
            row.children = std::move(matching);
            kept.push_back(std::move(row));
        }
    }
    return kept;
}

KernelE2EHighlightSlice SliceOf(std::string_view role, const KernelE2EStageEvent& event, uint64_t minTimestamp)
{
    KernelE2EHighlightSlice slice;
    slice.role = role;
    slice.name = event.name;
    slice.startTime = event.startNs >= minTimestamp ? event.startNs - minTimestamp : 0;
    slice.duration = event.endNs > event.startNs ? event.endNs - event.startNs : 0;
    slice.pid = event.pid;
    slice.tid = event.tid;
    slice.id = event.id == 0 ? std::string() : std::to_string(event.id);
    return slice;
}

KernelE2EHighlightSlice MissingMarker(std::string_view role, std::string_view reason)
{
    KernelE2EHighlightSlice slice;
    slice.role = role;
    slice.name = role;
    slice.missingReason = reason;
    return slice;
}

}  // namespace

KernelE2EService::KernelE2EService(std::shared_ptr<VirtualTraceDatabase> database, std::string fileId)
    : database(std::move(database)), fileId(std::move(fileId))
{
}

bool KernelE2EService::QueryKernelE2ETime(const Protocol::KernelE2ETimeParams& params,
                                          Protocol::KernelE2ETimeResponse& body)
{
    if (!database || fileId.empty()) {
        return false;
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    KernelE2EQueryWindow window;
    window.rankId = params.rankId;
    if (AddOverflows(static_cast<uint64_t>(params.startTime), minTimestamp, window.startNs) ||
        AddOverflows(static_cast<uint64_t>(params.endTime), minTimestamp, window.endNs)) {
        ServerLog::Error("KernelE2E: time conversion overflow.");
        return false;
    }
    // Data types are recorded per path; the file id reaches its path through its alias.
    switch (DataBaseManager::Instance().GetDataTypeByAlias(fileId)) {
        case DataType::DB:
            return QueryFromDb(window, params, body);
        case DataType::TEXT:
            return QueryFromText(window, params, body);
        default:
            return false;
    }
}

bool KernelE2EService::QueryFromDb(const KernelE2EQueryWindow& window, const Protocol::KernelE2ETimeParams& params,
                                   Protocol::KernelE2ETimeResponse& body)
{
    // The repository finds the rank's database by the window's rank id itself.
    const auto chains = ChainsFor(window, std::make_unique<DbKernelE2ERepo>());
    return AnswerFrom(*chains, params, body);
}

bool KernelE2EService::QueryFromText(const KernelE2EQueryWindow& window, const Protocol::KernelE2ETimeParams& params,
                                     Protocol::KernelE2ETimeResponse& body)
{
    const auto chains = ChainsFor(window, std::make_unique<TextKernelE2ERepo>(database, fileId));
    return AnswerFrom(*chains, params, body);
}

SharedKernelE2EChains KernelE2EService::ChainsFor(const KernelE2EQueryWindow& window,
                                                  std::unique_ptr<KernelE2ERepoInterface> repository)
{
    const KernelE2ECacheKey key{fileId, window.rankId, window.startNs, window.endNs};
    KernelE2ECacheEntry entry;
    if (KernelE2ECache::Lookup(key, entry)) {
        return entry.chains;
    }
    KernelE2ECache::ClearIfKeyChanged(key);
    KernelE2EChainBuilder builder(std::move(repository));
    entry.key = key;
    entry.chains = std::make_shared<const std::vector<KernelE2EChain>>(builder.BuildChains(window));
    // Chains built while a read failed answer this request only: the next one reads again.
    if (!builder.RepositoryFailed()) {
        KernelE2ECache::Update(entry);
    }
    return entry.chains;
}

bool KernelE2EService::AnswerFrom(const std::vector<KernelE2EChain>& chains,
                                  const Protocol::KernelE2ETimeParams& params, Protocol::KernelE2ETimeResponse& body)
{
    std::vector<KernelE2EChain> selected = SelectChains(chains, params);
    body.records.clear();
    const uint64_t selectedCount = selected.size();
    std::vector<KernelE2EChain> page = PageChains(selected, static_cast<uint64_t>(params.current),
                                                  static_cast<uint64_t>(params.pageSize));
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    const KernelE2EChainClassifier classifier;
    for (auto& chain : page) {
        body.records.push_back(BuildTimeRecord(chain, classifier, minTimestamp));
    }
    Summarise(selected, classifier, body);
    body.totalCount = selectedCount;
    return true;
}

std::vector<KernelE2EChain> KernelE2EService::SelectChains(const std::vector<KernelE2EChain>& chains,
                                                           const Protocol::KernelE2ETimeParams& params)
{
    std::vector<KernelE2EChain> selected = FilterByPathType(chains, params.pathType);
    SortChains(selected, params.sortField, params.sortOrder);
    return FilterByOperatorName(KernelE2EChainBuilder::GroupChains(selected), params.opName);
}

std::string KernelE2EService::NormalizeSortField(const std::string& field)
{
    const bool known = std::find(SORT_FIELDS.begin(), SORT_FIELDS.end(), field) != SORT_FIELDS.end();
    return known ? field : std::string("endToEndTime");
}

std::optional<uint64_t> KernelE2EService::GetStageTime(const KernelE2EChainMetrics& metrics, const std::string& field)
{
    if (field == "prepareTime") {
        return metrics.prepareTime;
    }
    if (field == "pythonApiTime") {
        return metrics.pythonApiTime;
    }
    if (field == "enqueueTime") {
        return metrics.enqueueTime;
    }
    if (field == "queueTime") {
        return metrics.queueTime;
    }
    if (field == "pipeline2Time") {
        return metrics.pipeline2Time;
    }
    if (field == "launchTime") {
        return metrics.launchTime;
    }
    return metrics.endToEndTime;
}

std::vector<KernelE2EChain> KernelE2EService::PageChains(const std::vector<KernelE2EChain>& chains, uint64_t current,
                                                         uint64_t pageSize)
{
    const uint64_t count = chains.size();
    if (current == 0 || pageSize == 0 || count / pageSize < current - 1) {
        return {};
    }
    const uint64_t offset = (current - 1) * pageSize;
    if (offset >= count) {
        return {};
    }
    const uint64_t end = std::min(count, offset + pageSize);
    return {chains.begin() + static_cast<std::ptrdiff_t>(offset), chains.begin() + static_cast<std::ptrdiff_t>(end)};
}

KernelE2ETimeRecord KernelE2EService::BuildTimeRecord(KernelE2EChain& chain, const KernelE2EChainClassifier& classifier,
                                                      uint64_t minTimestamp)
{
    const KernelE2EChainMetrics metrics = classifier.GetChainMetrics(chain);
    KernelE2ETimeRecord record;
    record.id = metrics.id;
    record.opName = metrics.opName;
    record.pathType = metrics.pathType;
    record.isParent = metrics.isParent;
    record.prepareTime = metrics.prepareTime;
    record.pythonApiTime = metrics.pythonApiTime;
    record.enqueueTime = metrics.enqueueTime;
    record.queueTime = metrics.queueTime;
    record.pipeline2Time = metrics.pipeline2Time;
    record.launchTime = metrics.launchTime;
    record.endToEndTime = metrics.endToEndTime;
    record.status = metrics.status;
    record.diagnostic = metrics.diagnostic;
    record.highlightSlices = ExpandStages(chain, metrics, minTimestamp);
    for (auto& child : chain.children) {
        record.children.push_back(BuildTimeRecord(child, classifier, minTimestamp));
    }
    return record;
}

std::vector<KernelE2EHighlightSlice> KernelE2EService::ExpandStages(const KernelE2EChain& chain,
                                                                    const KernelE2EChainMetrics& metrics,
                                                                    uint64_t minTimestamp)
{
    std::vector<KernelE2EHighlightSlice> slices;
    const auto add = [&slices, minTimestamp](std::string_view role, const std::optional<KernelE2EStageEvent>& event) {
        if (event) {
            slices.push_back(SliceOf(role, *event, minTimestamp));
        }
    };
    add(KernelE2EStage::PYTHON_CALL, chain.pythonCall);
    const bool isGroup = chain.isParent;
    if (!isGroup || chain.vraxApi) {
        add(KernelE2EStage::PYTHON_OP, chain.pythonOp);
        add(KernelE2EStage::ENQUEUE, chain.enqueue);
        add(KernelE2EStage::DEQUEUE, chain.dequeue);
        add(KernelE2EStage::VRAX_API, chain.vraxApi);
    }
    if (isGroup) {
        return slices;
    }
    add(KernelE2EStage::LAUNCH, chain.launch);
    add(KernelE2ERole::HARDWARE_TASK, chain.hardwareTask);
    if (!chain.pythonCall) {
        slices.push_back(MissingMarker(KernelE2EStage::PYTHON_CALL, "missing parent python call"));
    }
    if (!chain.enqueue) {
        slices.push_back(MissingMarker(KernelE2EStage::ENQUEUE, "missing enqueue"));
    }
    if (!chain.dequeue) {
        slices.push_back(MissingMarker(KernelE2EStage::DEQUEUE, "missing dequeue"));
    }
    if (!chain.launch && metrics.status == KernelE2EStatus::FALLBACK) {
        slices.push_back(MissingMarker(KernelE2EStage::LAUNCH, KernelE2EDiagnostic::LAUNCH_FALLBACK));
    } else if (!chain.launch && metrics.status == KernelE2EStatus::INCOMPLETE) {
        slices.push_back(MissingMarker(KernelE2EStage::LAUNCH, "missing launch"));
    }
    return slices;
}

void KernelE2EService::Summarise(std::vector<KernelE2EChain>& chains, const KernelE2EChainClassifier& classifier,
                                 Protocol::KernelE2ETimeResponse& body)
{
    body.totalCount = chains.size();
    body.normalCount = 0;
    body.fallbackCount = 0;
    body.incompleteCount = 0;
    for (auto& chain : chains) {
        const std::string& status = classifier.GetChainMetrics(chain).status;
        body.normalCount += status == KernelE2EStatus::NORMAL ? 1 : 0;
        body.fallbackCount += status == KernelE2EStatus::FALLBACK ? 1 : 0;
        body.incompleteCount += status == KernelE2EStatus::INCOMPLETE ? 1 : 0;
    }
    body.launchMatchRate =
        chains.empty() ? 0.0 : static_cast<double>(body.normalCount) / static_cast<double>(body.totalCount);
}

}  // namespace Vorn::Module::Timeline

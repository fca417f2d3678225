/*
 * Turns a request for the kernel end-to-end table into absolute times, picks a repository for the
 * file's data type and reads one page from the window's chains. Both data types meet in ChainsFor,
 * which takes the window from KernelE2ECache or builds and evaluates its chains, and then in
 * AnswerFrom, which selects, counts and pages rows by position. The window's chains are shared and
 * stay unchanged; a row of the page is a separate chain that may be trimmed. The trace's minimum
 * timestamp is added to the window on the way in and subtracted from slice times on the way out.
 */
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
#include "common/WorkerThreads.h"
#include "modules/timeline/kernel/TextKernelE2ERepo.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Each name but the last has its own branch in GetStageTime, so a name added here without a branch
// there would read the end-to-end duration.
constexpr std::array<std::string_view, 7> SORT_FIELDS = {"prepareTime",   "pythonApiTime", "enqueueTime",
                                                         "queueTime",     "pipeline2Time", "launchTime",
                                                         "endToEndTime"};

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Unsigned addition wraps, so a wrapped sum is smaller than either operand: 2^64 - 1 plus 2 gives
// 1. `sum` is written in that case too and must not be used.
bool AddOverflows(uint64_t a, uint64_t b, uint64_t& sum)
{
    sum = a + b;
    return sum < a;
}

// `text` holds `loweredName`, ASCII letters compared without case.
bool ContainsIgnoringCase(std::string_view text, std::string_view loweredName)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // std::search hands the predicate the character of `text` first, so only that side is folded
    // and an upper-case letter in `loweredName` would match nothing. The empty name is tested
    // apart because searching an empty `text` returns its end, which would read as no match.
    return std::search(text.begin(), text.end(), loweredName.begin(), loweredName.end(),
                       [&lower](char a, char b) { return lower(a) == b; }) != text.end() ||
           loweredName.empty();
}

// A top-level row of a view kept by the operator-name filter; `members` lists the matching
// members of a row kept for them alone, and is empty for a row kept whole.
struct KeptRow {
    uint32_t row = 0;
    std::vector<uint32_t> members;
};

// A row whose own name matches is kept whole and its members are not looked at. Otherwise its
// direct members decide: for a group "Block" with members "MatMul", "Add" and "MatMulV2", the name
// "matmul" keeps the row with members {0, 2}. The view's order is preserved.
std::vector<KeptRow> KeepByOperatorName(const KernelE2EView& view, const std::vector<KernelE2EChain>& chains,
                                        const std::string& loweredName)
{
    std::vector<KeptRow> kept;
    for (size_t i = 0; i < view.rows.size(); ++i) {
        const KernelE2ERowPlan& row = view.rows[i];
        KeptRow keptRow{static_cast<uint32_t>(i), {}};
        if (ContainsIgnoringCase(view.MetricsOf(row, chains).opName, loweredName)) {
            kept.push_back(std::move(keptRow));
            continue;
        }
        for (size_t m = 0; m < row.members.size(); ++m) {
            if (ContainsIgnoringCase(view.MetricsOf(row.members[m], chains).opName, loweredName)) {
                keptRow.members.push_back(static_cast<uint32_t>(m));
            }
        }
        if (!keptRow.members.empty()) {
            kept.push_back(std::move(keptRow));
        }
    }
    return kept;
}

// Moves the listed children out of `row`, so each index must be valid and listed once.
// KeepByOperatorName yields them in ascending order, which keeps the members sorted as before.
void KeepMembers(KernelE2EChain& row, const std::vector<uint32_t>& members)
{
    std::vector<KernelE2EChain> matching;
    matching.reserve(members.size());
    for (const uint32_t member : members) {
        matching.push_back(std::move(row.children[member]));
    }
    row.children = std::move(matching);
}

void SetCounts(Protocol::KernelE2ETimeResponse& body, uint64_t total, const KernelE2EStatusCounts& counts)
{
    body.totalCount = total;
    body.normalCount = counts.normal;
    body.fallbackCount = counts.fallback;
    body.incompleteCount = counts.incomplete;
    body.launchMatchRate = total == 0 ? 0.0 : static_cast<double>(counts.normal) / static_cast<double>(total);
}

// Makes times relative again: with a minimum of 1000, an event from 1050 to 1080 gives start 50
// and duration 30. The subtractions are unsigned, so an event before the minimum starts at 0, and
// one whose end is not after its start lasts 0, instead of wrapping to huge values.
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

// Each false return comes before `body` is touched, because AnswerFrom, which fills it, always
// returns true.
bool KernelE2EService::QueryKernelE2ETime(const Protocol::KernelE2ETimeParams& params,
                                          Protocol::KernelE2ETimeResponse& body)
{
    if (!database || fileId.empty()) {
        return false;
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    KernelE2EQueryWindow window;
    window.rankId = params.rankId;
    // Both ends shift by the same base. A wrapped end would select a quite different span, so the
    // request is refused instead.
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
    const auto views = ChainsFor(window, std::make_unique<DbKernelE2ERepo>());
    return AnswerFrom(*views, params, body);
}

bool KernelE2EService::QueryFromText(const KernelE2EQueryWindow& window, const Protocol::KernelE2ETimeParams& params,
                                     Protocol::KernelE2ETimeResponse& body)
{
    const auto views = ChainsFor(window, std::make_unique<TextKernelE2ERepo>(database, fileId));
    return AnswerFrom(*views, params, body);
}

std::shared_ptr<KernelE2EWindowViews> KernelE2EService::ChainsFor(const KernelE2EQueryWindow& window,
                                                                  std::unique_ptr<KernelE2ERepoInterface> repository)
{
    // The path goes into the key to keep apart windows that agree in file id, rank and times but
    // are read from different database files.
    const std::string file = database ? database->GetDbPath() : FileOfRank(RankId(window.rankId)).Text();
    const KernelE2ECacheKey key{fileId, window.rankId, window.startNs, window.endNs, file};
    KernelE2ECacheEntry entry;
    if (KernelE2ECache::Lookup(key, entry)) {
        // An entry may hold chains without views. They are wrapped for this request, and the
        // wrapper is not written back to the cache here.
        return entry.views ? entry.views : std::make_shared<KernelE2EWindowViews>(entry.chains);
    }
    KernelE2ECache::ClearIfKeyChanged(key);
    KernelE2EChainBuilder builder(std::move(repository));
    std::vector<KernelE2EChain> chains = builder.BuildChains(window);
    // Evaluated once here: every order and page of the window reads the stored metrics.
    // Each chain's evaluation writes that chain only, so parts are evaluated at once.
    ForEachPart(chains.size(), [&chains](size_t, size_t first, size_t last) {
        // One classifier per part. The vector must keep its size meanwhile, and all parts must be
        // done before the chains are moved into the views below.
        const KernelE2EChainClassifier classifier;
        for (size_t i = first; i < last; ++i) {
            classifier.GetChainMetrics(chains[i]);
        }
    });
    entry.key = key;
    entry.views =
        std::make_shared<KernelE2EWindowViews>(std::make_shared<const std::vector<KernelE2EChain>>(std::move(chains)));
    // Taken back from the views because `chains` was moved into them; the views address chains by
    // position, so both fields must refer to the same vector.
    entry.chains = entry.views->SharedChains();
    entry.events = builder.Events();
    // Chains built while a read failed answer this request only: the next one reads again.
    if (!builder.RepositoryFailed()) {
        KernelE2ECache::Update(entry);
    }
    return entry.views;
}

// Without an operator name the view's rows and stored counts are used directly; with one, `kept`
// becomes the list that is paged and the counts are built anew. Counting does not depend on the
// page, so a page outside the rows still returns true, with empty records and full counts.
bool KernelE2EService::AnswerFrom(KernelE2EWindowViews& views, const Protocol::KernelE2ETimeParams& params,
                                  Protocol::KernelE2ETimeResponse& body)
{
    const auto view = views.ViewFor(params.pathType, params.sortField, params.sortOrder);
    const std::vector<KernelE2EChain>& chains = views.Chains();
    const bool byName = !params.opName.empty();
    std::vector<KeptRow> kept;
    uint64_t count = view->rows.size();
    KernelE2EStatusCounts counts = view->counts;
    if (byName) {
        kept = KeepByOperatorName(*view, chains, LowerAscii(params.opName));
        count = kept.size();
        counts = {};
        for (const KeptRow& row : kept) {
            // A row kept for some members keeps the status of all of them.
            counts.Add(view->MetricsOf(view->rows[row.row], chains).status);
        }
    }
    body.records.clear();
    const auto [first, last] =
        PageBounds(count, static_cast<uint64_t>(params.current), static_cast<uint64_t>(params.pageSize));
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    const KernelE2EChainClassifier classifier;
    for (uint64_t position = first; position < last; ++position) {
        // When rows 4 and 9 of the view were kept, position 1 means view row 9; without a name,
        // position and view row are the same.
        const uint32_t rowIndex = byName ? kept[position].row : static_cast<uint32_t>(position);
        KernelE2EChain row = KernelE2EChainBuilder::MakeRow(view->rows[rowIndex], chains, &view->groupMetrics);
        if (byName && !kept[position].members.empty()) {
            KeepMembers(row, kept[position].members);
        }
        body.records.push_back(BuildTimeRecord(row, classifier, minTimestamp));
    }
    SetCounts(body, count, counts);
    return true;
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

// Pages count from 1. For 25 rows in pages of 10, page 3 gives {20, 25}, while page 4 stops at the
// first test because 25 / 10 = 2 is below 3.
std::pair<uint64_t, uint64_t> KernelE2EService::PageBounds(uint64_t count, uint64_t current, uint64_t pageSize)
{
    // Divided first, so a page far past the end cannot wrap the offset.
    if (current == 0 || pageSize == 0 || count / pageSize < current - 1) {
        return {0, 0};
    }
    const uint64_t offset = (current - 1) * pageSize;
    // Needed when the rows end exactly at a page border: for 20 rows, page 3 of 10 passes the
    // division test, as 2 is not below 2, yet no row lies at offset 20.
    if (offset >= count) {
        return {0, 0};
    }
    return {offset, std::min(count, offset + pageSize)};
}

// Recurses through the children, so a group's record carries full records of its members, each
// with its own slices. Evaluating a chain can write to it, hence the non-const reference.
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

// Slices of present events come first, then markers for absent stages. A group gets its Python
// call and, if it has a vraxApi event, also the operator, enqueue, dequeue and API slices; launch,
// hardware task and markers are left to its members.
std::vector<KernelE2EHighlightSlice> KernelE2EService::ExpandStages(const KernelE2EChain& chain,
                                                                    const KernelE2EChainMetrics& metrics,
                                                                    uint64_t minTimestamp)
{
    std::vector<KernelE2EHighlightSlice> slices;
    const auto add = [&slices, minTimestamp](std::string_view role, const KernelE2EEventRef& event) {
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
    // The status picks the reason shown for an absent launch; with a status other than these two,
    // no marker is added.
    if (!chain.launch && metrics.status == KernelE2EStatus::FALLBACK) {
        slices.push_back(MissingMarker(KernelE2EStage::LAUNCH, KernelE2EDiagnostic::LAUNCH_FALLBACK));
    } else if (!chain.launch && metrics.status == KernelE2EStatus::INCOMPLETE) {
        slices.push_back(MissingMarker(KernelE2EStage::LAUNCH, "missing launch"));
    }
    return slices;
}

}  // namespace Vorn::Module::Timeline

/*
 * Answers operator memory requests, either straight from the rank's database or, in compare mode,
 * by pairing the rows of two databases. A compare request first gets a key describing both sides,
 * then the ids of one page of pairs, and reads full rows only for those ids. The ids come from the
 * cheapest source that can give them: a kept whole order, the first pairs of a kept comparison, or
 * a build from columns or key rows. Lookups use the rank database's generation together with the
 * key, so the key must hold whatever else changes the result.
 */
#include "modules/memory/QueryMemoryOperatorHandler.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/NumberUtil.h"
#include "common/TraceTimeManager.h"
#include "database/ComparisonReadAhead.h"
#include "modules/memory/OperatorMemoryService.h"
#include "modules/memory/OperatorPairing.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

using Protocol::MemoryOperator;
using Protocol::MemoryOperatorComparison;

constexpr int32_t OPERATOR_QUERY_ERROR = 3106;
// One code for each side, so that a failed compare request tells which of the two could not be
// read.
constexpr CompareCodes OPERATOR_CODES{3107, 3108};
constexpr double NO_WINDOW = -1.0;

// The pairs of the first compare page are read ahead once a baseline is set.
const ReadAhead::ComparedViewRegistration OPERATORS_READ_AHEAD(ReadAhead::ComparedView::MemoryOperators, "[Memory]",
                                                               &QueryMemoryOperatorHandler::PrepareComparison,
                                                               [] { QueryMemoryOperatorHandler::KeptPairings(); });

// The differences worked out behind the first compare page, the latest comparison's alone: one
// queued stops the one before.
constexpr int LATEST_COMPARISON = 0;
ReadAhead::KeyedReads<int>& DifferenceReads()
{
    // Made at the first call, so it does not depend on the order in which objects at namespace
    // scope are initialised.
    static ReadAhead::KeyedReads<int> reads(ReadAhead::Scheduler::Shared());
    return reads;
}

// The pair of two rows, which it takes over.
MemoryOperatorComparison Pair(MemoryOperator&& compare, MemoryOperator&& baseline)
{
    // The difference has to be worked out before the return line, which moves both rows away and
    // leaves their texts unspecified.
    MemoryOperator diff = QueryMemoryOperatorHandler::ComputeOperatorDiff(compare, baseline);
    return {std::move(compare), std::move(baseline), std::move(diff)};
}

// The rows of `ids` (the placeholder side's skipped) of one side, by id.
std::vector<int64_t> SideIds(const std::vector<QueryMemoryOperatorHandler::PairIds>& page, CompareSide which)
{
    std::vector<int64_t> ids;
    for (const auto& pair : page) {
        const int64_t id = which == CompareSide::COMPARE ? pair.compare : pair.baseline;
        // Leaving out the empty sides keeps the list in page order: pairs (5, 9), (6, -), (-, 4)
        // give 5, 6 for the compare side and 9, 4 for the baseline. ReadPairs skips by the same
        // rule when it hands the rows back out.
        if (id != QueryMemoryOperatorHandler::PairIds::NO_ROW) {
            ids.push_back(id);
        }
    }
    return ids;
}

using KeyRow = VirtualMemoryDataBase::OperatorKeyRow;

// Key rows kept as they were read, their texts one after another, to be given on later in the
// same order.
class KeptKeyRows {
public:
    // Copies the row's texts to the end of one shared string and remembers where they start. An
    // offset is kept rather than a view, because the string may move in memory as it grows.
    void Keep(const KeyRow& row)
    {
        // The start offset is taken before the texts are appended. With 100 characters held, a row
        // with "Add", "1.5", "2.5" and an empty order text gets offset 100 and lengths 3, 3, 3, 0,
        // and the row after it starts at 109.
        rows.push_back({row.id, row.size, row.orderNumber, texts.size(),
                        {Length(row.name), Length(row.allocationTime), Length(row.releaseTime),
                         Length(row.orderText)}});
        texts.append(row.name).append(row.allocationTime).append(row.releaseTime).append(row.orderText);
    }

    // Gives the rows on in the order they were kept. The views handed to `visit` point into
    // `texts`, so no row may be kept during the walk.
    void Visit(const std::function<void(const KeyRow&)>& visit) const
    {
        // A single key is refilled for each row; a visitor that needs a row after its call has to
        // copy it.
        KeyRow key;
        const std::string_view all(texts);
        for (const Kept& row : rows) {
            size_t at = row.texts;
            // Cuts the next text and moves `at` behind it, so the four calls below must follow the
            // order in which Keep appends the texts.
            const auto next = [&all, &at](uint32_t length) {
                const std::string_view text = all.substr(at, length);
                at += length;
                return text;
            };
            key.id = row.id;
            key.size = row.size;
            key.orderNumber = row.orderNumber;
            key.name = next(row.lengths[0]);
            key.allocationTime = next(row.lengths[1]);
            key.releaseTime = next(row.lengths[2]);
            key.orderText = next(row.lengths[3]);
            visit(key);
        }
    }

private:
    struct Kept {
        int64_t id;
        double size;
        double orderNumber;
        // Offset of the row's first text in the shared string.
        size_t texts;
        // Lengths of the name, allocation time, release time and order text, in that order.
        uint32_t lengths[4];
    };
    // Lengths are held in 32 bits to keep the rows small, which requires each text to be shorter
    // than 4 GiB.
    static uint32_t Length(std::string_view text) { return static_cast<uint32_t>(text.size()); }
    std::vector<Kept> rows;
    std::string texts;
};

}  // namespace

QueryMemoryOperatorHandler::QueryMemoryOperatorHandler() : MemoryRequestHandler(CMD_MEMORY_VIEW_OPERATOR) {}

// Checks the parameters and opens the rank's database before the two modes part. In compare mode
// the page of ids is settled first and the rows are read last, so that filtering and sorting never
// need full rows.
bool QueryMemoryOperatorHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A request of another type makes this cast throw std::bad_cast.
    auto& typed = dynamic_cast<Protocol::MemoryOperatorRequest&>(*request);
    Protocol::MemoryOperatorParams& params = typed.params;
    auto response = std::make_unique<Protocol::MemoryOperatorComparisonResponse>();
    // The base fields and the mode are filled before the first check, so that a failure response
    // carries them too.
    SetBaseResponse(typed, *response);
    response->isCompare = params.isCompare;
    std::string error;
    if (!params.CheckMemoryOperatorParams(error, TraceTimeManager::Instance().GetMinTimestamp())) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    const MemoryDatabaseHandle database = OpenRankDevice(RankId(params.rankId), params.deviceId);
    if (database == nullptr) {
        return SendFailure(std::move(response));
    }
    if (!params.isCompare) {
        return QueryOperators(params, *database, *response) ? SendSuccess(std::move(response))
                                                            : SendFailure(std::move(response));
    }
    // The pairs read ahead of the first page, if they are being read, rather than read twice.
    ReadAhead::ComparisonReadAhead::Instance().WaitFor(ProjectName(typed.projectName), params.rankId,
                                                     ReadAhead::ComparedView::MemoryOperators);
    // Worked out by the same function that PrepareComparison uses, so that pairs read ahead are
    // found under the same key.
    const std::string sides = CompareSidesKey(params, *database);
    if (sides.empty()) {
        return SendFailure(std::move(response));
    }
    // An empty optional is no failure here: it sends the request on to the whole order. Whichever
    // way is taken sets the total.
    std::optional<std::vector<PairIds>> page = PageBeforeTheWholeOrder(params, *database, sides, response->totalNum);
    if (!page) {
        // The builder captures locals by reference and so has to run within this call, unlike the
        // sorts queued behind an answer.
        const auto shown = keptComparisons.GetOrBuild(database->RowsGeneration(), CompareKey(params, sides), true,
                                                      [&]() { return BuildShownPairs(params, *database, sides); });
        if (shown == nullptr) {
            return SendFailure(std::move(response));
        }
        page = PageOfShownPairs(params, *shown, response->totalNum);
    }
    if (!ReadPairs(params, *database, *page, response->operatorDetail)) {
        return SendFailure(std::move(response));
    }
    return SendSuccess(std::move(response));
}

KeptResults<OperatorComparison>& QueryMemoryOperatorHandler::KeptPairings()
{
    // Shared by all handlers rather than held by one, since PrepareComparison works with a handler
    // of its own that is gone when it returns; pairs kept in that handler would be lost with it.
    static KeptResults<OperatorComparison> kept{KEPT_PAIRINGS,
                                                [](const OperatorComparison& pairs) { return pairs.Bytes(); }};
    return kept;
}

bool QueryMemoryOperatorHandler::PrepareComparison(const ProjectName& project, const std::string& rankId,
                                                   const std::atomic<bool>& stopped)
{
    // Filters and order stay at their defaults. They are no part of the sides' key, so the pairs
    // kept here serve requests with any filter or order.
    Protocol::MemoryOperatorParams params;
    params.rankId = rankId;
    params.isCompare = true;
    QueryMemoryOperatorHandler handler;
    const MemoryDatabaseHandle database = OpenRankDevice(project, RankId(params.rankId), params.deviceId);
    // `stopped` is looked at between the steps only; once KeptComparison has begun, it runs to its
    // end.
    if (database == nullptr || stopped.load()) {
        return false;
    }
    const std::string sides = handler.CompareSidesKey(params, *database);
    if (sides.empty() || stopped.load()) {
        return false;
    }
    const auto comparison = handler.KeptComparison(params, *database, sides);
    if (comparison == nullptr) {
        return false;
    }
    // The other columns' differences behind the first page, which waits for this read and
    // needs only the sizes': a new order then sorts what is made.
    DifferenceReads().Queue(LATEST_COMPARISON, [kept = std::weak_ptr(comparison)](const std::atomic<bool>& stop) {
        if (const auto made = kept.lock()) {
            made->MakeEveryDifference(stop);
        }
    });
    return true;
}

std::optional<QueryMemoryOperatorHandler::ShownPairs> QueryMemoryOperatorHandler::BuildShownPairs(
    const Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database, const std::string& sidesKey)
{
    const auto comparison = KeptComparison(params, database, sidesKey);
    if (comparison == nullptr) {
        return std::nullopt;
    }
    // No order comes back where the request reads a column that the kept columns cannot give
    // exactly; the key rows then settle it.
    if (auto order = comparison->ShownPairs(params)) {
        // The order is a list of pair numbers that mean something only within this comparison.
        // Holding the comparison beside it keeps the numbers usable after KeptPairings has let it
        // go.
        return ShownPairs{comparison, std::move(*order), {}};
    }
    auto ids = BuildPairIdsFromKeyRows(params, database);
    if (!ids) {
        return std::nullopt;
    }
    // The null comparison is the mark by which PageOfShownPairs knows that `ids` is filled and
    // `order` is not.
    return ShownPairs{nullptr, {}, std::move(*ids)};
}

std::optional<std::vector<QueryMemoryOperatorHandler::PairIds>> QueryMemoryOperatorHandler::PageBeforeTheWholeOrder(
    const Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database, const std::string& sidesKey,
    int64_t& total)
{
    // Read once, so that the lookups below and the sort queued behind them agree on one
    // generation.
    const uint64_t generation = database.RowsGeneration();
    const std::string key = CompareKey(params, sidesKey);
    // With the whole order kept, a page is just a slice of it, which the caller cuts.
    if (keptComparisons.Find(generation, key) != nullptr) {
        return std::nullopt;
    }
    // Only a comparison kept already (read ahead once the baseline was set): one still to be
    // read is read by the whole road, once.
    const auto comparison = KeptPairings().Find(generation, sidesKey);
    if (comparison == nullptr) {
        return std::nullopt;
    }
    const auto [first, size] = PageBoundsOf(params.pageSize, params.currentPage);
    // Pairs are needed from the very first up to the page's end: a page starting at 20 with 10
    // rows wants 30.
    const size_t wanted = static_cast<size_t>(first + size);
    // The page's end is part of the key, its start is not. Rows 20 to 30 and rows 15 to 30 share
    // one entry, as both are cut from the same first 30 pairs.
    const std::string firstKey = key + KeptResults<FirstShownPairs>::KEY_SEPARATOR + std::to_string(wanted);
    std::shared_ptr<const FirstShownPairs> kept = keptFirstPairs.Find(generation, firstKey);
    if (kept == nullptr) {
        auto shown = comparison->FirstShownPairs(params, wanted);
        if (!shown) {
            return std::nullopt;
        }
        // Equal counts mean that the list holds every shown pair, so it is the whole order and is
        // kept as such. Twelve shown pairs with 30 wanted end up here as well.
        if (shown->pairs.size() == shown->total) {
            // The keys did not settle the page: the whole order is made, kept as the whole road keeps it.
            ShownPairs whole{comparison, std::move(shown->pairs), {}};
            const auto wholeKept = keptComparisons.GetOrBuild(generation, key, true,
                                                              [&whole]() { return std::optional(std::move(whole)); });
            // Cut from the kept result, because `whole` may have been moved into it.
            return wholeKept == nullptr ? std::nullopt : std::optional(PageOfShownPairs(params, *wholeKept, total));
        }
        kept = keptFirstPairs.GetOrBuild(generation, firstKey, true, [&]() {
            return std::optional(FirstShownPairs{comparison, std::move(shown->pairs), shown->total});
        });
        // Reached only when the first pairs were just made; a repeat that finds them kept queues
        // no further sort.
        SortTheWholeOrderBehind(params, generation, key, comparison);
    }
    if (kept == nullptr) {
        return std::nullopt;
    }
    total = static_cast<int64_t>(kept->total);
    std::vector<PairIds> page;
    // The kept list starts at the first pair of the order, so the page begins at `first` and runs
    // to the list's end. Lists holding every shown pair took the branch above and are not kept
    // here.
    for (size_t at = static_cast<size_t>(first); at < kept->pairs.size(); ++at) {
        page.push_back(comparison->IdsOf(kept->pairs[at]));
    }
    return page;
}

// Runs after the answer has been sent, so the work takes copies of the parameters, generation and
// key instead of references to the request's. The comparison is held weakly until the work starts:
// if it was dropped by then, or a stop was asked for, there is no order worth making.
void QueryMemoryOperatorHandler::SortTheWholeOrderBehind(const Protocol::MemoryOperatorParams& params,
                                                         uint64_t generation, const std::string& key,
                                                         const std::shared_ptr<const OperatorComparison>& comparison)
{
    // Queued once: a sort queued or under way goes on.
    wholeOrders.QueueUnlessPending(key, [this, params, generation, key, weak = std::weak_ptr(comparison)](
                                            const std::atomic<bool>& stopped) {
        const auto pairs = weak.lock();
        if (pairs == nullptr || stopped.load()) {
            return;
        }
        // Goes through the same cache and key as HandleRequest, so later pages find the order
        // there, and an order that a request has made in the meantime can be used as it is.
        keptComparisons.GetOrBuild(generation, key, true, [&]() -> std::optional<ShownPairs> {
            auto order = pairs->ShownPairs(params);
            if (!order) {
                return std::nullopt;
            }
            return ShownPairs{pairs, std::move(*order), {}};
        });
    });
}

std::vector<QueryMemoryOperatorHandler::PairIds> QueryMemoryOperatorHandler::PageOfShownPairs(
    const Protocol::MemoryOperatorParams& params, const ShownPairs& shown, int64_t& total)
{
    // Without a comparison the ids themselves were put in page order and the slice is the answer.
    // Otherwise the slice holds pair numbers, which are turned into ids for this page alone.
    if (shown.comparison == nullptr) {
        return PageOfRows(shown.ids, params.pageSize, params.currentPage, true, total);
    }
    std::vector<PairIds> page;
    for (const uint32_t pair : PageOfRows(shown.order, params.pageSize, params.currentPage, true, total)) {
        page.push_back(shown.comparison->IdsOf(pair));
    }
    return page;
}

std::shared_ptr<const OperatorComparison> QueryMemoryOperatorHandler::KeptComparison(
    const Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database, const std::string& sidesKey)
{
    return KeptPairings().GetOrBuild(database.RowsGeneration(), sidesKey, true, [&]() -> std::optional<OperatorComparison> {
        // The compare side is read on a thread of its own while the road goes on to the baseline.
        std::shared_ptr<const OperatorColumnTable> columns[2];
        // Each thread writes only the element of its own side, here and in `columns`. They are
        // read after the thread has been joined.
        bool read[2] = {true, true};
        std::vector<MemoryOperator> unread;  // the columns are kept, no row is read
        std::string device = params.deviceId;
        const bool opened = [&] {
            // Declared outside the callback so that it outlives the compare side's call; inside
            // it, the thread would be joined before the baseline is begun. It is joined when the
            // enclosing lambda returns or throws, so both reads are over before `opened` is
            // tested.
            std::jthread compareRead;
            return RunCompareRoadOfCommand(
                command, params.rankId, database, &device, OPERATOR_CODES,
                [&](VirtualMemoryDataBase& side, uint64_t offset, CompareSide which) {
                    const size_t at = which == CompareSide::COMPARE ? 0 : 1;
                    // The thread may still be reading when `device` is set for the next side, so
                    // each read gets its own copy of the parameters with its own device.
                    Protocol::MemoryOperatorParams sideParams = params;
                    sideParams.deviceId = device;
                    // The index, offset and parameters are captured by value, as they are locals
                    // of a callback that returns while the thread is running.
                    const auto readSide = [&side, &unread, &columns, &read, at, offset, sideParams] {
                        read[at] = side.ReadOperatorTable(sideParams, unread, offset, {nullptr, {}, nullptr, &columns[at]});
                    };
                    if (which == CompareSide::BASELINE) {
                        readSide();
                        // The callback reports success whatever the read gave; the outcome is in
                        // `read` and is judged once both sides are done.
                        return true;
                    }
                    try {
                        // The thread receives a copy of `readSide`, so the original can still be
                        // called if no thread could be started.
                        compareRead = std::jthread(readSide);
                    } catch (const std::system_error&) {
                        readSide();  // no thread to spare: one side after the other
                    }
                    return true;
                });
        }();
        if (!opened) {
            return std::nullopt;
        }
        // When both reads fail, the compare side's code is the one reported.
        if (!read[0] || !read[1]) {
            SetRequestError(read[0] ? OPERATOR_CODES.baseline : OPERATOR_CODES.compare);
            return std::nullopt;
        }
        return OperatorComparison(columns[0], columns[1]);
    });
}

std::optional<std::vector<QueryMemoryOperatorHandler::PairIds>> QueryMemoryOperatorHandler::BuildPairIdsFromKeyRows(
    const Protocol::MemoryOperatorParams& params, VirtualMemoryDataBase& database) const
{
    // The fallback for columns that are not exact. It works in three steps: prepare a scan for
    // each side, run both at once, then feed the pairing with all compare rows followed by all
    // baseline rows.
    OperatorPairing pairing(params);
    std::unique_ptr<VirtualMemoryDataBase::OperatorKeyScan> compareScan;
    std::unique_ptr<VirtualMemoryDataBase::OperatorKeyScan> baselineScan;
    VirtualMemoryDataBase::OperatorKeyRead compareKeys = pairing.KeyRead();
    // With `prepared` set, the read below leaves a scan here to be run later instead of giving
    // rows, which is what lets the two sides run side by side.
    compareKeys.prepared = &compareScan;
    VirtualMemoryDataBase::OperatorKeyRead baselineKeys = pairing.KeyRead();
    baselineKeys.prepared = &baselineScan;
    std::vector<MemoryOperator> unread;  // the rows go to the pairing
    if (!QueryCompareOperators(params, database, unread, unread, {nullptr, {}, &compareKeys},
                               {nullptr, {}, &baselineKeys})) {
        return std::nullopt;
    }
    // The two sides are read at once; the baseline's rows wait until every compare row is in
    // the pairing, so that the pairing sees them in the order of a read one after the other.
    // A side with no prepared read (a missing table) has no rows.
    KeptKeyRows baselineRows;
    // Both flags start as true, so that a side without a scan counts as read with no rows rather
    // than as failed.
    bool baselineRead = true;
    bool compareRead = true;
    {
        // The inner block joins the thread at its end, so `baselineRead` and `baselineRows` are
        // complete when they are used below.
        std::jthread baselineThread;
        if (baselineScan != nullptr) {
            baselineThread = std::jthread([&baselineScan, &baselineRows, &baselineRead] {
                // The thread fills only its own buffer. The pairing is touched by the calling
                // thread alone and so needs no lock.
                baselineRead = baselineScan->Run([&baselineRows](const KeyRow& row) { baselineRows.Keep(row); });
            });
        }
        if (compareScan != nullptr) {
            compareRead = compareScan->Run([&pairing](const KeyRow& row) { pairing.Add(CompareSide::COMPARE, row); });
        }
    }
    if (!compareRead || !baselineRead) {
        SetRequestError(compareRead ? OPERATOR_CODES.baseline : OPERATOR_CODES.compare);
        return std::nullopt;
    }
    baselineRows.Visit([&pairing](const KeyRow& row) { pairing.Add(CompareSide::BASELINE, row); });
    return pairing.TakeShownPairIds();
}

std::vector<QueryMemoryOperatorHandler::PairIds> QueryMemoryOperatorHandler::ShownPairIds(
    const Protocol::MemoryOperatorParams& params, std::vector<MemoryOperator> compare,
    std::vector<MemoryOperator> baseline)
{
    // Feeds the pairing in the same order as the key row road, the whole compare side first.
    // Before filters and order, compare ids 1 (A), 2 (A), 3 (B) and baseline ids 7 (A), 8 (C) pair
    // as (1, 7), (2, -), (3, -), (-, 8).
    OperatorPairing pairing(params);
    for (const auto& row : compare) {
        pairing.Add(CompareSide::COMPARE, row);
    }
    for (const auto& row : baseline) {
        pairing.Add(CompareSide::BASELINE, row);
    }
    return pairing.TakeShownPairIds();
}

// Turns a page of id pairs into full rows with one read per side, then walks the page and takes
// the next row of a side wherever the pair has an id for it.
bool QueryMemoryOperatorHandler::ReadPairs(const Protocol::MemoryOperatorParams& params,
                                           VirtualMemoryDataBase& database, const std::vector<PairIds>& page,
                                           std::vector<MemoryOperatorComparison>& rows) const
{
    const std::vector<int64_t> compareIds = SideIds(page, CompareSide::COMPARE);
    const std::vector<int64_t> baselineIds = SideIds(page, CompareSide::BASELINE);
    std::vector<MemoryOperator> compare;
    std::vector<MemoryOperator> baseline;
    if (!QueryCompareOperators(params, database, compare, baseline, {&compareIds, {}, nullptr},
                               {&baselineIds, {}, nullptr})) {
        return false;
    }
    // The readers give the rows in the order of their ids.
    auto nextCompare = compare.begin();
    auto nextBaseline = baseline.begin();
    rows.reserve(page.size());
    for (const auto& pair : page) {
        // Each id must have come back as exactly one row, in the order asked for, since rows are
        // matched by position and not by id. A pair without a compare row leaves that iterator
        // where it is.
        MemoryOperator left = pair.compare == PairIds::NO_ROW ? PlaceholderOperator() : std::move(*nextCompare++);
        MemoryOperator right = pair.baseline == PairIds::NO_ROW ? PlaceholderOperator() : std::move(*nextBaseline++);
        rows.push_back(Pair(std::move(left), std::move(right)));
    }
    return true;
}

std::string QueryMemoryOperatorHandler::CompareSidesKey(const Protocol::MemoryOperatorParams& params,
                                                        VirtualMemoryDataBase& database) const
{
    std::string key;
    AppendKeyField(key, params.rankId);
    // The times of both sides start from the first timestamp of every rank.
    AppendKeyField(key, std::to_string(TraceTimeManager::Instance().GetMinTimestamp()));
    // Each side as the build will read it: its database, that database's generation, its time
    // offset and its device.
    std::string device = params.deviceId;
    // Takes the same road as the reads but only notes what each side is, so the key names the
    // databases, offsets and devices that a build would use.
    const bool opened = RunCompareRoadOfCommand(
        command, params.rankId, database, &device, OPERATOR_CODES,
        [&](VirtualMemoryDataBase& side, uint64_t offset, CompareSide /*which*/) {
            AppendKeyField(key, side.GetDbPath());
            AppendKeyField(key, std::to_string(side.RowsGeneration()));
            AppendKeyField(key, std::to_string(offset));
            AppendKeyField(key, device);
            return true;
        });
    // A finished key holds at least the timestamp, so an empty one can stand for failure.
    return opened ? key : "";
}

std::string QueryMemoryOperatorHandler::CompareKey(const Protocol::MemoryOperatorParams& params,
                                                   const std::string& sidesKey)
{
    // Page size and page number are left out on purpose, so that all pages of one filter and order
    // share an entry. Any new parameter that changes which pairs are shown, or their order, must
    // be added here, or requests that differ in it would get each other's rows.
    std::string key = sidesKey;
    AppendKeyField(key, params.searchName);
    AppendKeyField(key, std::to_string(params.minSize));
    AppendKeyField(key, std::to_string(params.maxSize));
    AppendKeyField(key, VirtualMemoryDataBase::FixedText(params.startTime));
    AppendKeyField(key, VirtualMemoryDataBase::FixedText(params.endTime));
    AppendKeyField(key, params.isOnlyShowAllocatedOrReleasedWithinInterval ? "within" : "alive");
    AppendKeyField(key, params.orderBy);
    AppendKeyField(key, params.order ? "descend" : "ascend");
    return key;
}

bool QueryMemoryOperatorHandler::QueryOperators(Protocol::MemoryOperatorParams& params,
                                                VirtualMemoryDataBase& database,
                                                Protocol::MemoryOperatorComparisonResponse& response) const
{
    std::vector<MemoryOperator> rows;
    const int64_t total = database.QueryOperatorDetail(params, rows);
    // A negative total marks a failed query; zero is a valid answer with no rows.
    if (total < 0) {
        SetRequestError(OPERATOR_QUERY_ERROR);
        return false;
    }
    response.totalNum = total;
    response.operatorDetail.reserve(rows.size());
    for (auto& row : rows) {
        // Both modes answer with the same row type. Outside compare mode the row goes into
        // `compare`, and the baseline and the difference keep their defaults.
        MemoryOperatorComparison comparison;
        comparison.compare = std::move(row);
        response.operatorDetail.push_back(std::move(comparison));
    }
    return true;
}

bool QueryMemoryOperatorHandler::QueryCompareOperators(Protocol::MemoryOperatorParams params,
                                                       VirtualMemoryDataBase& database,
                                                       std::vector<MemoryOperator>& compare,
                                                       std::vector<MemoryOperator>& baseline,
                                                       const VirtualMemoryDataBase::OperatorTableRead& compareRead,
                                                       const VirtualMemoryDataBase::OperatorTableRead& baselineRead) const
{
    // `params` is taken by value because the road is given its device to set for each side. The
    // callback reads that same copy and so asks for the right device, while the caller's
    // parameters stay as they were.
    return RunCompareRoadOfCommand(command, params.rankId, database, &params.deviceId, OPERATOR_CODES,
                                   [&](VirtualMemoryDataBase& side, uint64_t offset, CompareSide which) {
                                       const bool isCompare = which == CompareSide::COMPARE;
                                       return side.ReadOperatorTable(params, isCompare ? compare : baseline, offset,
                                                                     isCompare ? compareRead : baselineRead);
                                   });
}

MemoryOperator QueryMemoryOperatorHandler::ComputeOperatorDiff(const MemoryOperator& compare,
                                                               const MemoryOperator& baseline)
{
    MemoryOperator diff;
    // A one-sided pair has an empty name on its placeholder, so the name comes from whichever side
    // has one. The id, stream and device fields are left at their defaults, since a difference has
    // none.
    diff.name = compare.name.empty() ? baseline.name : compare.name;
    // A placeholder counts as zero: a block of 8 found only in the compare rows gives 8, one found
    // only in the baseline gives -8.
    diff.size = RoundedDifference(compare.size, baseline.size);
    diff.allocationTime = SubtractTimes(compare.allocationTime, baseline.allocationTime);
    diff.releaseTime = SubtractTimes(compare.releaseTime, baseline.releaseTime);
    diff.duration = RoundedDifference(compare.duration, baseline.duration);
    diff.activeReleaseTime = SubtractTimes(compare.activeReleaseTime, baseline.activeReleaseTime);
    diff.activeDuration = RoundedDifference(compare.activeDuration, baseline.activeDuration);
    diff.allocationTotalAllocated =
        RoundedDifference(compare.allocationTotalAllocated, baseline.allocationTotalAllocated);
    diff.allocationTotalReserved = RoundedDifference(compare.allocationTotalReserved, baseline.allocationTotalReserved);
    diff.allocationTotalActive = RoundedDifference(compare.allocationTotalActive, baseline.allocationTotalActive);
    diff.releaseTotalAllocated = RoundedDifference(compare.releaseTotalAllocated, baseline.releaseTotalAllocated);
    diff.releaseTotalReserved = RoundedDifference(compare.releaseTotalReserved, baseline.releaseTotalReserved);
    diff.releaseTotalActive = RoundedDifference(compare.releaseTotalActive, baseline.releaseTotalActive);
    return diff;
}

bool QueryMemoryOperatorHandler::IsComparisonShown(const Protocol::MemoryOperatorParams& params,
                                                   const MemoryOperatorComparison& row)
{
    // The size filter is applied to the difference, not to either side: sizes 12 and 10 are tested
    // as 2. The time window is tested on the sides' own times, and the name on the difference's,
    // which is filled even when one side is missing.
    return IsPairNameShown(params, row.diff.name) &&
           ArePairFiguresShown(params, row.diff.size, WindowTimesOf(row.compare), WindowTimesOf(row.baseline));
}

uint64_t QueryMemoryOperatorHandler::KeptBytes(const std::vector<MemoryOperatorComparison>& rows)
{
    // Capacity is counted rather than size, as reserved slots take memory too. This part already
    // covers the string objects themselves, so the loops add only what each text holds on the
    // heap.
    uint64_t bytes = rows.capacity() * sizeof(MemoryOperatorComparison);
    for (const auto& row : rows) {
        for (const MemoryOperator* side : {&row.compare, &row.baseline, &row.diff}) {
            for (const std::string* text : {&side->name, &side->allocationTime, &side->releaseTime,
                                            &side->activeReleaseTime, &side->streamPtr, &side->deviceId, &side->id}) {
                bytes += TextHeapBytes(*text);
            }
        }
    }
    return bytes;
}

}  // namespace Vorn::Module::Memory

/*
 * Answers the operator detail page, either as one rank's rows from QueryDetail or as a comparison
 * of that rank with the baseline. A comparison goes through stages: both sides are read, paired
 * and ordered, and then full rows and differences are made for the requested page alone. Side
 * rows, pairings and orders are kept in KeptComparisons under a key and the rows epoch, which must
 * be taken before the reading it stands for. PrepareComparison and PrepareSide run the same stages
 * ahead of a request, so they must build the same keys, and give up when their stop flag is set.
 */
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/NumberUtil.h"
#include "common/StringUtil.h"
#include "database/ComparisonReadAhead.h"
#include "modules/operator/handler/KeptComparisons.h"
#include "platform/Memory.h"
#include "modules/operator/handler/OperatorRequestFrame.h"
#include "modules/operator/handler/OperatorRowSort.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Operator {

using Protocol::OperatorDetailCmpInfoRes;
using Protocol::OperatorDetailInfoRes;

namespace {

constexpr const char* OPERATION = "QueryDetail";
// Recorded when the page of a single rank fails; every failure of a comparison's lists, order or
// page rows records LIST_QUERY_FAILED instead.
constexpr int PAGE_QUERY_FAILED = 3103;
constexpr int LIST_QUERY_FAILED = 3106;
// The level of a side whose list left none.
constexpr const char* LEVEL_UNREAD = "\x01";
// What the first compare page asks, which is read ahead of it.
constexpr const char* PREPARED_GROUP = "Operator";
constexpr int64_t PREPARED_PAGE_SIZE = 10;

// The parameters of the first compare page of `rankId`: the key its read-ahead result is kept under.
Protocol::OperatorStatisticReqParams PreparedParams(const std::string& rankId)
{
    // The device is left out because it is not known here: CompareDetails and PrepareSide each
    // fill it in after the rank lookup, before a key is built.
    Protocol::OperatorStatisticReqParams params;
    params.isCompare = true;
    params.rankId = rankId;
    params.group = PREPARED_GROUP;
    // Neither 0, which CompareDetails answers with nothing, nor positive, which would cap the
    // total: the comparison covers all pairs.
    params.topK = -1;
    params.current = 1;
    params.pageSize = PREPARED_PAGE_SIZE;
    return params;
}

// The pairing of the first compare page is read ahead once a baseline is set.
const ReadAhead::ComparedViewRegistration DETAILS_READ_AHEAD(ReadAhead::ComparedView::OperatorDetails, "[Operator]",
                                                             &QueryOpDetailInfoHandler::PrepareComparison,
                                                             [] { KeptComparisons::Instance(); });

// For fields that identify a pair, where one side may have no row and so only empty texts. It
// returns a reference to one of its arguments, so both must outlive the result.
const std::string& FirstNonEmpty(const std::string& first, const std::string& second)
{
    return first.empty() ? second : first;
}

// Keeps the arrow when a side is missing, so the reader can tell which one it was: "A" and "" give
// "A->", "" and "B" give "->B".
std::string Joined(const std::string& compare, const std::string& baseline)
{
    return compare + "->" + baseline;
}

}  // namespace

QueryOpDetailInfoHandler::QueryOpDetailInfoHandler()
{
    command = CMD_OPERATOR_DETAILS;
}

bool QueryOpDetailInfoHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& detail = dynamic_cast<Protocol::OperatorDetailInfoRequest&>(*request);
    auto response = std::make_unique<Protocol::OperatorDetailInfoResponse>();
    std::string error;
    if (!detail.params.CheckParams(error)) {
        LogInvalidRequest(OPERATION, error);
        return FinishRequest(detail, std::move(response), false, 1101);
    }
    const bool ok = detail.params.isCompare ? HandleDetailCmpDataRequest(detail, *response)
                                            : HandleDetailDataRequest(detail, *response);
    // No failure code is passed, because the two methods above record their own through
    // SetRequestError before they return false.
    return FinishRequest(detail, std::move(response), ok);
}

bool QueryOpDetailInfoHandler::HandleDetailDataRequest(Protocol::OperatorDetailInfoRequest& request,
                                                       Protocol::OperatorDetailInfoResponse& response)
{
    auto& params = request.params;
    if (RefuseForMissingComputeTables(params.rankId, params.group, PAGE_QUERY_FAILED)) {
        return false;
    }
    bool succeeded = false;
    const auto rank = ResolvePageRank(OPERATION, ProjectName(request.projectName), params.rankId,
                                      BuildCompareLogContext(params.rankId, params.group, false), succeeded);
    // No rank does not have to mean failure: without a database `succeeded` is true and the empty
    // response goes out as a success.
    if (!rank) {
        return succeeded;
    }
    // QueryDetail is to run on the device found for the rank, not on whatever the request carried.
    params.deviceId = rank->deviceId;
    if (!rank->database->QueryDetail(params, response)) {
        SetRequestError(PAGE_QUERY_FAILED);
        return false;
    }
    return true;
}

// What a comparison asks of each side.
struct QueryOpDetailInfoHandler::ComparedSides {
    // Refers to the request's own parameters, so this struct must not outlive the request, and a
    // change made through it shows in the request.
    Protocol::OperatorStatisticReqParams& params;  // the rank's, with its device
    // A copy, so that the baseline can have its own device while group, filters, order and page
    // stay those of the request.
    Protocol::OperatorStatisticReqParams baselineParams;
    RankLookup rank;
    BaselineLookup baseline;
    std::string key;  // of the pairing
};

bool QueryOpDetailInfoHandler::HandleDetailCmpDataRequest(Protocol::OperatorDetailInfoRequest& request,
                                                          Protocol::OperatorDetailInfoResponse& response)
{
    const auto& params = request.params;
    // Taken before the wait, as the read ahead takes it: the page is answered by what that read
    // builds from the rows as the page found them, also when an import's end moves the epoch
    // meanwhile, instead of reading both sides again.
    const uint64_t epoch = Summary::OperatorRowsEpoch();
    // Only this group without filters is read ahead, so any other request has nothing to wait for
    // and goes straight to the comparison.
    if (params.group == PREPARED_GROUP && params.filters.empty()) {
        ReadAhead::ComparisonReadAhead::Instance().WaitFor(ProjectName(request.projectName), params.rankId,
                                                         ReadAhead::ComparedView::OperatorDetails);
    }
    return CompareDetails(request, response, epoch);
}

// Runs a whole comparison for its side effect: the pairing and the order of the first page stay in
// KeptComparisons, while the response built here is dropped. False means that nothing usable was
// prepared or that the work was stopped.
bool QueryOpDetailInfoHandler::PrepareComparison(const ProjectName& project, const std::string& rankId,
                                                 const std::atomic<bool>& stopped)
{
    const RankLookup rank = LookupRank(project, rankId);
    // These cases are sorted out here because CompareDetails would write log lines or record
    // request errors for them, and no request is being answered.
    if (stopped.load() || rank.database == nullptr || rank.deviceId.empty() ||
        FindBaseline(OPERATION, rankId, rank.deviceId, PREPARED_GROUP).found != BaselineLookup::Found::YES) {
        return false;
    }
    Protocol::OperatorDetailInfoRequest request;
    request.projectName = project.Text();
    request.params = PreparedParams(rankId);
    Protocol::OperatorDetailInfoResponse response;
    QueryOpDetailInfoHandler handler;
    // Borrowed, not owned: the handler is a local of this call, so the pointer cannot outlive the
    // flag. PairingOf and KeptSideRows look at it after their reads.
    handler.stopped = &stopped;
    // The flag is read once more because a stop that arrives after the pairing was built does not
    // make CompareDetails fail.
    return handler.CompareDetails(request, response, Summary::OperatorRowsEpoch()) && !stopped.load();
}

bool QueryOpDetailInfoHandler::CompareDetails(Protocol::OperatorDetailInfoRequest& request,
                                              Protocol::OperatorDetailInfoResponse& response, uint64_t epoch)
{
    auto& params = request.params;
    // Asking for no rows is a success with an empty answer, settled before any database is looked
    // up.
    if (params.topK == 0) {
        return true;
    }
    const std::string context = BuildCompareLogContext(params.rankId, params.group, true);
    if (RefuseForMissingComputeTables(params.rankId, params.group, LIST_QUERY_FAILED)) {
        return false;
    }
    bool succeeded = false;
    const auto rank = ResolveCompareRank(OPERATION, ProjectName(request.projectName), params.rankId, context, succeeded);
    if (!rank) {
        return succeeded;
    }
    // Set before FindBaseline, which prefers the same device on the baseline, and before
    // baselineParams is copied from these parameters.
    params.deviceId = rank->deviceId;
    ComparedSides sides{params, params, *rank, FindBaseline(OPERATION, params.rankId, params.deviceId, params.group), ""};
    // Both order checks come before the pairing, so a list order that is refused costs no read of
    // the two sides.
    if (!rank->database->CheckDetailListOrder(params, "")) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    if (sides.baseline.found != BaselineLookup::Found::YES) {
        // The rank's list is read all the same: its failure comes before the baseline's, and
        // its level goes out with an empty answer.
        if (!ReadSide(*rank->database, params, "", epoch, response.level)) {
            SetRequestError(LIST_QUERY_FAILED);
            return false;
        }
        // Called for its log line, its error code and `succeeded`. The return value says nothing
        // new, since the baseline is already known not to be found.
        ReportBaseline(OPERATION, sides.baseline, context, succeeded);
        return succeeded;
    }
    // Must precede the key below, because a side's key includes its device; with the compared
    // rank's device still in place the key could name the wrong baseline rows.
    sides.baselineParams.deviceId = sides.baseline.rank.deviceId;
    auto& baselineDb = *sides.baseline.rank.database;
    if (!baselineDb.CheckDetailListOrder(sides.baselineParams, sides.baseline.name)) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    // Made of the query and both sides, the compared one first. Swapping rank and baseline
    // therefore gives another key, as it must, since the differences change direction.
    sides.key = KeptComparisons::QueryKey("details", params) + KeptComparisons::SideKey(*rank->database, params) +
                KeptComparisons::SideKey(baselineDb, sides.baselineParams);
    std::set<std::string> headers;
    std::set<std::string> baselineHeaders;
    const auto pairing = PairingOf(sides, epoch, response, headers, baselineHeaders);
    if (!pairing) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    const auto count = static_cast<int64_t>(pairing->Pairs().size());
    // A positive topK caps the count and a negative one does not: of 25 pairs, topK 10 gives a
    // total of 10, topK 40 or -1 gives 25.
    response.total = params.topK > 0 ? std::min(params.topK, count) : count;
    // Merged only into `headers`; baselineHeaders stays as it is, because FillPage needs it to
    // tell which headers the compared rank alone has.
    headers.insert(baselineHeaders.begin(), baselineHeaders.end());
    response.pmuHeaders = headers;
    // The order holds `total` pairs, or at least the page's when it holds its first ones alone.
    const auto [offset, end] = LastPageRule(static_cast<size_t>(response.total), params.current, params.pageSize);
    // `end` is how many sorted pairs this page needs. With 25 pairs in pages of 10, page 1 has
    // offset 0 and end 10, page 3 has offset 20 and end 25, and page 4 falls back to page 3.
    const auto order = OrderOf(sides, epoch, pairing, response.total, end);
    // The size check guards the iterators below: an order shorter than `end` would have them run
    // past its pairs.
    if (!order || order->pairs.size() < end) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    // Done for the compared rank and then for the baseline, each call being handed the level so
    // far, so the response ends with what the baseline's call returns.
    response.level = rank->database->NoteDetailListLevel(order->compareLevel, response.level);
    response.level = baselineDb.NoteDetailListLevel(order->baselineLevel, response.level);
    const std::vector<uint32_t> page(order->pairs.begin() + static_cast<ptrdiff_t>(offset),
                                     order->pairs.begin() + static_cast<ptrdiff_t>(end));
    if (!FillPage(sides, *order, page, baselineHeaders, headers, response)) {
        SetRequestError(LIST_QUERY_FAILED);
        return false;
    }
    return true;
}

// The list of a side that follows the request's order is in that order first ("ORDER by"
// <orderBy> as the statements append it), which places its rows tied on name and start text
// and gives its first row.
std::shared_ptr<const DetailPairOrder> QueryOpDetailInfoHandler::OrderOf(
    const ComparedSides& sides, uint64_t epoch, const std::shared_ptr<const Summary::DetailPairing>& pairing,
    int64_t total, size_t wanted) const
{
    const auto& params = sides.params;
    std::string key = sides.key;
    AppendKeyField(key, params.orderBy);
    AppendKeyField(key, params.order);
    // The total belongs in the key because topK changes it: an order cut at 10 pairs must not
    // answer a request for all of them.
    AppendKeyField(key, std::to_string(total));
    auto& orders = KeptComparisons::Instance().DetailOrders();
    // A few pages' pairs, below a quarter of the order: picking them is well worth a pass of
    // its own (a long walk of pages, as an export's, takes the whole sort).
    constexpr size_t MOST_PICKED_ALONE = 1000;
    // For 100000 pairs and a first page of 10, the 10 are picked alone. For 30 pairs they are not,
    // as 30 / 4 is 7 and 10 is not below it. A whole order that is already kept is used in either
    // case, through the last return.
    if (wanted <= MOST_PICKED_ALONE && wanted < static_cast<uint64_t>(total) / 4 &&
        orders.Find(epoch, key) == nullptr) {
        std::string firstKey = key;
        // The suffix keeps a partial order apart from the whole one, which a later page would
        // otherwise take for complete. Pages with different ends have entries of their own.
        AppendKeyField(firstKey, "first " + std::to_string(wanted));
        const auto first = orders.GetOrBuild(epoch, firstKey, true,
                                             [&]() { return BuildOrder(sides, pairing, total, wanted); });
        if (first != nullptr) {
            SortTheWholeOrderBehind(epoch, key, first, params, total);
        }
        return first;
    }
    // SIZE_MAX sets no limit beyond `total`, so this entry can serve every page of the order.
    return orders.GetOrBuild(epoch, key, true, [&]() { return BuildOrder(sides, pairing, total, SIZE_MAX); });
}

std::optional<DetailPairOrder> QueryOpDetailInfoHandler::BuildOrder(
    const ComparedSides& sides, const std::shared_ptr<const Summary::DetailPairing>& pairing, int64_t total,
    size_t wanted) const
{
    const auto& params = sides.params;
    // All three conditions are needed before the lists count as ordered by the request; otherwise
    // the pairs keep the pairing's own sequence as the input of the sort below.
    const bool listOrdered = !params.orderBy.empty() && !params.order.empty() && StringUtil::IsValidName(params.orderBy);
    DetailPairOrder order;
    order.pairing = pairing;
    order.compareLevel = pairing->Compare().level;
    order.baselineLevel = pairing->Baseline().level;
    if (listOrdered) {
        // Only the exact text "ascend" means ascending; any other text that is not empty is taken
        // as descending.
        order.listed = pairing->PairsInListOrder(params.orderBy, params.order == "ascend");
        // The level read with a side still holds when its list ignores the order or its shapes are
        // uniform. Only otherwise is the database asked again, as another first row may change the
        // level. `asked` is passed by value, so the caller's parameters stay untouched.
        const auto levelInOrder = [](const Summary::DetailPairSide& side, Summary::VirtualSummaryDataBase& database,
                                     Protocol::OperatorStatisticReqParams asked, const std::string& name,
                                     Summary::DetailListLevel& level) {
            return !side.listFollowsOrder || side.ShapesUniform() || database.DetailListLevelInOrder(asked, name, level);
        };
        // The baseline is not asked once the compared side has failed. Returning nothing makes
        // CompareDetails end with LIST_QUERY_FAILED.
        if (!levelInOrder(pairing->Compare(), *sides.rank.database, params, "", order.compareLevel) ||
            !levelInOrder(pairing->Baseline(), *sides.baseline.rank.database, sides.baselineParams,
                          sides.baseline.name, order.baselineLevel)) {
            return std::nullopt;
        }
    }
    // The result holds places in order.Pairs(), so `listed` has to be filled before this call, and
    // FillPage must look the places up in that same list.
    order.pairs = pairing->FirstOfOrder(order.Pairs(), params.orderBy, params.order, total, wanted);
    return order;
}

void QueryOpDetailInfoHandler::SortTheWholeOrderBehind(uint64_t epoch, const std::string& key,
                                                       const std::shared_ptr<const DetailPairOrder>& first,
                                                       const Protocol::OperatorStatisticReqParams& params,
                                                       int64_t total)
{
    // Queued once: a sort queued or under way goes on.
    auto& reads = KeptComparisons::Instance().WholeDetailOrders();
    // The task may run after the request is gone, so it captures copies of the order fields and
    // not `params`. The weak pointer lets the partial order be dropped while the task waits in the
    // queue.
    reads.QueueUnlessPending(key, [epoch, key, weak = std::weak_ptr(first), orderBy = params.orderBy,
                                   order = params.order, total](const std::atomic<bool>& stopped) {
        // Holds the partial order, and with it the pairing, for as long as the sort runs; null
        // when it was dropped before the task's turn.
        const auto kept = weak.lock();
        // Rows changed since: the order would be kept under an epoch gone by.
        if (kept == nullptr || stopped.load() || Summary::OperatorRowsEpoch() != epoch) {
            return;
        }
        // Kept under the key without the "first" suffix, which is where OrderOf looks before it
        // picks a page alone.
        KeptComparisons::Instance().DetailOrders().GetOrBuild(epoch, key, true, [&]() {
            // The levels and listed pairs do not depend on how many pairs are sorted.
            DetailPairOrder whole{kept->pairing, kept->listed, {}, kept->compareLevel, kept->baselineLevel};
            whole.pairs = whole.pairing->Order(whole.Pairs(), orderBy, order, total);
            return std::optional(std::move(whole));
        });
    });
}

// A pairing built here has its sides read as the lists are read, level and headers included;
// a kept one has what those reads leave done again, so that every request leaves both
// databases as a read of their lists does.
std::shared_ptr<const Summary::DetailPairing> QueryOpDetailInfoHandler::PairingOf(
    const ComparedSides& sides, uint64_t epoch, Protocol::OperatorDetailInfoResponse& response,
    std::set<std::string>& compareHeaders, std::set<std::string>& baselineHeaders) const
{
    auto& compareDb = *sides.rank.database;
    auto& baselineDb = *sides.baseline.rank.database;
    // ReadSide takes its parameters by non-const reference, so the baseline's read works on a copy
    // and `sides` stays as the caller built it.
    Protocol::OperatorStatisticReqParams baselineParams = sides.baselineParams;
    // Set only inside the builder, so after the call it tells a pairing read by this request from
    // one that was already kept.
    bool built = false;
    const auto pairing = KeptComparisons::Instance().DetailPairings().GetOrBuild(
        epoch, sides.key, true, [&]() -> std::optional<Summary::DetailPairing> {
            built = true;
            std::shared_ptr<const Summary::DetailPairSide> compare;
            bool compareKept = false;
            // A local, because the compared side may be read on another thread; the response is
            // written only after that thread has been joined.
            std::string compareLevel = response.level;
            // Captures locals by reference, which holds only because the future is declared after
            // them: it is destroyed first, and a future from std::async with a thread waits for it
            // there, even when the baseline's read throws.
            const auto readCompare = [&] {
                compare = ReadSide(compareDb, sides.params, "", epoch, compareLevel, &compareKept);
                compareHeaders = compareDb.GetPmuHeaders();
                return compare != nullptr;
            };
            // The rank's side on a thread of its own while this one reads the baseline's.
            std::future<bool> compareRead;
            try {
                compareRead = std::async(std::launch::async, readCompare);
            } catch (const std::system_error&) {
                // When no thread can be started, the read runs on this thread inside get(), after
                // the baseline's: slower, but with the same result.
                compareRead = std::async(std::launch::deferred, readCompare);
            }
            // A marker that the read replaces when the list gives a level. If it is still there
            // afterwards, the baseline had none and the compared side's level stands.
            std::string baselineLevel = LEVEL_UNREAD;
            bool baselineKept = false;
            const std::shared_ptr<const Summary::DetailPairSide> baseline =
                ReadSide(baselineDb, baselineParams, sides.baseline.name, epoch, baselineLevel, &baselineKept);
            baselineHeaders = baselineDb.GetPmuHeaders();
            // Has to come before any use of compare, compareKept, compareLevel or compareHeaders,
            // which the other thread writes until then. It is also called when the baseline's read
            // has failed.
            const bool compareOk = compareRead.get();
            response.level = compareLevel;
            // A stopped read returns nothing, so that a pairing nobody waits for is not built.
            if (!compareOk || (stopped != nullptr && stopped->load())) {
                return std::nullopt;
            }
            if (baselineLevel != LEVEL_UNREAD) {
                response.level = baselineLevel;
            }
            if (!baseline) {
                return std::nullopt;
            }
            // The flags say which sides belong to this pairing alone: a side that is also among
            // the kept sides is shared, so a kept baseline and a compared side that was not kept
            // give {false, true}.
            Summary::DetailPairing pairing =
                Summary::DetailPairing::Of(baseline, compare, Summary::PairingOwnSides{!baselineKept, !compareKept});
            // The reads' room went back to the heaps of the threads that read: hand it back.
            Platform::ReturnFreedMemory();
            return pairing;
        });
    // No list was read for this request, so the headers that the builder would have collected are
    // asked for here; CompareDetails needs them for the response and for the differences.
    if (pairing && !built) {
        compareHeaders = compareDb.DetailListHeaders(sides.params, "");
        baselineHeaders = baselineDb.DetailListHeaders(baselineParams, sides.baseline.name);
    }
    return pairing;
}

// Gives one side's rows with its level, or null on failure. Sides the database does not want kept
// are read afresh; the others come through KeptSideRows, where two comparisons can share them.
std::shared_ptr<const Summary::DetailPairSide> QueryOpDetailInfoHandler::ReadSide(
    Summary::VirtualSummaryDataBase& database, Protocol::OperatorStatisticReqParams& params,
    const std::string& baselineName, uint64_t epoch, std::string& level, bool* kept) const
{
    // On this road `kept` is not written, so the caller's initial false remains and the pairing
    // counts the side as its own.
    if (!database.KeepsDetailPairRows(params)) {
        Summary::DetailPairSide side;
        if (!database.ReadDetailPairSide(params, baselineName, side, level)) {
            return nullptr;
        }
        return std::make_shared<const Summary::DetailPairSide>(std::move(side));
    }
    bool sideKept = false;
    const auto side = KeptSideRows(database, params, baselineName, epoch, stopped, sideKept);
    // Runs for rows found in the store as well as for fresh ones, since KeptSideRows delivers rows
    // only and the level comes from this call.
    if (!side || !database.NoteDetailPairSide(params, baselineName, *side, level)) {
        return nullptr;
    }
    // Null when the caller has no pairing to build, as for a comparison without a baseline.
    if (kept != nullptr) {
        *kept = sideKept;
    }
    return side;
}

// Kept by the side's file, device and time base and the query's group and filters: the rows
// are those of either role, the baseline's name entering only the log lines.
std::string QueryOpDetailInfoHandler::SideRowsKey(Summary::VirtualSummaryDataBase& database,
                                                  const Protocol::OperatorStatisticReqParams& params)
{
    return KeptComparisons::QueryKey("details", params) + KeptComparisons::SideKey(database, params);
}

std::shared_ptr<const Summary::DetailPairSide> QueryOpDetailInfoHandler::KeptSideRows(
    Summary::VirtualSummaryDataBase& database, const Protocol::OperatorStatisticReqParams& params,
    const std::string& baselineName, uint64_t epoch, const std::atomic<bool>* stopped, bool& kept)
{
    auto& sides = KeptComparisons::Instance().DetailSides();
    const std::string key = SideRowsKey(database, params);
    auto side = sides.GetOrBuild(epoch, key, true, [&]() -> std::optional<Summary::DetailPairSide> {
        Summary::DetailPairSide read;
        // A stop seen after the read discards the rows, and the caller gets null as it does for a
        // failed read.
        if (!database.ReadDetailPairRows(params, baselineName, read) || (stopped != nullptr && stopped->load())) {
            return std::nullopt;
        }
        return read;
    });
    // A side the kept sides did not take (over what may be kept) is its pairing's alone.
    kept = side != nullptr && sides.Find(epoch, key) == side;
    return side;
}

// Reads one rank's rows ahead without needing a baseline. As the key does not depend on the role,
// a later comparison finds them whether this rank is the compared one or the baseline.
bool QueryOpDetailInfoHandler::PrepareSide(const ProjectName& project, const std::string& rankId,
                                           const std::atomic<bool>& stopped)
{
    // Before anything is read, as a request takes it.
    const uint64_t epoch = Summary::OperatorRowsEpoch();
    const RankLookup rank = LookupRank(project, rankId);
    if (stopped.load() || rank.database == nullptr || rank.deviceId.empty()) {
        return false;
    }
    Protocol::OperatorStatisticReqParams params = PreparedParams(rankId);
    // Part of the side's key: without it the rows would be kept where no request looks for them.
    params.deviceId = rank.deviceId;
    // Rows that are not to be kept would be read here only to be thrown away.
    if (!rank.database->KeepsDetailPairRows(params)) {
        return false;
    }
    bool sideKept = false;
    const bool kept = KeptSideRows(*rank.database, params, "", epoch, &stopped, sideKept) != nullptr;
    // The read's room went back to the heaps of the threads that read: hand it back.
    Platform::ReturnFreedMemory();
    return kept && !stopped.load();
}

// Turns the page's places into full rows and their differences. False means that a side's rows
// could not be read; the response's data is then still untouched.
bool QueryOpDetailInfoHandler::FillPage(const ComparedSides& sides, const DetailPairOrder& order,
                                        const std::vector<uint32_t>& pairs,
                                        const std::set<std::string>& baselineHeaders,
                                        const std::set<std::string>& allHeaders,
                                        Protocol::OperatorDetailInfoResponse& response)
{
    using Rows = std::vector<std::optional<OperatorDetailInfoRes>>;
    const Summary::DetailPairing& pairing = *order.pairing;
    const auto& listed = order.Pairs();
    // One lambda for both sides: `which` selects the compare or the baseline row of a pair. Pairs
    // without a row on that side are skipped, so `rows` can be shorter than the page.
    const auto rowsOf = [&listed, &pairs](const Summary::DetailPairSide& side, uint32_t Summary::DetailPairing::Pair::*which,
                                           Summary::VirtualSummaryDataBase& database,
                                           const Protocol::OperatorStatisticReqParams& params, Rows& rows) {
        std::vector<int64_t> ids;
        for (const uint32_t at : pairs) {
            const uint32_t row = listed[at].*which;
            if (row != Summary::DetailPairing::NO_ROW) {
                ids.push_back(side.Rows()[row].id);
            }
        }
        // A side that is not whole holds ids the database can look up, so just this page's rows
        // are read. In a whole side the id is the index into WholeRows().
        if (!side.IsWhole()) {
            return database.ReadDetailRowsOfIds(params, ids, rows);
        }
        rows.clear();
        for (const int64_t id : ids) {
            rows.emplace_back(side.WholeRows()[static_cast<size_t>(id)]);
        }
        return true;
    };
    Rows compareRows;
    Rows baselineRows;
    if (!rowsOf(pairing.Compare(), &Summary::DetailPairing::Pair::compare, *sides.rank.database, sides.params,
                compareRows) ||
        !rowsOf(pairing.Baseline(), &Summary::DetailPairing::Pair::baseline, *sides.baseline.rank.database,
                sides.baselineParams, baselineRows)) {
        return false;
    }
    std::set<std::string> compareOnly;
    // Both sets are sorted, as set_difference requires: {a, b, c} without the baseline's {b}
    // leaves {a, c}.
    std::set_difference(allHeaders.begin(), allHeaders.end(), baselineHeaders.begin(), baselineHeaders.end(),
                        std::inserter(compareOnly, compareOnly.end()));
    response.data.clear();
    response.data.reserve(pairs.size());
    // Each side has its own cursor because its rows skip the pairs it lacks. For pairs (5, none),
    // (none, 2), (7, 9) there are two compare rows, used by the first and third pair, and two
    // baseline rows, used by the second and third.
    size_t compareAt = 0;
    size_t baselineAt = 0;
    for (const uint32_t at : pairs) {
        const auto& pair = listed[at];
        OperatorDetailCmpInfoRes row;
        // The cursor moves only when the pair has a row on this side, and it moves even if that
        // row came back empty, so the rows after it still match their pairs.
        if (pair.compare != Summary::DetailPairing::NO_ROW && compareRows[compareAt++]) {
            row.compare = std::move(*compareRows[compareAt - 1]);
        }
        if (pair.baseline != Summary::DetailPairing::NO_ROW && baselineRows[baselineAt++]) {
            row.baseline = std::move(*baselineRows[baselineAt - 1]);
        }
        // Comes after both sides are in place and before the row is moved away, because it also
        // adds missing counter entries to the sides themselves.
        CalcDetailDiff(row, baselineHeaders, compareOnly);
        response.data.push_back(std::move(row));
    }
    return true;
}

// Subtracts when both texts are numbers, the baseline's from the compared one, and otherwise shows
// both: "12.5" and "N/A" give "12.5->N/A".
std::string QueryOpDetailInfoHandler::CalcValueDiff(const std::string& x, const std::string& y)
{
    if (StringUtil::IsNumber(x) && StringUtil::IsNumber(y)) {
        return StringUtil::SubtractToString(x, y, 3);
    }
    return x + "->" + y;
}

void QueryOpDetailInfoHandler::CalcDetailDiff(OperatorDetailCmpInfoRes& row,
                                              const std::set<std::string>& baselineHeaders,
                                              const std::set<std::string>& compareOnlyHeaders)
{
    // Not const, because the operator[] lookups on pmuValues below insert the headers a side
    // lacks.
    auto& c = row.compare;
    auto& b = row.baseline;
    auto& diff = row.diff;
    // Device, step and name identify the pair, so one value is shown, the compared side's first;
    // the baseline's fills in when the pair has no compared row.
    diff.deviceId = FirstNonEmpty(c.deviceId, b.deviceId);
    diff.stepId = FirstNonEmpty(c.stepId, b.stepId);
    diff.name = FirstNonEmpty(c.name, b.name);
    // Descriptive texts are joined even when they are equal, so an unchanged type "A" shows as
    // "A->A".
    diff.type = Joined(c.type, b.type);
    diff.accCore = Joined(c.accCore, b.accCore);
    diff.inputShape = Joined(c.inputShape, b.inputShape);
    diff.inputType = Joined(c.inputType, b.inputType);
    diff.inputFormat = Joined(c.inputFormat, b.inputFormat);
    diff.outputShape = Joined(c.outputShape, b.outputShape);
    diff.outputType = Joined(c.outputType, b.outputType);
    diff.outputFormat = Joined(c.outputFormat, b.outputFormat);
    diff.startTime = CalcValueDiff(c.startTime, b.startTime);
    diff.duration = CalcValueDiff(c.duration, b.duration);
    diff.waitTime = CalcValueDiff(c.waitTime, b.waitTime);
    diff.blockNum = CalcValueDiff(c.blockNum, b.blockNum);
    // A missing value reads as "" and joins its side's map, so every side shows every header.
    for (const std::string& header : baselineHeaders) {
        diff.pmuValues[header] = CalcValueDiff(c.pmuValues[header], b.pmuValues[header]);
    }
    // These headers have no baseline value to subtract, so even a number stays a text with an open
    // arrow: "12" shows as "12->".
    for (const std::string& header : compareOnlyHeaders) {
        diff.pmuValues[header] = c.pmuValues[header] + "->";
    }
}

}  // namespace Vorn::Module::Operator

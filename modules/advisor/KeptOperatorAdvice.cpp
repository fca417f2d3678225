/*
 * Keeps whole advice row lists in process-wide stores and cuts single pages from them. A query
 * names its list with Key(), takes it from a store or builds it, then passes the row count to
 * CutPage() for the positions to send. IsRankParseFinished() decides whether a fresh list may
 * stay, and the byte functions tell each store what a list weighs. Each store registers itself to
 * be cleared when a file is replaced or closed.
 */
#include "modules/advisor/KeptOperatorAdvice.h"

#include <algorithm>
#include <initializer_list>

#include "database/DataBaseManager.h"
#include "database/FileResetRegistry.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"

namespace Vorn::Module::Advisor {

namespace {

// Sums the row storage and the heap blocks of the text fields named by member pointer. A text
// field added to Row has to join the caller's list, or its heap goes uncounted.
template <typename Row>
uint64_t TextBytes(const std::vector<Row>& rows, std::initializer_list<std::string Row::*> texts)
{
    uint64_t bytes = rows.capacity() * sizeof(Row);
    for (const Row& row : rows) {
        for (const auto text : texts) {
            bytes += TextHeapBytes(row.*text);
        }
    }
    return bytes;
}

uint64_t OperatorBytes(const std::vector<Protocol::AdvisorOpItem>& rows)
{
    using Item = Protocol::AdvisorOpItem;
    return TextBytes(rows, {&Item::id, &Item::name, &Item::type, &Item::pid, &Item::tid, &Item::input, &Item::output});
}

uint64_t SliceBytes(const std::vector<Protocol::TraceSliceItem>& rows)
{
    using Item = Protocol::TraceSliceItem;
    return TextBytes(rows,
                     {&Item::name, &Item::threadId, &Item::processId, &Item::id, &Item::cname, &Item::extra});
}

uint64_t FusionBytes(const std::vector<Protocol::FusibleOperatorItem>& rows)
{
    uint64_t bytes = rows.capacity() * sizeof(Protocol::FusibleOperatorItem);
    for (const auto& row : rows) {
        for (const std::string* text :
             {&row.id, &row.rankId, &row.pid, &row.tid, &row.name, &row.originOpList, &row.fusedOp, &row.note}) {
            bytes += TextHeapBytes(*text);
        }
    }
    return bytes;
}

uint64_t FusionMatchBytes(const FusionMatchSet& set)
{
    uint64_t bytes = set.matches.capacity() * sizeof(Timeline::FusionMatch);
    for (const auto& match : set.matches) {
        const Timeline::FusionMatchRow& row = match.row;
        for (const std::string* text : {&row.id, &row.name, &row.pid, &row.tid, &row.originOpList, &row.fusedOp}) {
            bytes += TextHeapBytes(*text);
        }
    }
    return bytes;
}

}  // namespace

bool IsRankParseFinished(const std::string& rankId)
{
    auto& statuses = ParseStatusManager::Instance();
    const std::string fileId = RankResolver::Instance().PathOf(RequestProject::Current(), RankId(rankId)).Text();
    // With no file id known, the status under the rank id decides alone.
    return statuses.IsParseFinished(rankId) && (fileId.empty() || statuses.IsParseFinished(fileId));
}

// With 25 rows and pages of 10, page 3 passes, since 2 is not above 24 / 10 = 2, and gives [20,
// 25); page 4 has 3 > 2 and comes back empty.
PageBounds CutPage(const AdvisorQueryParams& query, uint64_t count)
{
    // Compared page by page, so that no product of the two can wrap.
    if (query.currentPage == 0 || query.pageSize == 0 || count == 0 ||
        query.currentPage - 1 > (count - 1) / query.pageSize) {
        return {0, 0};
    }
    const uint64_t first = (query.currentPage - 1) * query.pageSize;
    return {first, first + std::min(query.pageSize, count - first)};
}

// A replaced or closed file frees what was kept at once, not at the next request's generation.
KeptRows<Protocol::AdvisorOpItem>& KeptOperatorAdvice::Operators()
{
    // The AI CPU, library and dispatch queries share this store and its capacity; the kind in
    // Key() keeps their lists apart.
    static KeptRows<Protocol::AdvisorOpItem> kept(CAPACITY, &OperatorBytes);
    static const FileResetRegistration reset("operator advice", [](const ReplacedFile&) { kept.Clear(); });
    return kept;
}

KeptRows<Protocol::TraceSliceItem>& KeptOperatorAdvice::Slices()
{
    static KeptRows<Protocol::TraceSliceItem> kept(CAPACITY, &SliceBytes);
    static const FileResetRegistration reset("optimizer advice", [](const ReplacedFile&) { kept.Clear(); });
    return kept;
}

KeptRows<Protocol::FusibleOperatorItem>& KeptOperatorAdvice::Fusions()
{
    static KeptRows<Protocol::FusibleOperatorItem> kept(CAPACITY, &FusionBytes);
    static const FileResetRegistration reset("fusion advice pages", [](const ReplacedFile&) { kept.Clear(); });
    return kept;
}

KeptOrders<FusionMatchSet>& KeptOperatorAdvice::FusionMatches()
{
    static KeptOrders<FusionMatchSet> kept(CAPACITY, &FusionMatchBytes);
    static const FileResetRegistration reset("fusion advice matches", [](const ReplacedFile&) { kept.Clear(); });
    return kept;
}

// Paging stays out of the key, so one list serves all its pages; orderBy and order go in, since
// the rows are kept sorted. An empty field, such as a device not looked up, still gets its
// separator, so later fields keep their place.
std::string KeptOperatorAdvice::Key(const char* kind, const AdvisorQueryParams& query, const std::string& dbPath,
                                    uint64_t minimum)
{
    constexpr char separator = KeptRows<Protocol::AdvisorOpItem>::KEY_SEPARATOR;
    std::string key = kind;
    for (const std::string* field : {&query.rankId, &query.deviceId, &dbPath, &query.orderBy, &query.order}) {
        key += separator;
        key += *field;
    }
    for (const uint64_t number : {minimum, query.startTime, query.endTime}) {
        key += separator;
        key += std::to_string(number);
    }
    return key;
}

}  // namespace Vorn::Module::Advisor

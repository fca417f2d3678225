#pragma once
// The whole sorted result of one operator table query (device, group, top K, filters, order),
// kept between pages: a later page, a repeat or the export cuts its slice from it instead of
// grouping or sorting every kernel of the device again, which costs seconds at 10^6 kernels.
// Detail results keep row ids in page order; statistic results keep the grouped rows.
//
// Each database object keeps its own; whatever changes its rows calls Invalidate(), which drops
// the kept results and moves the generation on, so a load that was running at that moment is
// stored under a generation that no later request asks for. Invalidate() also moves
// OperatorRowsEpoch() on, the generation of what is kept over two databases at once (the
// comparison of a rank with its baseline).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/KeptRows.h"
#include "modules/operator/OperatorStatement.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Summary {

// Every row of the query in page order, with what its count query answered.
template <typename Row>
struct KeptResult {
    std::vector<Row> rows;
    int64_t total = 0;
};
using KeptDetailResult = KeptResult<int64_t>;  // kernel row ids
// A row of the detail statement over a file whose kernels have no key of their own: a task
// row can be two rows, one per kernel row of its task id.
struct TaskKernelRow {
    int64_t taskRow = 0;
    int64_t kernelRow = 0;
};
using KeptStatementResult = KeptResult<TaskKernelRow>;
using KeptStatisticResult = KeptResult<Protocol::OperatorStatisticInfoRes>;
using KeptCategoryResult = KeptResult<Protocol::OperatorDurationInfoRes>;

uint64_t KeptBytes(const KeptDetailResult& kept);
uint64_t KeptBytes(const KeptStatementResult& kept);
uint64_t KeptBytes(const KeptStatisticResult& kept);
uint64_t KeptBytes(const KeptCategoryResult& kept);

// The rows of page `current` of `pageSize`, as LIMIT and OFFSET cut them: a page size below 0
// takes every row from the offset on.
template <typename Row>
std::vector<Row> PageSlice(const std::vector<Row>& rows, int64_t current, int64_t pageSize)
{
    const auto size = static_cast<int64_t>(rows.size());
    const int64_t offset = std::min(PageOffset(current, pageSize), size);
    const int64_t end = pageSize < 0 ? size : offset + std::min(pageSize, size - offset);
    return {rows.begin() + offset, rows.begin() + end};
}

// The key of a query, paging aside, with what else its rows depend on (`context`, such as the
// time base); length-prefixed fields, so that no filter text can make two queries share one.
std::string KeptQueryKey(const Protocol::OperatorStatisticReqParams& params, const std::string& context);
// The more-info query as its kept rows are keyed: the detail query's fields, paging aside; the
// statistic row it opens (core, type, name and shape) goes into the context after `rowsContext`.
Protocol::OperatorStatisticReqParams MoreInfoQuery(const Protocol::OperatorMoreInfoParams& params);
std::string MoreInfoContext(const Protocol::OperatorMoreInfoParams& params, const std::string& rowsContext);
// A category or compute unit query as the kept pages key it.
Protocol::OperatorStatisticReqParams KeptCategoryQuery(const Protocol::OperatorCategoryReqParams& params);

// Moves on whenever any operator database drops its kept results.
uint64_t OperatorRowsEpoch();
void AdvanceOperatorRowsEpoch();

template <typename Result>
class KeptPages {
public:
    using Handle = typename KeptResults<Result>::Shared;
    // At most this many results per database, within the kept results' memory budget.
    static constexpr uint64_t KEPT_QUERIES = 8;

    KeptPages() = default;
    KeptPages(const KeptPages&) = delete;
    KeptPages& operator=(const KeptPages&) = delete;

    // The kept result of the query `params` and `context` describe, else the one `load`
    // answers, which is kept; no answer (a failed load) is not.
    template <typename Loader>
    Handle GetOrLoad(const Protocol::OperatorStatisticReqParams& params, const std::string& context, Loader&& load)
    {
        return kept_.GetOrBuild(generation_.load(), KeptQueryKey(params, context), true,
                                [&load]() -> std::optional<Result> { return load(); });
    }

    void Invalidate()
    {
        generation_.fetch_add(1);
        kept_.Clear();
        AdvanceOperatorRowsEpoch();
    }

private:
    std::atomic<uint64_t> generation_{0};
    KeptResults<Result> kept_{KEPT_QUERIES, [](const Result& kept) { return KeptBytes(kept); }};
};

using KeptDetailPages = KeptPages<KeptDetailResult>;
using KeptStatementPages = KeptPages<KeptStatementResult>;
using KeptStatisticPages = KeptPages<KeptStatisticResult>;
using KeptCategoryPages = KeptPages<KeptCategoryResult>;
using KeptDetailHandle = KeptDetailPages::Handle;
using KeptStatisticHandle = KeptStatisticPages::Handle;

}  // namespace Vorn::Module::Summary

/*
 * Derives the keys under which query results are kept, weighs each result in bytes for the memory
 * budget, and holds the counter that dates results kept over two databases. A more-info or
 * category request is first mapped onto the statistic parameters, then flattened together with its
 * context by KeptQueryKey. Equal keys stand for equal rows only as long as the context names
 * whatever else those rows depend on.
 */
#include "modules/operator/KeptPages.h"

namespace Vorn::Module::Summary {

namespace {

std::atomic<uint64_t>& RowsEpoch()
{
    // Made on the first call, so other static objects may use it while they are being initialised.
    static std::atomic<uint64_t> epoch{0};
    return epoch;
}

}  // namespace

uint64_t OperatorRowsEpoch()
{
    return RowsEpoch().load();
}

void AdvanceOperatorRowsEpoch()
{
    RowsEpoch().fetch_add(1);
}

uint64_t KeptBytes(const KeptDetailResult& kept)
{
    return kept.rows.capacity() * sizeof(int64_t);
}

uint64_t KeptBytes(const KeptStatementResult& kept)
{
    return kept.rows.capacity() * sizeof(TaskKernelRow);
}

uint64_t KeptBytes(const KeptStatisticResult& kept)
{
    // Capacity rather than size, since reserved slots take memory too; the rows' text buffers are
    // added on top.
    uint64_t bytes = kept.rows.capacity() * sizeof(Protocol::OperatorStatisticInfoRes);
    for (const auto& row : kept.rows) {
        bytes += row.opType.capacity() + row.opName.capacity() + row.inputShape.capacity() + row.accCore.capacity();
    }
    return bytes;
}

uint64_t KeptBytes(const KeptCategoryResult& kept)
{
    uint64_t bytes = kept.rows.capacity() * sizeof(Protocol::OperatorDurationInfoRes);
    for (const auto& row : kept.rows) {
        bytes += row.name.capacity();
    }
    return bytes;
}

Protocol::OperatorStatisticReqParams MoreInfoQuery(const Protocol::OperatorMoreInfoParams& params)
{
    Protocol::OperatorStatisticReqParams query;
    query.rankId = params.rankId;
    query.deviceId = params.deviceId;
    query.group = params.group;
    query.orderBy = params.orderBy;
    query.order = params.order;
    query.filters = params.filters;
    return query;
}

std::string MoreInfoContext(const Protocol::OperatorMoreInfoParams& params, const std::string& rowsContext)
{
    std::string context = "more info";
    for (const std::string* field : {&rowsContext, &params.accCore, &params.opType, &params.opName, &params.shape}) {
        AppendKeyField(context, *field);
    }
    return context;
}

Protocol::OperatorStatisticReqParams KeptCategoryQuery(const Protocol::OperatorCategoryReqParams& params)
{
    Protocol::OperatorStatisticReqParams query;
    query.rankId = params.rankId;
    query.deviceId = params.deviceId;
    query.group = params.group;
    query.topK = params.topK;
    return query;
}

std::string KeptQueryKey(const Protocol::OperatorStatisticReqParams& params, const std::string& context)
{
    std::string key;
    const auto add = [&key](const std::string& field) { AppendKeyField(key, field); };
    add(context);
    add(params.isCompare ? "compare" : "page");
    add(params.deviceId);
    add(params.group);
    add(std::to_string(params.topK));
    add(params.orderBy);
    add(params.order);
    // Filters come last and take two fields each, so their number needs no field of its own. Their
    // order counts: the same filters in another order make another key.
    for (const auto& filter : params.filters) {
        add(filter.columnName);
        add(filter.value);
    }
    return key;
}

}  // namespace Vorn::Module::Summary

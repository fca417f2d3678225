/*
 * Builds the keys under which comparisons are kept and counts the bytes a kept statistic match
 * holds. Each key is a run of separate fields, so whatever changes the rows must be one of them,
 * or two different requests would share a result.
 */
#include "modules/operator/handler/KeptComparisons.h"

namespace Vorn::Module::Operator {

KeptComparisons& KeptComparisons::Instance()
{
    static KeptComparisons kept;
    return kept;
}

std::string KeptComparisons::SideKey(Summary::VirtualSummaryDataBase& database,
                                     const Protocol::OperatorStatisticReqParams& params)
{
    std::string key;
    AppendKeyField(key, database.GetDbPath());
    AppendKeyField(key, params.deviceId);
    AppendKeyField(key, database.DetailPairKey(params));
    return key;
}

std::string KeptComparisons::QueryKey(const char* kind, const Protocol::OperatorStatisticReqParams& params)
{
    std::string key;
    AppendKeyField(key, kind);
    AppendKeyField(key, params.group);
    // Filters enter in the order of the request: the same ones in another order make a different
    // key, which costs a rebuild but not a wrong result.
    for (const auto& filter : params.filters) {
        AppendKeyField(key, filter.columnName);
        AppendKeyField(key, filter.value);
    }
    return key;
}

uint64_t KeptComparisons::KeptBytes(const StatisticMatch& match)
{
    // Capacity counts, not size, because reserved room is held too. The string objects lie inside
    // the rows, so the loop adds just their heap text.
    uint64_t bytes = match.rows.capacity() * sizeof(Protocol::OperatorStatisticCmpInfoRes);
    for (const auto& row : match.rows) {
        for (const auto* part : {&row.diff, &row.baseline, &row.compare}) {
            for (const std::string* text : {&part->opType, &part->opName, &part->inputShape, &part->accCore,
                                            &part->totalTime, &part->count, &part->avgTime, &part->maxTime,
                                            &part->minTime}) {
                bytes += TextHeapBytes(*text);
            }
        }
    }
    return bytes;
}

}  // namespace Vorn::Module::Operator

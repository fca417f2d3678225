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
    for (const auto& filter : params.filters) {
        AppendKeyField(key, filter.columnName);
        AppendKeyField(key, filter.value);
    }
    return key;
}

}  // namespace Vorn::Module::Operator

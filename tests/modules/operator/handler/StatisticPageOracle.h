#pragma once
// The statistic comparison's page on whole rows, the oracle its kept road is checked against:
// the rows sorted by their diff rows, the first `top` kept (all when negative), then the page
// (a page past the end is the last page).

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "modules/operator/handler/OperatorRowSort.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"

namespace OperatorHandlerTest {

inline std::vector<Vorn::Protocol::OperatorStatisticCmpInfoRes> GetFixNumDiffCmpData(
    std::vector<Vorn::Protocol::OperatorStatisticCmpInfoRes> rows,
    const Vorn::Protocol::OperatorStatisticReqParams& params, int64_t top)
{
    using Vorn::Module::Operator::QueryOpStatisticInfoHandler;
    if (rows.empty()) {
        return {};
    }
    const std::vector<size_t> order = QueryOpStatisticInfoHandler::OrderOfDiffRows(rows, params);
    const size_t count = top < 0 ? rows.size() : std::min(rows.size(), static_cast<size_t>(top));
    const auto [offset, end] = Vorn::Module::Operator::LastPageRule(count, params.current, params.pageSize);
    std::vector<Vorn::Protocol::OperatorStatisticCmpInfoRes> page;
    for (size_t at = offset; at < end; ++at) {
        page.push_back(std::move(rows[order[at]]));
    }
    return page;
}

}  // namespace OperatorHandlerTest

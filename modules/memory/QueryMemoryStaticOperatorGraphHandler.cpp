#include "modules/memory/QueryMemoryStaticOperatorGraphHandler.h"

#include <string>

#include "common/NumberUtil.h"
#include "common/ParamCheck.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

using Protocol::MemoryStaticOperatorGraphResponse;
using Line = std::vector<std::string>;

constexpr int32_t GRAPH_QUERY_ERROR = 3113;
constexpr CompareCodes GRAPH_CODES{3114, 3115};
constexpr const char NO_VALUE[] = "NULL";

uint64_t NodeIndexOf(const Line& line)
{
    return line.empty() ? 0 : StringUtil::StringToInt<uint64_t>(line.front());
}

void AppendTail(const Line& line, Line& out)
{
    if (!line.empty()) {
        out.insert(out.end(), line.begin() + 1, line.end());
    }
}

void AppendMissing(size_t legends, Line& out)
{
    if (legends > 1) {
        out.insert(out.end(), legends - 1, NO_VALUE);
    }
}

}  // namespace

QueryMemoryStaticOperatorGraphHandler::QueryMemoryStaticOperatorGraphHandler()
    : MemoryRequestHandler(CMD_MEMORY_VIEW_STATIC_OP_MEMORY_GRAPH)
{
}

bool QueryMemoryStaticOperatorGraphHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::MemoryStaticOperatorGraphRequest&>(*request);
    auto response = std::make_unique<MemoryStaticOperatorGraphResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!CheckPathParamText(typed.rankId, error) || !CheckParamTextAllowEmpty(typed.modelName, error) ||
        !CheckParamTextAllowEmpty(typed.graphId, error)) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    const MemoryDatabaseHandle database = OpenRank(RankId(typed.rankId));
    if (database == nullptr) {
        return SendFailure(std::move(response));
    }
    if (!typed.isCompare) {
        if (!database->QueryStaticOperatorGraph(typed, *response)) {
            return SendFailure(std::move(response), GRAPH_QUERY_ERROR);
        }
        return SendSuccess(std::move(response));
    }
    MemoryStaticOperatorGraphResponse compare;
    MemoryStaticOperatorGraphResponse baseline;
    const bool read = RunCompareRoadOfCommand(command, typed.rankId, *database, nullptr, GRAPH_CODES,
                                              [&](VirtualMemoryDataBase& side, uint64_t, CompareSide which) {
                                                  auto& curve = which == CompareSide::COMPARE ? compare : baseline;
                                                  return side.QueryStaticOperatorGraph(typed, curve);
                                              });
    if (!read) {
        return SendFailure(std::move(response));
    }
    MergeLegends(compare, baseline, *response);
    MergeLines(compare, baseline, *response);
    return SendSuccess(std::move(response));
}

void QueryMemoryStaticOperatorGraphHandler::MergeLegends(const MemoryStaticOperatorGraphResponse& compare,
                                                         const MemoryStaticOperatorGraphResponse& baseline,
                                                         MemoryStaticOperatorGraphResponse& merged)
{
    merged.legends.clear();
    for (size_t i = 0; i < compare.legends.size(); ++i) {
        merged.legends.push_back(i == 0 ? compare.legends[i] : compare.legends[i] + " of Compare");
    }
    for (size_t i = 1; i < baseline.legends.size(); ++i) {
        merged.legends.push_back(baseline.legends[i] + " of Baseline");
    }
}

void QueryMemoryStaticOperatorGraphHandler::MergeLines(const MemoryStaticOperatorGraphResponse& compare,
                                                       const MemoryStaticOperatorGraphResponse& baseline,
                                                       MemoryStaticOperatorGraphResponse& merged)
{
    const size_t nc = compare.legends.size();
    const size_t nb = baseline.legends.size();
    merged.lines.clear();
    size_t i = 0;
    size_t j = 0;
    while (i < compare.lines.size() || j < baseline.lines.size()) {
        Line line;
        const bool compareLeft = i < compare.lines.size();
        const bool baselineLeft = j < baseline.lines.size();
        const uint64_t ci = compareLeft ? NodeIndexOf(compare.lines[i]) : 0;
        const uint64_t bi = baselineLeft ? NodeIndexOf(baseline.lines[j]) : 0;
        if (compareLeft && (!baselineLeft || ci < bi)) {
            line = compare.lines[i++];
            AppendMissing(nb, line);
        } else if (compareLeft && ci == bi) {
            line = compare.lines[i++];
            AppendTail(baseline.lines[j++], line);
        } else {
            const Line& row = baseline.lines[j++];
            line.push_back(row.empty() ? std::string() : row.front());
            AppendMissing(nc, line);
            AppendTail(row, line);
        }
        merged.lines.push_back(std::move(line));
    }
}

}  // namespace Vorn::Module::Memory

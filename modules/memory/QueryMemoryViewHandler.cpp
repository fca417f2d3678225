#include "modules/memory/QueryMemoryViewHandler.h"

#include <cmath>
#include <limits>
#include <utility>

#include "common/NumberUtil.h"
#include "common/TraceTimeManager.h"
#include "modules/memory/MemoryParse.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Memory {

namespace {

constexpr int32_t VIEW_QUERY_ERROR = 3123;
constexpr CompareCodes VIEW_CODES{3124, 3125};
constexpr double NO_SAMPLE = std::numeric_limits<double>::quiet_NaN();
constexpr const char TIME_LEGEND[] = "Time (ms)";

// A window bound: the number the text starts with; 0 for none or one that is not finite.
double ReadBound(const std::string& text)
{
    const double value = StringUtil::StringToFloat<double>(text);
    return std::isfinite(value) ? value : 0.0;
}

size_t RowCount(const Protocol::MemoryViewData& view)
{
    return view.legends.empty() ? 0 : view.values.size() / view.legends.size();
}

// The cells of row `row` after its time.
void AppendCurves(const Protocol::MemoryViewData& view, size_t row, std::vector<double>& out)
{
    const size_t width = view.legends.size();
    const auto first = view.values.begin() + static_cast<std::ptrdiff_t>(row * width + 1);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(width - 1));
}

void AppendMissing(size_t legends, std::vector<double>& out)
{
    if (legends > 1) {
        out.insert(out.end(), legends - 1, NO_SAMPLE);
    }
}

}  // namespace

QueryMemoryViewHandler::QueryMemoryViewHandler() : MemoryRequestHandler(CMD_MEMORY_VIEW_MEMORY_USAGE) {}

bool QueryMemoryViewHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    auto& typed = dynamic_cast<Protocol::MemoryViewRequest&>(*request);
    Protocol::MemoryViewParams& params = typed.params;
    auto response = std::make_unique<Protocol::MemoryViewResponse>();
    SetBaseResponse(typed, *response);
    std::string error;
    if (!params.CheckMemoryViewParams(error)) {
        return SendFailure(std::move(response), PARAMETER_ERROR);
    }
    const double start = ReadBound(params.start);
    const double end = ReadBound(params.end);
    response->rankOffsetNs = TraceTimeManager::Instance().GetFileOffset(params.rankId);

    // The baseline is part of a comparison's key: another baseline is another curve.
    std::string key = params.MakeViewKey();
    BaselineSide baseline;
    if (params.isCompare) {
        baseline = ResolveBaselineSide(command, true);
        if (baseline.id.empty()) {
            return SendFailure(std::move(response));
        }
        key += "@@@@" + baseline.id;
    }
    auto& cache = MemoryParse::Instance();
    if (cache.IsMemoryViewCached(key)) {
        Protocol::MemoryViewData window = cache.QueryMemoryViewCache(start, end, key);
        response->title = std::move(window.title);
        response->legends = std::move(window.legends);
        response->lines = std::move(window.lines);
        return SendSuccess(std::move(response));
    }

    Protocol::MemoryViewData view;
    if (!QueryView(params, baseline, view)) {
        return SendFailure(std::move(response));
    }
    // The first read of a key is the whole curve, thinned as every read is. It is thinned from
    // this request's own view: a concurrent request of another key may replace the shared entry
    // before this one reads it back.
    MemoryViewCache own;
    own.Set(key, view);
    response->lines = own.Query(0, 0, key).lines;
    cache.SetMemoryViewCache(key, view);
    response->title = std::move(view.title);
    response->legends = std::move(view.legends);
    return SendSuccess(std::move(response));
}

bool QueryMemoryViewHandler::QueryView(Protocol::MemoryViewParams& params, const BaselineSide& baselineSide,
                                       Protocol::MemoryViewData& view)
{
    const MemoryDatabaseHandle database = OpenRankDevice(RankId(params.rankId), params.deviceId);
    if (database == nullptr) {
        return false;
    }
    if (!params.isCompare) {
        const uint64_t offset = TraceTimeManager::Instance().GetFileOffset(params.rankId);
        if (!database->QueryMemoryView(params, view, offset)) {
            SetRequestError(VIEW_QUERY_ERROR);
            return false;
        }
        return true;
    }
    Protocol::MemoryViewData compare;
    Protocol::MemoryViewData baseline;
    if (!QueryCompareViews(params, baselineSide, *database, compare, baseline)) {
        return false;
    }
    MergeLegends(compare, baseline, view);
    MergeValues(compare, baseline, view);
    return true;
}

bool QueryMemoryViewHandler::QueryCompareViews(Protocol::MemoryViewParams& params, const BaselineSide& baselineSide,
                                               VirtualMemoryDataBase& database, Protocol::MemoryViewData& compare,
                                               Protocol::MemoryViewData& baseline)
{
    return RunCompareRoad(params.rankId, baselineSide, database, &params.deviceId, VIEW_CODES,
                          [&](VirtualMemoryDataBase& side, uint64_t offset, CompareSide which) {
                              auto& target = which == CompareSide::COMPARE ? compare : baseline;
                              return side.QueryMemoryView(params, target, offset);
                          });
}

void QueryMemoryViewHandler::MergeLegends(const Protocol::MemoryViewData& compare,
                                          const Protocol::MemoryViewData& baseline, Protocol::MemoryViewData& merged)
{
    merged.title.clear();
    merged.legends.clear();
    if (!compare.legends.empty()) {
        merged.legends.push_back(compare.legends.front());
    } else if (!baseline.legends.empty()) {
        merged.legends.push_back(baseline.legends.front());
    } else {
        merged.legends.emplace_back(TIME_LEGEND);
    }
    for (size_t i = 1; i < compare.legends.size(); ++i) {
        merged.legends.push_back(compare.legends[i] + " of Compare");
    }
    for (size_t i = 1; i < baseline.legends.size(); ++i) {
        merged.legends.push_back(baseline.legends[i] + " of Baseline");
    }
}

void QueryMemoryViewHandler::MergeValues(const Protocol::MemoryViewData& compare,
                                         const Protocol::MemoryViewData& baseline, Protocol::MemoryViewData& merged)
{
    const size_t nc = compare.legends.size();
    const size_t nb = baseline.legends.size();
    const size_t rc = RowCount(compare);
    const size_t rb = RowCount(baseline);
    merged.values.clear();
    size_t i = 0;
    size_t j = 0;
    while (i < rc || j < rb) {
        const double tc = i < rc ? compare.values[i * nc] : 0.0;
        const double tb = j < rb ? baseline.values[j * nb] : 0.0;
        if (j >= rb || (i < rc && tb > tc)) {
            merged.values.push_back(tc);
            AppendCurves(compare, i, merged.values);
            AppendMissing(nb, merged.values);
            ++i;
        } else if (i < rc && tb == tc) {
            merged.values.push_back(tc);
            AppendCurves(compare, i, merged.values);
            AppendCurves(baseline, j, merged.values);
            ++i;
            ++j;
        } else {
            merged.values.push_back(tb);
            AppendMissing(nc, merged.values);
            AppendCurves(baseline, j, merged.values);
            ++j;
        }
    }
}

}  // namespace Vorn::Module::Memory

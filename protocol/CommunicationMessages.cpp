/*
 * Checks the parameters of the communication requests, lines up and measures operator lists for
 * display, and writes the advisor response as JSON. Each check is a table of steps run in order
 * until one fails. The list functions build on each other: aligning on an operator works out one
 * offset per list, and the shift applies the offsets and recomputes the overall time limits. They
 * address lists by number, two per rank, and expect every list to be ordered by start time.
 */
#include "protocol/CommunicationMessages.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <tuple>

#include "common/ParamCheck.h"
#include "protocol/TableViewParams.h"

namespace Vorn::Protocol {

namespace {

using TextCheck = Module::ParamTextCheck;

// One parameter of a check: the text, how it is checked, the prefix of its failure.
struct TextStep {
    // A view into the parameter block being checked, so a step must not outlive the call it is
    // built for.
    std::string_view text;
    TextCheck check;
    const char* prefix;
};

// The steps in order; the first failure sets `error` to its prefix and the detail.
bool RunSteps(std::initializer_list<TextStep> steps, std::string& error)
{
    // all_of stops at the first false, so later steps do not run and cannot overwrite the error of
    // the first failure.
    return std::all_of(steps.begin(), steps.end(), [&error](const TextStep& step) {
        return Module::CheckParamTextPrefixed(step.check, step.text, step.prefix, error);
    });
}

constexpr TextCheck TEXT = Module::CheckParamText;
constexpr TextCheck OPTIONAL_TEXT = Module::CheckParamTextAllowEmpty;
// A cluster path: any path the file system accepts.
constexpr TextCheck PATH = Module::CheckPathParamText;
// A stage has no length limit but must not be empty.
constexpr TextCheck STAGE = Module::CheckParamTextNoLimit;

constexpr const char kIteration[] = "[Communication] Failed to check iteration id.";
constexpr const char kRank[] = "[Communication] Failed to check rank id.";
constexpr const char kOperatorName[] = "[Communication] Failed to operator name.";
constexpr const char kStage[] = "[Communication] Failed to check stage.";
constexpr const char kPgName[] = "[Communication] Failed to check pg name.";
constexpr const char kCluster[] = "[Communication] Failed to check cluster.";
constexpr const char kGroupIdHash[] = "[Communication] Failed to check group id hash.";
constexpr const char kBaselineIteration[] = "[Communication] Failed to check baseline iteration id.";

uint64_t EndOf(const OperatorTimeItem& item)
{
    return item.startTime + item.duration;
}

// The latest end of a list's items; with lists ordered by start it need not be the last one.
uint64_t ListEnd(const std::vector<OperatorTimeItem>& items)
{
    // Items (start 10, duration 50) and (start 20, duration 5) give 60, although the last item
    // ends at 25. An empty list gives 0.
    uint64_t end = 0;
    for (const auto& item : items) {
        end = std::max(end, EndOf(item));
    }
    return end;
}

// The end of the first item named `name`; nothing when the list has none.
std::optional<uint64_t> FirstEndOf(const std::vector<OperatorTimeItem>& items, const std::string& name)
{
    // First in list order, which is the earliest start in a sorted list; later items of the same
    // name are not considered.
    const auto it = std::find_if(items.begin(), items.end(), [&name](const auto& item) { return item.opName == name; });
    return it == items.end() ? std::nullopt : std::optional<uint64_t>(EndOf(*it));
}

void Shift(std::vector<OperatorTimeItem>& items, uint64_t offset)
{
    for (auto& item : items) {
        // The offset is unsigned, so items only move later, and as all move by the same amount
        // their order is kept.
        item.startTime += offset;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Checks

bool BandwidthDataParams::CheckParams(std::string& error) const
{
    // The order of the steps decides which failure is reported when several parameters are bad.
    return RunSteps({{iterationId, OPTIONAL_TEXT, kIteration},
                     {rankId, TEXT, kRank},
                     {operatorName, TEXT, kOperatorName},
                     {stage, STAGE, kStage},
                     {pgName, OPTIONAL_TEXT, kPgName},
                     {clusterPath, PATH, kCluster},
                     {groupIdHash, TEXT, kGroupIdHash}},
                    error);
}

bool DistributionDataParams::CheckParams(std::string& error) const
{
    return RunSteps({{iterationId, OPTIONAL_TEXT, kIteration},
                     {rankId, TEXT, kRank},
                     {operatorName, TEXT, "[Communication] Failed to check operator name."},
                     {transportType, TEXT, "[Communication] Failed to check transport type."},
                     {stage, STAGE, kStage},
                     {pgName, OPTIONAL_TEXT, kPgName},
                     {clusterPath, PATH, kCluster},
                     {groupIdHash, TEXT, kGroupIdHash}},
                    error);
}

bool MatrixBandwidthParams::CheckParams(std::string& error) const
{
    return RunSteps({{iterationId, OPTIONAL_TEXT, kIteration},
                     {operatorName, TEXT, kOperatorName},
                     {stage, STAGE, kStage},
                     {baselineIterationId, OPTIONAL_TEXT, kBaselineIteration},
                     {pgName, OPTIONAL_TEXT, kPgName},
                     {clusterPath, PATH, kCluster}},
                    error);
}

bool DurationListParams::CheckParams(std::string& error) const
{
    return RunSteps({{iterationId, OPTIONAL_TEXT, kIteration},
                     {operatorName, TEXT, kOperatorName},
                     {stage, STAGE, kStage},
                     {baselineIterationId, OPTIONAL_TEXT, kBaselineIteration},
                     {pgName, OPTIONAL_TEXT, kPgName},
                     {clusterPath, PATH, kCluster},
                     {baselineGroupIdHash, OPTIONAL_TEXT, "[Communication] Failed to check baseline group id hash."},
                     {groupIdHash, OPTIONAL_TEXT, kGroupIdHash}},
                    error);
}

DurationListParams MakeDurationQueryParams(const DurationListParams& params)
{
    // Works on a copy, so the caller keeps its comparison settings. Requests that differ only in
    // the four fields reset below end up with equal query parameters.
    DurationListParams query = params;
    query.isCompare = false;
    query.baselineIterationId.clear();
    query.clusterPath.clear();
    query.baselineGroupIdHash.clear();
    return query;
}

bool OperatorDetailsParams::CheckParams(std::string& error) const
{
    // The page numbers are checked first; when they fail, the texts are not looked at and the page
    // error stands.
    return CheckPageParams(pageSize, currentPage, error) &&
           RunSteps({{iterationId, OPTIONAL_TEXT, kIteration},
                     {rankId, OPTIONAL_TEXT, kRank},
                     {orderBy, OPTIONAL_TEXT, "[Communication] Failed to check orderBy."},
                     {order, OPTIONAL_TEXT, "[Communication] Failed to check order type."},
                     {stage, STAGE, kStage},
                     {queryType, TEXT, "[Communication] Failed to check query type."},
                     {pgName, OPTIONAL_TEXT, kPgName},
                     {clusterPath, PATH, kCluster},
                     {groupIdHash, TEXT, kCluster}},
                    error);
}

// ---------------------------------------------------------------------------------------
// Operator lists

bool StartsBefore(const OperatorTimeItem& left, const OperatorTimeItem& right)
{
    // Compares the start first and the duration on a tie: (5, 2) comes before (5, 9). Items equal
    // in both are not before each other, as std::sort requires.
    return std::tie(left.startTime, left.duration) < std::tie(right.startTime, right.duration);
}

void SortByStart(std::vector<OperatorTimeItem>& items)
{
    // The sort is not stable: items with equal start and duration may come out in any order.
    std::sort(items.begin(), items.end(), StartsBefore);
}

void OperatorListsResponseBody::AlignToOperator(const std::string& name)
{
    // The first occurrence's end in every list that holds the name, by list number.
    std::map<uint64_t, uint64_t> ends;
    // Tracks the largest of the first ends, the point to which the other lists are moved.
    uint64_t latest = 0;
    for (size_t rank = 0; rank < lists.size(); ++rank) {
        // The compare list of rank r has number 2r and its baseline 2r + 1, so rank 3 has 6 and 7.
        // ShiftByOffsets uses the same numbering; change both together.
        const std::pair<uint64_t, const std::vector<OperatorTimeItem>*> sides[] = {
            {2 * rank, &lists[rank].compare}, {2 * rank + 1, &lists[rank].baseline}};
        for (const auto& [number, items] : sides) {
            // A list without the name gets no entry, hence no offset, and stays where it is.
            if (const auto end = FirstEndOf(*items, name)) {
                ends[number] = *end;
                latest = std::max(latest, *end);
            }
        }
    }
    // No list holds the name, or every match ends at 0: there is nothing to move, and the time
    // limits stay as they were.
    if (latest == 0) {
        return;
    }
    std::map<uint64_t, uint64_t> offsets;
    for (const auto& [number, end] : ends) {
        // First ends of 100, 130 and 120 give offsets 30, 0 and 10, after which all three end at
        // 130. latest is the maximum, so the unsigned difference cannot wrap.
        offsets[number] = latest - end;
    }
    ShiftByOffsets(offsets);
}

void OperatorListsResponseBody::ShiftByOffsets(const std::map<uint64_t, uint64_t>& offsets)
{
    // Returns before the limits are reset, so without offsets minTime and maxTime keep their
    // values.
    if (offsets.empty()) {
        return;
    }
    for (size_t rank = 0; rank < lists.size(); ++rank) {
        // Offsets are looked up by list, so a number that belongs to no list is ignored.
        if (const auto it = offsets.find(2 * rank); it != offsets.end()) {
            Shift(lists[rank].compare, it->second);
        }
        if (const auto it = offsets.find(2 * rank + 1); it != offsets.end()) {
            Shift(lists[rank].baseline, it->second);
        }
    }
    // Recomputed over all lists, moved or not, because a list that stayed can now hold the
    // earliest start or the latest end. The starting values give way to the first list that has
    // items.
    minTime = UINT64_MAX;
    maxTime = 0;
    for (const auto& rank : lists) {
        for (const auto* items : {&rank.compare, &rank.baseline}) {
            if (!items->empty()) {
                // The front item is the earliest only because the list is ordered by start. The
                // latest end needs the full scan, since a long early item can outlast the later
                // ones.
                minTime = std::min(minTime, items->front().startTime);
                maxTime = std::max(maxTime, ListEnd(*items));
            }
        }
    }
}

std::vector<std::pair<uint64_t, uint64_t>> OperatorListsResponseBody::CoveredRanges() const
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& rank : lists) {
        for (const auto* items : {&rank.baseline, &rank.compare}) {
            if (!items->empty()) {
                // One range per list, from its first start to its latest end; gaps between the
                // items of a list count as covered.
                ranges.emplace_back(items->front().startTime, ListEnd(*items));
            }
        }
    }
    // Ordered by start, each range can only touch the last merged one, so a single pass is enough.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& range : ranges) {
        // Ranges that merely touch are joined too: (0, 10), (5, 20), (20, 25), (30, 40) become (0,
        // 25), (30, 40).
        if (!merged.empty() && range.first <= merged.back().second) {
            // The larger end is kept because a range can lie inside the one before: (0, 50)
            // followed by (10, 20) stays (0, 50).
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

bool CommunicationAdvisorResponse::WriteText(std::string& text) const
{
    return WriteWithBody(*this, text, [this](JsonStream& stream) {
        stream.Key("items");
        stream.StartArray();
        // Each item becomes an object of the form {"name": "n", "statistics": {"title": ["a",
        // "b"]}}. The titles are the keys and the cells are written as strings. Each start call
        // needs its matching end call, or the nesting of the body breaks.
        for (const CommunicationAdvisorItem& item : Items()) {
            stream.StartObject();
            stream.Member("name", item.name);
            stream.Key("statistics");
            stream.StartObject();
            for (const auto& [title, cells] : item.statistics) {
                stream.Key(title);
                stream.StartArray();
                for (const std::string& cell : cells) {
                    stream.Value(cell);
                }
                stream.EndArray();
            }
            stream.EndObject();
            stream.EndObject();
        }
        stream.EndArray();
    });
}

}  // namespace Vorn::Protocol

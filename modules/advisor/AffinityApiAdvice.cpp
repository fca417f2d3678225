/*
 * Finds runs of consecutive calls in a rank's trace that one replacement API can stand for, and
 * serves them sorted and in pages. QueryAffinityApi asks SharedAffinityApiAdvice for the kept
 * advice, which is built by loading the call table, matching the rules against it and sorting the
 * places of the matches. A row holds just a call index and a rule index; its texts are put
 * together when an item is made from it. Matching and sorting are separate steps with separate
 * keys, so one set of matches can serve several orders.
 */
#include "modules/advisor/AffinityApiAdvice.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "modules/advisor/KeptAffinityAdvice.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Advisor {

using Server::ServerLog;

namespace {

const char* const RMS_NORM = "plusket.npu_rms_norm";
const char* const FUSION_ATTENTION = "plusket.npu_fusion_attention";
const char* const VRAX_7 = "VRAX 7.0+";

// An entry lists the calls of a run in order, the replacement and a note. A bar parts the names
// accepted at one place, so "aten::permute|aten::transpose" followed by "aten::reshape|aten::view"
// covers four pairs. Matching respects order, which is why mul, sigmoid and sigmoid, mul are two
// entries. An entry's position in the list is the rule index stored in the rows, and it needs at
// least one call.
std::vector<AffinityApiRule> BuildRules()
{
    const std::string silu = "plusket.npu_silu / plusket.contrib.module.SiLU";
    const std::string softmax = "plusket.npu_scaled_masked_softmax";
    const std::string transpose = "plusket.npu_confusion_transpose";
    const std::string rotary = "plusket.npu_rotary_mul";
    const std::string swiglu = "plusket.npu_swiglu";
    const std::string geglu = "plusket.npu_geglu";
    return {
        {{"aten::gelu"}, "plusket.fast_gelu", ""},
        {{"aten::linear"}, "plusket.npu_linear", ""},
        {{"aten::mish"}, "plusket.npu_mish / plusket.contrib.module.Mish", ""},
        {{"aten::silu"}, silu, ""},
        {{"aten::mul", "aten::sigmoid"}, silu, ""},
        {{"aten::sigmoid", "aten::mul"}, silu, ""},
        {{"aten::add", "aten::reciprocal", "aten::mul"}, "optimizer.clip_grad_norm_fused_", ""},
        {{"aten::softmax", "aten::masked_fill_|aten::add"}, softmax, ""},
        {{"aten::softmax", "aten::mul", "aten::masked_fill_|aten::add"}, softmax, ""},
        {{"aten::permute|aten::transpose", "aten::reshape|aten::view"}, transpose, ""},
        {{"aten::permute|aten::transpose", "aten::contiguous", "aten::reshape|aten::view"}, transpose, ""},
        {{"aten::reshape|aten::view", "aten::permute|aten::transpose"}, transpose, ""},
        {{"aten::reshape|aten::view", "aten::contiguous", "aten::permute|aten::transpose"}, transpose, ""},
        {{"aten::chunk|aten::slice", "aten::neg", "aten::cat", "aten::add"}, rotary, VRAX_7},
        {{"aten::chunk|aten::slice", "aten::neg", "aten::cat", "aten::mul", "aten::add"}, rotary, VRAX_7},
        {{"aten::chunk|aten::slice", "aten::neg", "aten::cat", "aten::mul", "aten::mul", "aten::add"}, rotary, VRAX_7},
        {{"aten::matmul", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::add", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::mul", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::add", "aten::mul", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::masked_fill_softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::add", "aten::masked_fill_softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::mul", "aten::masked_fill_softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::add", "aten::mul", "aten::masked_fill_softmax", "aten::matmul"}, FUSION_ATTENTION,
         VRAX_7},
        {{"aten::matmul", "dropout", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::add", "dropout", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::mul", "dropout", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::add", "aten::mul", "dropout", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION,
         VRAX_7},
        {{"aten::matmul", "aten::masked_fill_dropout", "aten::softmax", "aten::matmul"}, FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::add", "aten::masked_fill_dropout", "aten::softmax", "aten::matmul"},
         FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::mul", "aten::masked_fill_dropout", "aten::softmax", "aten::matmul"},
         FUSION_ATTENTION, VRAX_7},
        {{"aten::matmul", "aten::add", "aten::mul", "aten::masked_fill_dropout", "aten::softmax", "aten::matmul"},
         FUSION_ATTENTION, VRAX_7},
        {{"aten::rsqrt", "aten::mul"}, RMS_NORM, VRAX_7},
        {{"aten::pow", "aten::rsqrt", "aten::mul"}, RMS_NORM, VRAX_7},
        {{"aten::mean", "aten::rsqrt", "aten::mul"}, RMS_NORM, VRAX_7},
        {{"aten::pow", "aten::mean", "aten::rsqrt", "aten::mul"}, RMS_NORM, VRAX_7},
        {{"aten::add", "aten::rsqrt", "aten::mul"}, RMS_NORM, VRAX_7},
        {{"aten::pow", "aten::add", "aten::rsqrt", "aten::mul"}, RMS_NORM, VRAX_7},
        {{"aten::mean", "aten::add", "aten::rsqrt", "aten::mul"}, RMS_NORM, VRAX_7},
        {{"aten::pow", "aten::mean", "aten::add", "aten::rsqrt", "aten::mul"}, RMS_NORM, VRAX_7},
        {{"aten::rsqrt", "aten::mul", "aten::type_as"}, RMS_NORM, VRAX_7},
        {{"aten::pow", "aten::rsqrt", "aten::mul", "aten::type_as"}, RMS_NORM, VRAX_7},
        {{"aten::mean", "aten::rsqrt", "aten::mul", "aten::type_as"}, RMS_NORM, VRAX_7},
        {{"aten::pow", "aten::mean", "aten::rsqrt", "aten::mul", "aten::type_as"}, RMS_NORM, VRAX_7},
        {{"aten::add", "aten::rsqrt", "aten::mul", "aten::type_as"}, RMS_NORM, VRAX_7},
        {{"aten::pow", "aten::add", "aten::rsqrt", "aten::mul", "aten::type_as"}, RMS_NORM, VRAX_7},
        {{"aten::mean", "aten::add", "aten::rsqrt", "aten::mul", "aten::type_as"}, RMS_NORM, VRAX_7},
        {{"aten::pow", "aten::mean", "aten::add", "aten::rsqrt", "aten::mul", "aten::type_as"}, RMS_NORM, VRAX_7},
        {{"aten::slice|aten::chunk", "aten::silu", "aten::mul"}, swiglu, VRAX_7},
        {{"aten::slice|aten::chunk", "aten::mul", "aten::silu"}, swiglu, VRAX_7},
        {{"aten::slice|aten::chunk", "aten::sigmoid", "aten::mul", "aten::mul"}, swiglu, VRAX_7},
        {{"aten::slice|aten::chunk", "aten::mul", "aten::sigmoid", "aten::mul"}, swiglu, VRAX_7},
        {{"aten::slice|aten::chunk", "aten::mul", "aten::mul", "aten::sigmoid"}, swiglu, VRAX_7},
        {{"aten::slice|aten::chunk", "aten::gelu", "aten::mul"}, geglu, "VRAX 8.0+"},
        {{"aten::slice|aten::chunk", "aten::mul", "aten::gelu"}, geglu, "VRAX 8.0+"},
    };
}

}  // namespace

AffinityApiRule::AffinityApiRule(std::vector<std::string> originApis, std::string replace, std::string ruleNote)
    : replaceApi(std::move(replace)), note(std::move(ruleNote))
{
    for (const std::string& element : originApis) {
        // The bar is escaped because the separator is a regular expression, in which a bare bar
        // means alternation.
        alternatives.push_back(StringUtil::SplitByRegex(element, "\\|"));
        // The text shown to the user keeps the bars, for example "aten::softmax,
        // aten::masked_fill_|aten::add".
        originText += (originText.empty() ? "" : ", ") + element;
    }
}

// Rows refer to rules by their index in this list, so it must not change while advice is kept; the
// constant static ensures that.
const std::vector<AffinityApiRule>& AffinityApiRules()
{
    static const std::vector<AffinityApiRule> rules = BuildRules();
    return rules;
}

// The names a request may sort by; SharedAffinityApiAdvice replaces any other by "duration". A
// column added here also needs a case in ToSortColumn and in the sort key, or it would sort by
// duration.
const std::vector<std::string>& AffinityApiSortColumns()
{
    static const std::vector<std::string> columns = {"startTime", "duration", "pid", "tid", "name"};
    return columns;
}

const std::vector<std::string>& AffinityApiExportTitles()
{
    static const std::vector<std::string> titles = {"Name",         "Origin API", "Replacement API", "Start Time",
                                                    "Duration(ns)", "Process Id", "Thread Id",       "Notes"};
    return titles;
}

// The names a run can begin with, handed to the trace query. The set drops repeats: "aten::matmul"
// begins many rules but appears once.
std::set<std::string> CollectFirstApiNames(const std::vector<AffinityApiRule>& rules)
{
    std::set<std::string> names;
    for (const AffinityApiRule& rule : rules) {
        names.insert(rule.FirstApiNames().begin(), rule.FirstApiNames().end());
    }
    return names;
}

namespace {

// Stands for a text that no rule mentions. Real codes count up from 0, one per distinct name, and
// stay far below it.
constexpr uint32_t NO_CODE = UINT32_MAX;

// The rules with every name they accept as a small code: matching compares numbers, not texts.
struct CodedRules {
    std::unordered_map<std::string, uint32_t> codes;
    std::vector<std::vector<std::vector<uint32_t>>> elements;  // per rule, per element, the accepted codes
    std::vector<std::vector<uint32_t>> rulesByFirst;           // per code, in rule order
};

// Built once, on first use, from the constant rule list, so the indices in it agree with
// AffinityApiRules.
const CodedRules& RuleCodes()
{
    static const CodedRules coded = [] {
        CodedRules built;
        const auto& rules = AffinityApiRules();
        for (const AffinityApiRule& rule : rules) {
            std::vector<std::vector<uint32_t>> elements;
            for (const std::vector<std::string>& names : rule.Elements()) {
                std::vector<uint32_t> accepted;
                for (const std::string& name : names) {
                    // The map's size is taken before the insertion, so new names get 0, 1, 2 and
                    // so on without gaps, and a known name keeps its code. The first four rules
                    // number gelu, linear, mish and silu 0 to 3; the fifth adds mul as 4 and
                    // sigmoid as 5, and the sixth reuses both.
                    accepted.push_back(built.codes.try_emplace(name, static_cast<uint32_t>(built.codes.size()))
                                           .first->second);
                }
                elements.push_back(std::move(accepted));
            }
            built.elements.push_back(std::move(elements));
        }
        // Sized once all codes are known, so that any code can be used as an index. A name that
        // begins no rule, such as "aten::neg", has an empty list.
        built.rulesByFirst.resize(built.codes.size());
        for (uint32_t rule = 0; rule < rules.size(); ++rule) {
            // A rule whose first place accepts several names is entered under each of them.
            for (const uint32_t code : built.elements[rule].front()) {
                built.rulesByFirst[code].push_back(rule);
            }
        }
        return built;
    }();
    return coded;
}

// Whether `elements` accept the calls from `position` on, none of them at or past `end`.
bool CodesMatchAt(const std::vector<std::vector<uint32_t>>& elements, const Timeline::AffinityCallTable& table,
                  const std::vector<uint32_t>& textCodes, size_t position, size_t end)
{
    // A run must fit into its group: three elements from position 8 need an end of at least 11.
    if (position + elements.size() > end) {
        return false;
    }
    // Starts at 1 because the caller found the rule through the code of the first call, which
    // therefore matches already.
    for (size_t i = 1; i < elements.size(); ++i) {
        const uint32_t code = textCodes[table.calls[position + i].name];
        if (code == NO_CODE || std::find(elements[i].begin(), elements[i].end(), code) == elements[i].end()) {
            return false;
        }
    }
    return true;
}

enum class SortColumn { Start, Duration, Pid, Tid, Name };

// Text that is not recognised means duration, the same default SharedAffinityApiAdvice uses.
SortColumn ToSortColumn(const std::string& orderBy)
{
    if (orderBy == "startTime") {
        return SortColumn::Start;
    }
    if (orderBy == "pid") {
        return SortColumn::Pid;
    }
    if (orderBy == "tid") {
        return SortColumn::Tid;
    }
    if (orderBy == "name") {
        return SortColumn::Name;
    }
    return SortColumn::Duration;
}

// Builds the item from a match it may take the texts of.
void FillItem(AffinityApiMatch&& match, const std::string& rankId, Protocol::AffinityAPIItem& item)
{
    item.id = std::move(match.id);
    item.rankId = rankId;
    item.startTime = match.start;
    // Both are unsigned, so an end before the start would wrap to a huge duration.
    // ToAffinityApiItem rules that out before it calls this.
    item.duration = match.end - match.start;
    item.pid = std::move(match.pid);
    item.tid = std::move(match.tid);
    // MatchAt has already raised a negative depth to 0, so the cast cannot wrap.
    item.depth = static_cast<uint64_t>(match.depth);
    item.name = std::move(match.name);
    item.originAPI = std::move(match.originApi);
    item.replaceAPI = std::move(match.replaceApi);
    item.note = std::move(match.note);
}

// Also writes the log line, so one is logged per bad row asked about. Equal times are accepted and
// give a duration of 0.
bool EndsBeforeStart(uint64_t start, uint64_t end)
{
    if (end < start) {
        ServerLog::Error("The original data seems to have an issue, as the end time is smaller than the "
                         "timestamp.Please check the rationality of the data.");
        return true;
    }
    return false;
}

}  // namespace

// Looks up each entry of the table's texts once, so that the calls, which refer to texts by index,
// are compared as numbers. Rows come out by group, then by hit, then by rule index. One call can
// give several rows: rsqrt, mul, type_as in sequence matches both the rule for the first two and
// the one for all three.
std::vector<AffinityAdviceRow> MatchAffinityApiRules(const Timeline::AffinityCallTable& table)
{
    const CodedRules& coded = RuleCodes();
    std::vector<uint32_t> textCodes(table.texts.size(), NO_CODE);
    for (size_t i = 0; i < table.texts.size(); ++i) {
        const auto found = coded.codes.find(table.texts[i]);
        if (found != coded.codes.end()) {
            textCodes[i] = found->second;
        }
    }
    std::vector<AffinityAdviceRow> rows;
    for (const Timeline::AffinityCallGroup& group : table.groups) {
        for (const uint32_t position : group.hits) {
            // CodesMatchAt checks the upper end of a run but not where it begins, so a hit outside
            // the group is dropped here.
            if (position < group.begin || position >= group.end) {
                continue;
            }
            const uint32_t code = textCodes[table.calls[position].name];
            // Must come before the lookup below, since NO_CODE lies past the end of rulesByFirst.
            if (code == NO_CODE) {
                continue;
            }
            for (const uint32_t rule : coded.rulesByFirst[code]) {
                if (CodesMatchAt(coded.elements[rule], table, textCodes, position, group.end)) {
                    rows.push_back({position, rule});
                }
            }
        }
    }
    return rows;
}

// Returns places in matches.rows and leaves the rows as they are, so that several orders can share
// the same matches. Any order other than "ASC" sorts descending.
std::vector<uint32_t> SortAffinityAdviceRows(const AffinityMatches& matches, const std::string& orderBy,
                                             const std::string& order)
{
    const bool ascending = order == "ASC";
    const SortColumn column = ToSortColumn(orderBy);
    const auto& calls = matches.table.calls;
    // The ranks let texts be compared as numbers. They are worked out just for pid, tid and name;
    // for the two time columns the vector stays empty and the key does not touch it.
    const std::vector<uint32_t> ranks =
        column == SortColumn::Start || column == SortColumn::Duration ? std::vector<uint32_t>()
                                                                      : matches.table.TextRanks();
    const auto key = [&](const AffinityAdviceRow& row) -> uint64_t {
        const Timeline::AffinityCall& call = calls[row.call];
        switch (column) {
            case SortColumn::Start:
                return call.start;
            case SortColumn::Pid:
                return ranks[call.pid];
            case SortColumn::Tid:
                return ranks[call.tid];
            case SortColumn::Name:
                return ranks[call.name];
            case SortColumn::Duration:
                break;
        }
        // A reversed call counts as 0 instead of wrapping: start 10 and end 7 would otherwise sort
        // as the longest of all. It is reported later, when an item is made from its row.
        return call.end < call.start ? 0 : call.end - call.start;
    };
    // (key, place): equal keys keep the matching's order, as a stable sort would.
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    keyed.reserve(matches.rows.size());
    for (size_t i = 0; i < matches.rows.size(); ++i) {
        keyed.emplace_back(key(matches.rows[i]), static_cast<uint32_t>(i));
    }
    std::sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return ascending ? a.first < b.first : b.first < a.first;
        }
        // Places ascend in a descending sort too: the keys 5, 9, 5 give the places 1, 0, 2. As no
        // two places are equal, the result is fully determined although std::sort is not stable.
        return a.second < b.second;
    });
    std::vector<uint32_t> sorted;
    sorted.reserve(keyed.size());
    for (const auto& [value, place] : keyed) {
        sorted.push_back(place);
    }
    return sorted;
}

// The index counts in sorted order and is translated to a place in the matches. It is not checked,
// so it must be below advice.order.size().
const AffinityAdviceRow& RowAt(const AffinityAdvice& advice, size_t index)
{
    return advice.base->rows[advice.order[index]];
}

// Copies the texts out of the call table and the rule, so the caller may move them on without
// touching the shared advice.
AffinityApiMatch MatchAt(const AffinityAdvice& advice, size_t index)
{
    const AffinityAdviceRow& row = RowAt(advice, index);
    const Timeline::AffinityCallTable& table = advice.base->table;
    const Timeline::AffinityCall& call = table.calls[row.call];
    const AffinityApiRule& rule = AffinityApiRules()[row.rule];
    AffinityApiMatch match;
    match.id = call.id;
    match.pid = table.texts[call.pid];
    match.tid = table.texts[call.tid];
    match.name = table.texts[call.name];
    // A negative depth becomes 0, because FillItem casts it to an unsigned type, where -1 would
    // turn into the largest value.
    match.depth = std::max(call.depth, 0);
    match.start = call.start;
    match.end = call.end;
    match.originApi = rule.OriginApiText();
    match.replaceApi = rule.ReplaceApi();
    match.note = rule.Note();
    return match;
}

namespace {

// Every advice row of the database in matching order; empty when the trace query failed.
std::optional<AffinityMatches> MatchCalls(Timeline::VirtualTraceDatabase& database, const AdvisorQueryParams& params,
                                          uint64_t minimum)
{
    AffinityMatches matches;
    if (!database.QueryAffinityCallTable(params, CollectFirstApiNames(AffinityApiRules()), minimum, matches.table)) {
        ServerLog::Error("Failed to Query Affinity API from database.");
        // Kept apart from a result without rows, which is valid and means that no rule matched.
        return std::nullopt;
    }
    matches.rows = MatchAffinityApiRules(matches.table);
    return matches;
}

}  // namespace

std::shared_ptr<const AffinityAdvice> SharedAffinityApiAdvice(const AffinityApiQuery& query, int32_t& errorCode,
                                                              std::string* dbPath)
{
    auto& statuses = ParseStatusManager::Instance();
    // The generation and the parse state are read before the calls. Read afterwards, a parse
    // ending in between would mark an incomplete set of rows as fit to keep, and rows of an old
    // import could pass under the number of a new one.
    const uint64_t generation = statuses.GetImportGeneration();
    // Rows of a rank still being parsed are answered but not kept: its calls are still growing.
    const bool keep = statuses.IsParseFinished(query.rankId);
    const auto database = Timeline::GetTraceDatabase(RankId(query.rankId));
    if (database == nullptr) {
        ServerLog::Error("Failed to get connection for Affinity API query. fileId:", query.rankId);
        errorCode = ADVISOR_ERROR_CONNECT_DATABASE;
        return nullptr;
    }
    AdvisorQueryParams params;
    const auto& columns = AffinityApiSortColumns();
    // Restricts the column to the known list, as the query record demands of whoever fills it.
    params.orderBy =
        std::find(columns.begin(), columns.end(), query.orderBy) != columns.end() ? query.orderBy : "duration";
    // Only the exact word "ascend" sorts ascending; any other text, even "ASC", gives descending.
    params.order = query.order == "ascend" ? "ASC" : "DESC";
    params.currentPage = query.current;
    params.pageSize = query.pageSize;
    params.startTime = query.startTime;
    params.endTime = query.endTime;
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    const std::string path = database->GetDbPath();
    // Holds what the matches depend on. The minimum timestamp belongs to it because the window is
    // relative to it. Page and sort stay out: pages are cut from the full order later, and the
    // sort has a key of its own in the call below.
    const AffinityAdviceKey key{query.rankId, path, minimum, params.startTime, params.endTime};
    // The first function makes the matches, the second sorts them. Both capture this function's
    // locals by reference, so they may run only while it is still active.
    auto rows = KeptAffinityAdvice::Instance().GetOrBuild(
        generation, key.Text(), params.orderBy + KeptAffinityAdvice::KEY_SEPARATOR + params.order, keep,
        [&] { return MatchCalls(*database, params, minimum); },
        [&](const AffinityMatches& matches) -> std::optional<std::vector<uint32_t>> {
            return SortAffinityAdviceRows(matches, params.orderBy, params.order);
        });
    // Nothing was built or found; the caller gets the code of a failed query, distinct from that
    // of a failed connection.
    if (!rows) {
        errorCode = ADVISOR_ERROR_QUERY_AFFINITY_API;
        return nullptr;
    }
    // The path is optional and is written on success alone.
    if (dbPath != nullptr) {
        *dbPath = path;
    }
    return rows;
}

bool ToAffinityApiItem(const AffinityAdvice& advice, size_t index, const std::string& rankId,
                       Protocol::AffinityAPIItem& item)
{
    AffinityApiMatch match = MatchAt(advice, index);
    // Checked before the item is filled, so on false the item is left untouched.
    if (EndsBeforeStart(match.start, match.end)) {
        return false;
    }
    FillItem(std::move(match), rankId, item);
    return true;
}

// Looks at the first call of each matched run and stops at the first bad one, so at most one line
// is logged. Advice without rows passes.
bool EveryRowEndsAfterItStarts(const AffinityAdvice& advice)
{
    const auto& calls = advice.base->table.calls;
    return std::none_of(advice.base->rows.begin(), advice.base->rows.end(), [&calls](const AffinityAdviceRow& row) {
        return EndsBeforeStart(calls[row.call].start, calls[row.call].end);
    });
}

bool QueryAffinityApi(const AffinityApiQuery& query, Protocol::AffinityAPIResponse& response, int32_t& errorCode)
{
    std::string dbPath;
    // A failed trace query fails the request: no rows would read as "nothing to advise".
    const auto kept = SharedAffinityApiAdvice(query, errorCode, &dbPath);
    if (!kept) {
        return false;
    }
    const uint64_t total = kept->order.size();
    // Pages count from 1: page 3 at 20 rows a page starts at index 40. A page number below 1 is
    // read as the first page.
    const uint64_t first = query.current < 1 ? 0 : (query.current - 1) * query.pageSize;
    std::vector<Protocol::AffinityAPIItem> page;
    // Counting from the first index avoids first + pageSize, which could overflow for a huge page
    // size. A page past the end is simply empty and still succeeds with the full count.
    for (uint64_t i = first; i < total && i - first < query.pageSize; ++i) {
        Protocol::AffinityAPIItem item;
        // One bad row fails the whole page, while bad rows on other pages go unnoticed here.
        if (!ToAffinityApiItem(*kept, i, query.rankId, item)) {
            errorCode = ADVISOR_ERROR_END_BEFORE_START;
            return false;
        }
        page.push_back(std::move(item));
    }
    // The response is filled after the last row has passed, so a failed request leaves no partial
    // data in it.
    response.data = std::move(page);
    response.count = total;
    response.dbPath = dbPath;
    return true;
}

}  // namespace Vorn::Module::Advisor

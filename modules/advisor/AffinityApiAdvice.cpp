#include "modules/advisor/AffinityApiAdvice.h"

#include <algorithm>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/ParseStatusManager.h"
#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "framework/ServerLog.h"
#include "modules/advisor/AdvisorQueryRecords.h"
#include "modules/advisor/KeptAffinityAdvice.h"

namespace Vorn::Module::Advisor {

using Server::ServerLog;

namespace {

const char* const RMS_NORM = "plusket.npu_rms_norm";
const char* const FUSION_ATTENTION = "plusket.npu_fusion_attention";
const char* const VRAX_7 = "VRAX 7.0+";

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

bool Accepts(const std::vector<std::string>& alternatives, const std::string& name)
{
    return std::find(alternatives.begin(), alternatives.end(), name) != alternatives.end();
}

// Byte-wise text order (unsigned bytes; a prefix first), which std::string gives. The keys
// are sorted with the rows' places and the rows moved once: a row holds seven texts, and
// sorting 10^5 of them in place moves each many times.
template <typename Key>
void SortBy(std::vector<AffinityApiMatch>& rows, bool ascending, Key key)
{
    using KeyValue = std::decay_t<decltype(key(rows.front()))>;
    using Stored = std::conditional_t<std::is_same_v<KeyValue, std::string>, const std::string*, KeyValue>;
    std::vector<std::pair<Stored, size_t>> order;
    order.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if constexpr (std::is_pointer_v<Stored>) {
            order.emplace_back(&key(rows[i]), i);
        } else {
            order.emplace_back(key(rows[i]), i);
        }
    }
    const auto value = [](const Stored& stored) -> const KeyValue& {
        if constexpr (std::is_pointer_v<Stored>) {
            return *stored;
        } else {
            return stored;
        }
    };
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return ascending ? value(a.first) < value(b.first) : value(b.first) < value(a.first);
    });
    std::vector<AffinityApiMatch> sorted;
    sorted.reserve(rows.size());
    for (const auto& [stored, index] : order) {
        sorted.push_back(std::move(rows[index]));
    }
    rows = std::move(sorted);
}

}  // namespace

AffinityApiRule::AffinityApiRule(std::vector<std::string> originApis, std::string replace, std::string ruleNote)
    : replaceApi(std::move(replace)), note(std::move(ruleNote))
{
    for (const std::string& element : originApis) {
        alternatives.push_back(StringUtil::SplitByRegex(element, "\\|"));
        originText += (originText.empty() ? "" : ", ") + element;
    }
}

bool AffinityApiRule::FirstAccepts(const std::string& name) const
{
    return !alternatives.empty() && Accepts(alternatives.front(), name);
}

bool AffinityApiRule::MatchesAt(const std::vector<Protocol::FlowDetailItem>& calls, size_t position) const
{
    if (position >= calls.size() || !FirstAccepts(calls[position].name) ||
        position + alternatives.size() > calls.size()) {
        return false;
    }
    for (size_t i = 1; i < alternatives.size(); ++i) {
        if (!Accepts(alternatives[i], calls[position + i].name)) {
            return false;
        }
    }
    return true;
}

const std::vector<AffinityApiRule>& AffinityApiRules()
{
    static const std::vector<AffinityApiRule> rules = BuildRules();
    return rules;
}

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

std::set<std::string> CollectFirstApiNames(const std::vector<AffinityApiRule>& rules)
{
    std::set<std::string> names;
    for (const AffinityApiRule& rule : rules) {
        names.insert(rule.FirstApiNames().begin(), rule.FirstApiNames().end());
    }
    return names;
}

namespace {

// First-API name -> the rules it can begin, in rule order; built once, read only afterwards.
const std::map<std::string, std::vector<size_t>>& RulesByFirstApi()
{
    static const std::map<std::string, std::vector<size_t>> index = [] {
        std::map<std::string, std::vector<size_t>> built;
        const auto& rules = AffinityApiRules();
        for (size_t i = 0; i < rules.size(); ++i) {
            for (const std::string& name : rules[i].FirstApiNames()) {
                built[name].push_back(i);
            }
        }
        return built;
    }();
    return index;
}

}  // namespace

std::vector<size_t> FindRulesByFirstApi(const std::string& name)
{
    const auto found = RulesByFirstApi().find(name);
    return found == RulesByFirstApi().end() ? std::vector<size_t>() : found->second;
}

void MatchAffinityApiRules(const std::vector<Protocol::FlowDetailItem>& calls, const std::vector<uint32_t>& positions,
                           std::vector<AffinityApiMatch>& rows)
{
    const auto& rules = AffinityApiRules();
    for (const uint32_t position : positions) {
        if (position >= calls.size()) {
            continue;
        }
        const Protocol::FlowDetailItem& call = calls[position];
        const auto candidates = RulesByFirstApi().find(call.name);
        if (candidates == RulesByFirstApi().end()) {
            continue;
        }
        for (const size_t index : candidates->second) {
            const AffinityApiRule& rule = rules[index];
            if (!rule.MatchesAt(calls, position)) {
                continue;
            }
            AffinityApiMatch match;
            match.id = call.id;
            match.pid = call.pid;
            match.tid = call.tid;
            match.name = call.name;
            match.depth = std::max(call.depth, 0);
            match.start = call.timestamp;
            match.end = call.duration;  // the trace query keeps the end here
            match.originApi = rule.OriginApiText();
            match.replaceApi = rule.ReplaceApi();
            match.note = rule.Note();
            rows.push_back(std::move(match));
        }
    }
}

void SortAffinityApiRows(std::vector<AffinityApiMatch>& rows, const std::string& orderBy, const std::string& order)
{
    const bool ascending = order == "ASC";
    if (orderBy == "startTime") {
        SortBy(rows, ascending, [](const AffinityApiMatch& row) { return row.start; });
    } else if (orderBy == "pid") {
        SortBy(rows, ascending, [](const AffinityApiMatch& row) -> const std::string& { return row.pid; });
    } else if (orderBy == "tid") {
        SortBy(rows, ascending, [](const AffinityApiMatch& row) -> const std::string& { return row.tid; });
    } else if (orderBy == "name") {
        SortBy(rows, ascending, [](const AffinityApiMatch& row) -> const std::string& { return row.name; });
    } else {
        SortBy(rows, ascending, [](const AffinityApiMatch& row) { return row.Duration(); });
    }
}

namespace {

// Every advice row of the database, sorted as `params` says; empty when the trace query failed.
std::optional<std::vector<AffinityApiMatch>> MatchAndSort(Timeline::VirtualTraceDatabase& database,
                                                          const AdvisorQueryParams& params, uint64_t minimum)
{
    std::map<uint64_t, std::vector<Protocol::FlowDetailItem>> calls;
    std::map<uint64_t, std::vector<uint32_t>> positions;
    if (!database.QueryAffinityApi(params, CollectFirstApiNames(AffinityApiRules()), minimum, calls, positions)) {
        ServerLog::Error("Failed to Query Affinity API from database.");
        return std::nullopt;
    }
    std::vector<AffinityApiMatch> matched;
    static const std::vector<uint32_t> none;
    for (const auto& [group, groupCalls] : calls) {
        const auto found = positions.find(group);
        MatchAffinityApiRules(groupCalls, found == positions.end() ? none : found->second, matched);
    }
    SortAffinityApiRows(matched, params.orderBy, params.order);
    return matched;
}

}  // namespace

std::shared_ptr<const std::vector<AffinityApiMatch>> SharedAffinityApiAdvice(const AffinityApiQuery& query,
                                                                             int32_t& errorCode, std::string* dbPath)
{
    auto& statuses = ParseStatusManager::Instance();
    const uint64_t generation = statuses.GetImportGeneration();
    // Rows of a rank still being parsed are answered but not kept: its calls are still growing.
    const bool keep = statuses.IsParseFinished(query.rankId);
    const auto database = Timeline::DataBaseManager::Instance().GetTraceDatabase(query.rankId);
    if (database == nullptr) {
        ServerLog::Error("Failed to get connection for Affinity API query. fileId:", query.rankId);
        errorCode = ADVISOR_ERROR_CONNECT_DATABASE;
        return nullptr;
    }
    AdvisorQueryParams params;
    const auto& columns = AffinityApiSortColumns();
    params.orderBy =
        std::find(columns.begin(), columns.end(), query.orderBy) != columns.end() ? query.orderBy : "duration";
    params.order = query.order == "ascend" ? "ASC" : "DESC";
    params.currentPage = query.current;
    params.pageSize = query.pageSize;
    params.startTime = query.startTime;
    params.endTime = query.endTime;
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    const std::string path = database->GetDbPath();
    const AffinityAdviceKey key{query.rankId, path, minimum, params.orderBy, params.order, params.startTime,
                                params.endTime};
    auto rows = KeptAffinityAdvice::Instance().GetOrBuild(generation, key.Text(), keep,
                                                          [&] { return MatchAndSort(*database, params, minimum); });
    if (!rows) {
        errorCode = ADVISOR_ERROR_QUERY_AFFINITY_API;
        return nullptr;
    }
    if (dbPath != nullptr) {
        *dbPath = path;
    }
    return rows;
}

bool CollectAffinityApiAdvice(const AffinityApiQuery& query, std::vector<AffinityApiMatch>& rows, int32_t& errorCode,
                              std::string* dbPath)
{
    const auto kept = SharedAffinityApiAdvice(query, errorCode, dbPath);
    if (!kept) {
        return false;
    }
    rows.insert(rows.end(), kept->begin(), kept->end());
    return true;
}

bool ToAffinityApiItem(const AffinityApiMatch& match, const std::string& rankId, Protocol::AffinityAPIItem& item)
{
    if (match.end < match.start) {
        ServerLog::Error("The original data seems to have an issue, as the end time is smaller than the "
                         "timestamp.Please check the rationality of the data.");
        return false;
    }
    item.id = match.id;
    item.rankId = rankId;
    item.startTime = match.start;
    item.duration = match.end - match.start;
    item.pid = match.pid;
    item.tid = match.tid;
    item.depth = static_cast<uint64_t>(match.depth);
    item.name = match.name;
    item.originAPI = match.originApi;
    item.replaceAPI = match.replaceApi;
    item.note = match.note;
    return true;
}

bool QueryAffinityApi(const AffinityApiQuery& query, Protocol::AffinityAPIResponse& response, int32_t& errorCode)
{
    std::string dbPath;
    // A failed trace query fails the request: no rows would read as "nothing to advise".
    const auto kept = SharedAffinityApiAdvice(query, errorCode, &dbPath);
    if (!kept) {
        return false;
    }
    const std::vector<AffinityApiMatch>& rows = *kept;
    const uint64_t first = query.current < 1 ? 0 : (query.current - 1) * query.pageSize;
    std::vector<Protocol::AffinityAPIItem> page;
    for (uint64_t i = first; i < rows.size() && i - first < query.pageSize; ++i) {
        Protocol::AffinityAPIItem item;
        if (!ToAffinityApiItem(rows[i], query.rankId, item)) {
            errorCode = ADVISOR_ERROR_END_BEFORE_START;
            return false;
        }
        page.push_back(std::move(item));
    }
    response.data = std::move(page);
    response.count = rows.size();
    response.dbPath = dbPath;
    return true;
}

}  // namespace Vorn::Module::Advisor

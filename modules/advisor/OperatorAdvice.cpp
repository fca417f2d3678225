/*
 * Answers four advice queries over one rank: AI CPU operators, often-called library operators,
 * operator dispatch and optimizer steps. Each takes the same path: get the rank's trace database,
 * map the request with MakeAdvisorQuery(), fetch the whole sorted list through KeptOperatorAdvice,
 * then copy one page into the response. The rank id, and the device where one is used, must be in
 * the query before the list is fetched, because the key is made from them. A failure sets
 * errorCode and returns false before any row is added to the response.
 */
#include "modules/advisor/OperatorAdvice.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/advisor/KeptOperatorAdvice.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Advisor {

using Server::ServerLog;

namespace {

// Exact, case-sensitive match of the whole text: "int" does not find "int32".
bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Positions [(current - 1) * pageSize, current * pageSize) of `count` rows, cut at the end.
template <typename Item>
Item NoteItem(const Protocol::AdvisorOpItem& row, const std::string& rankId, std::string note)
{
    // The caller names Item, as nothing in the arguments gives it; a response type fits if it has
    // these fields. The note is taken by value and moved in, so a temporary is not copied.
    Item item;
    item.id = row.id;
    item.rankId = rankId;
    item.startTime = row.startTime;
    item.duration = row.duration;
    item.pid = row.pid;
    item.tid = row.tid;
    item.depth = row.depth;
    item.name = row.name;
    item.note = std::move(note);
    return item;
}

// Each list serves for input and output alike. This one leaves out int8, which the two below
// accept, so a cast to int8 gets the data-type note.
const std::vector<std::string> CAST_TYPES = {"float", "float32", "float16", "bool",  "int32",
                                             "uint32", "int64",  "uint64",  "uint8", "dt_bf16"};
const std::vector<std::string> MUL_TYPES = {"float", "float32", "float16", "bool", "int32",  "uint32",
                                            "int64", "uint64",  "int8",    "uint8", "dt_bf16"};
const std::vector<std::string> OTHER_TYPES = {"float",  "float32", "float16", "bool",  "int32",  "uint32", "int64",
                                              "uint64", "int8",    "uint8",   "int16", "uint16", "dt_bf16"};

}  // namespace

// Also handed to the trace query, so a change here reaches both the selection of rows and their
// note.
const std::vector<std::string>& AiCpuReplaceableOpTypes()
{
    static const std::vector<std::string> types = {"index", "indexput", "indexputv2", "nonzero"};
    return types;
}

// Input types come first, output types second: "equal" and "tensorequal" allow only bool as
// output, "nonzero" only int64. The "other" entry must stay, because BuildAiCpuOpNote() falls back
// on it without a further check.
const std::map<std::string, AiCpuSupportedDataTypes>& AiCpuOpDataTypes()
{
    static const std::map<std::string, AiCpuSupportedDataTypes> types = {
        {"cast", {CAST_TYPES, CAST_TYPES}},
        {"equal", {{"float", "float32", "float16", "bool", "int32", "int64", "int8", "uint8"}, {"bool"}}},
        {"mul", {MUL_TYPES, MUL_TYPES}},
        {"nonzero", {{"float16", "bool", "dt_bf16"}, {"int64"}}},
        {"other", {OTHER_TYPES, OTHER_TYPES}},
        {"tensorequal", {{"float", "float32", "float16", "bool", "int32", "int8", "uint8"}, {"bool"}}},
    };
    return types;
}

const std::vector<std::string>& AiCpuOpSortColumns()
{
    static const std::vector<std::string> columns = {"startTime", "duration", "pid", "tid", "name"};
    return columns;
}

const std::vector<std::string>& BrqnnOpSortColumns()
{
    static const std::vector<std::string> columns = {"startTime", "duration", "pid", "tid", "name"};
    return columns;
}

const std::vector<std::string>& OperatorDispatchSortColumns()
{
    static const std::vector<std::string> columns = {"startTime", "duration", "pid", "tid", "name"};
    return columns;
}

// The name column is called originOptimizer here, like the response field it fills, so a request
// for "name" falls back to "duration".
const std::vector<std::string>& AffinityOptimizerSortColumns()
{
    static const std::vector<std::string> columns = {"startTime", "duration", "pid", "tid", "originOptimizer"};
    return columns;
}

// Keys are the exact slice names: they form the trace query's name list and later find the
// replacement, so one new entry serves both steps.
const std::map<std::string, std::string>& AffinityOptimizers()
{
    static const std::map<std::string, std::string> optimizers = {
        {"Optimizer.step#Adadelta.step", "plusket.optim.NpuFusedAdadelta"},
        {"Optimizer.step#Adam.step", "plusket.optim.NpuFusedAdam"},
        {"Optimizer.step#AdamP.step", "plusket.optim.NpuFusedAdamP"},
        {"Optimizer.step#AdamW.step", "plusket.optim.NpuFusedAdamW"},
        {"Optimizer.step#BertAdam.step", "plusket.optim.NpuFusedBertAdam"},
        {"Optimizer.step#Lamb.step", "plusket.optim.NpuFusedLamb"},
        {"Optimizer.step#RMSprop.step", "plusket.optim.NpuFusedRMSprop"},
        {"Optimizer.step#RMSpropTF.step", "plusket.optim.NpuFusedRMSpropTF"},
        {"Optimizer.step#SGD.step", "plusket.optim.NpuFusedSGD"},
    };
    return optimizers;
}

// Gives 'Optimizer.step#Adadelta.step','Optimizer.step#Adam.step' and so on, in the map's sorted
// order. Names are quoted without escaping, so a key must not contain a single quote.
std::string AffinityOptimizerNameList()
{
    std::vector<std::string> quoted;
    for (const auto& entry : AffinityOptimizers()) {
        quoted.push_back("'" + entry.first + "'");
    }
    return StringUtil::Join(quoted, ",");
}

// Leaves rankId and deviceId unset; callers fill them in before the list is looked up.
AdvisorQueryParams MakeAdvisorQuery(const Protocol::AdvisorQueryParams& params,
                                    const std::vector<std::string>& columns)
{
    AdvisorQueryParams query;
    // A request for "size" sorts by "duration": only listed names get through as a sort column.
    query.orderBy = Contains(columns, params.orderBy) ? params.orderBy : "duration";
    // Any other text, the empty one included, sorts descending.
    query.order = params.order == "ascend" ? "ASC" : "DESC";
    query.currentPage = params.current;
    query.pageSize = params.pageSize;
    query.startTime = params.startTime;
    query.endTime = params.endTime;
    return query;
}

// The first matching rule wins, so a row gets one note at most: "nonzero" gets the replacement
// note although it has a data-type entry, and a slow operator with an unsupported type gets only
// the data-type note.
std::string BuildAiCpuOpNote(const Protocol::AdvisorOpItem& row)
{
    if (Contains(AiCpuReplaceableOpTypes(), row.type)) {
        return "Try to replace " + row.type + " operator with equivalent operator.";
    }
    const auto& table = AiCpuOpDataTypes();
    // The keys are lower-case and the lookup is exact, so a type has to arrive in lower case to
    // find its own entry.
    auto entry = table.find(row.type);
    if (entry == table.end()) {
        entry = table.find("other");
    }
    const auto& supported = entry->second;
    // One unsupported side is enough: "equal" with float16 in and int64 out fails on the output.
    if (!Contains(supported.inputDataTypes, row.input) || !Contains(supported.outputDataTypes, row.output)) {
        return "The input/output data type is not supported, and maybe you can convert its type to meet the "
               "requirements: input data type, " +
               StringUtil::Join(supported.inputDataTypes, ",") + "; output data type, " +
               StringUtil::Join(supported.outputDataTypes, ",");
    }
    // Row durations are in ns, the threshold in us: 20 * 1000 = 20000, so 25000 gets the note and
    // exactly 20000 does not.
    if (row.duration > AiCpuDurationThreshold * 1000) {
        return "Duration exceeds " + std::to_string(AiCpuDurationThreshold) +
               " us, and modify code to avoid AI CPU operator";
    }
    return "";
}

bool QueryAiCpuOpAdvice(const Protocol::AdvisorQueryParams& params, Protocol::AICpuOperatorResponse& response,
                        int32_t& errorCode)
{
    const auto database = Timeline::GetTraceDatabase(RankId(params.rankId));
    if (database == nullptr) {
        ServerLog::Error("Failed to get connection in AI CPU advice. fileId:", params.rankId);
        errorCode = ADVISOR_ERROR_CONNECT_DATABASE;
        return false;
    }
    // Part of the key as well as of the query, so rows kept under another minimum are not reused.
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    AdvisorQueryParams query = MakeAdvisorQuery(params, AiCpuOpSortColumns());
    query.deviceId = Timeline::RankDevice(RankId(params.rankId));
    if (query.deviceId.empty()) {
        ServerLog::Error("Query AI CPU advice failed to get deviceId. deviceId:", query.deviceId);
        errorCode = ADVISOR_ERROR_DEVICE_ID;
        return false;
    }
    query.rankId = params.rankId;
    const auto kept = KeptOperatorAdvice::GetOrBuild(
        KeptOperatorAdvice::Operators(), "aicpu", query, database->GetDbPath(), minimum,
        [&]() -> std::optional<std::vector<Protocol::AdvisorOpItem>> {
            std::vector<Protocol::AdvisorOpItem> rows;
            // The key holds no page, so this has to return every row; a single page kept here
            // would be served as the whole list.
            if (!database->QueryAICpuOpCanBeOptimized(query, AiCpuReplaceableOpTypes(), AiCpuOpDataTypes(), rows,
                                                      minimum)) {
                // Failure is nullopt, which differs from an empty list: no rows is a success with
                // a count of 0.
                return std::nullopt;
            }
            return rows;
        });
    if (!kept) {
        ServerLog::Error("Failed to Query Can Be Optimized AI CPU Op from database. fileId:", params.rankId);
        errorCode = ADVISOR_ERROR_QUERY_AI_CPU;
        return false;
    }
    const auto& rows = *kept;
    const PageBounds page = CutPage(query, rows.size());
    // Notes are made for the rows of this page only; the kept rows are shared between requests and
    // stay without them.
    for (uint64_t i = page.first; i < page.end; ++i) {
        response.data.push_back(
            NoteItem<Protocol::AICpuOperatorItem>(rows[i], params.rankId, BuildAiCpuOpNote(rows[i])));
    }
    response.dbPath = database->GetDbPath();
    response.count = rows.size();
    return true;
}

// Works on a database and query supplied by the caller; query is not const because the device
// found here is written into it. On false the response has not been touched.
bool FillBrqnnOpAdvice(Timeline::VirtualTraceDatabase& database, AdvisorQueryParams& query,
                       Protocol::BrqnnOperatorResponse& response, int32_t& errorCode)
{
    query.deviceId = Timeline::RankDevice(RankId(query.rankId));
    if (query.deviceId.empty()) {
        ServerLog::Error("Query Brqnn op advice failed to get deviceId.");
        errorCode = ADVISOR_ERROR_DEVICE_ID;
        return false;
    }
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    const auto kept = KeptOperatorAdvice::GetOrBuild(
        KeptOperatorAdvice::Operators(), "library", query, database.GetDbPath(), minimum,
        [&]() -> std::optional<std::vector<Protocol::AdvisorOpItem>> {
            std::vector<Protocol::AdvisorOpItem> rows;
            if (!database.QueryBrqnnOpExceedThreshold(query, BrqnnOpCountThreshold, rows, minimum)) {
                return std::nullopt;
            }
            return rows;
        });
    if (!kept) {
        ServerLog::Error("Failed to Query Brqnn Op from database which count exceeds .",
                         std::to_string(BrqnnOpCountThreshold));
        errorCode = ADVISOR_ERROR_QUERY_BRQNN;
        return false;
    }
    const auto& rows = *kept;
    const PageBounds page = CutPage(query, rows.size());
    for (uint64_t i = page.first; i < page.end; ++i) {
        response.data.push_back(NoteItem<Protocol::BrqnnOperatorItem>(rows[i], query.rankId, ""));
    }
    // Adds where the other queries assign, so the count must start at 0, or at the total of
    // earlier calls that filled the same body.
    response.count += rows.size();
    return true;
}

bool QueryBrqnnOpAdvice(const Protocol::AdvisorQueryParams& params, Protocol::BrqnnOperatorResponse& response,
                        int32_t& errorCode)
{
    const auto database = Timeline::GetTraceDatabase(RankId(params.rankId));
    if (database == nullptr) {
        ServerLog::Error("Failed to get connection in Brqnn op advice. fileId:", params.rankId);
        errorCode = ADVISOR_ERROR_CONNECT_DATABASE;
        return false;
    }
    AdvisorQueryParams query = MakeAdvisorQuery(params, BrqnnOpSortColumns());
    query.rankId = params.rankId;
    if (!FillBrqnnOpAdvice(*database, query, response, errorCode)) {
        return false;
    }
    response.dbPath = database->GetDbPath();
    return true;
}

bool QueryOperatorDispatch(const Protocol::AdvisorQueryParams& params, Protocol::OperatorDispatchResponse& response,
                           int32_t& errorCode)
{
    const auto database = Timeline::GetTraceDatabase(RankId(params.rankId));
    if (database == nullptr) {
        ServerLog::Error("Failed to get connection for Operator Dispatch advice. fileId:", params.rankId);
        errorCode = ADVISOR_ERROR_CONNECT_DATABASE;
        return false;
    }
    AdvisorQueryParams query = MakeAdvisorQuery(params, OperatorDispatchSortColumns());
    // No device lookup follows: deviceId stays empty in the query and in the key, so a missing
    // device does not end this query.
    query.rankId = params.rankId;
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    const auto kept = KeptOperatorAdvice::GetOrBuild(
        KeptOperatorAdvice::Operators(), "dispatch", query, database->GetDbPath(), minimum,
        [&]() -> std::optional<std::vector<Protocol::AdvisorOpItem>> {
            std::vector<Protocol::AdvisorOpItem> rows;
            if (!database->QueryOperatorDispatchData(query, rows, minimum, OperatorDispatchMinCount)) {
                return std::nullopt;
            }
            return rows;
        });
    if (!kept) {
        ServerLog::Error("Failed to Query Operator Dispatch data.");
        errorCode = ADVISOR_ERROR_QUERY_DISPATCH;
        return false;
    }
    const auto& rows = *kept;
    const PageBounds page = CutPage(query, rows.size());
    for (uint64_t i = page.first; i < page.end; ++i) {
        response.data.push_back(
            NoteItem<Protocol::OperatorDispatchItem>(rows[i], params.rankId, OperatorDispatchNote));
    }
    response.count = rows.size();
    response.dbPath = database->GetDbPath();
    return true;
}

bool QueryAffinityOptimizer(const Protocol::AdvisorQueryParams& params,
                            Protocol::AffinityOptimizerResponse& response, int32_t& errorCode)
{
    // The names are not in the key: they come from a fixed table and do not change while the
    // process runs.
    const std::string names = AffinityOptimizerNameList();
    const auto database = Timeline::GetTraceDatabase(RankId(params.rankId));
    if (database == nullptr) {
        ServerLog::Error("Failed to get connection. fileId:", params.rankId);
        errorCode = ADVISOR_ERROR_CONNECT_DATABASE;
        return false;
    }
    const uint64_t minimum = TraceTimeManager::Instance().GetMinTimestamp();
    AdvisorQueryParams query = MakeAdvisorQuery(params, AffinityOptimizerSortColumns());
    query.rankId = params.rankId;
    const auto kept = KeptOperatorAdvice::GetOrBuild(
        KeptOperatorAdvice::Slices(), "optimizer", query, database->GetDbPath(), minimum,
        [&]() -> std::optional<std::vector<Protocol::TraceSliceItem>> {
            std::vector<Protocol::TraceSliceItem> rows;
            if (!database->QueryAffinityOptimizer(query, names, rows, minimum)) {
                return std::nullopt;
            }
            return rows;
        });
    if (!kept) {
        ServerLog::Error("Failed to Query Affinity Optimizer from database.");
        errorCode = ADVISOR_ERROR_QUERY_AFFINITY_OPTIMIZER;
        return false;
    }
    const auto& rows = *kept;
    const auto& optimizers = AffinityOptimizers();
    const PageBounds page = CutPage(query, rows.size());
    for (uint64_t i = page.first; i < page.end; ++i) {
        const auto& row = rows[i];
        Protocol::AffinityOptimizerItem item;
        item.id = row.id;
        item.rankId = params.rankId;
        item.startTime = row.startTime;
        item.duration = row.duration;
        item.pid = row.processId;
        item.tid = row.threadId;
        // Depth is signed in the slice and unsigned in the item: -1 becomes 0, where a bare cast
        // would give 2^64 - 1.
        item.depth = row.depth < 0 ? 0 : static_cast<uint64_t>(row.depth);
        item.originOptimizer = row.name;
        const auto replacement = optimizers.find(row.name);
        // A name without an entry gets an empty replacement instead of being dropped, so the page
        // still agrees with the count.
        item.replaceOptimizer = replacement == optimizers.end() ? "" : replacement->second;
        response.data.push_back(std::move(item));
    }
    response.count = rows.size();
    response.dbPath = database->GetDbPath();
    return true;
}

}  // namespace Vorn::Module::Advisor

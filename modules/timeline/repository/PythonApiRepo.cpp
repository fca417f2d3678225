/*
 * Answers lane, detail and search queries on python API calls along two paths. Lane and
 * python-function queries resolve the track to a globalTid, run SQL text on the borrowed database
 * and append the rows to the caller's vector. Detail and name searches go through the table
 * objects under a database key, turning name text into STRING_IDS ids or ids back into text. A
 * table object gathers the conditions of a query until FindInto runs it, so one query has to be
 * finished before the next begins on the same object.
 */
#include "modules/timeline/repository/PythonApiRepo.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include <rapidjson/document.h>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/repository/DeviceTableQuery.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
namespace TableName = FullDb::TableName;

namespace {

// SimpleSliceSql spells the same number out in its SQL text, so both have to change together or
// the plain lane and the time-point search would disagree about which rows to leave out.
constexpr uint64_t CALL_STACK_TYPE = 50003;

// The texts of one operation; every one is a warning.
DeviceTableMessages OperationMessages(const std::string& trackOperation, const std::string& operation)
{
    DeviceTableMessages messages;
    messages.trackMissing = "python api " + trackOperation + " track info is not exist, track is: ";
    messages.openFailed = "python api open database is failed";
    // Every step gets the same text, so the step passed along with these messages does not change
    // what is logged; ExecuteThreadQuery relies on this when it passes SimpleSlice for all its
    // operations.
    messages.prepareFailed.fill("Failed to prepare python api " + operation);
    messages.executeFailed.fill("Failed to execute query python api " + operation);
    messages.level = LogLevel::WARN;
    return messages;
}

const DeviceTableMessages& AllSliceMessages()
{
    static const DeviceTableMessages messages = OperationMessages("query all slice", "query all slice");
    return messages;
}

const DeviceTableMessages& SliceIdsMessages()
{
    static const DeviceTableMessages messages = OperationMessages("query slice by cat", "query slice by cat");
    return messages;
}

const DeviceTableMessages& CatAndRangeMessages()
{
    static const DeviceTableMessages messages =
        OperationMessages("query slice by cat and range", "query slice by cat and range");
    return messages;
}

const DeviceTableMessages& PythonFunctionMessages()
{
    static const DeviceTableMessages messages =
        OperationMessages("query python function slice", "query python function");
    return messages;
}

const DeviceTableMessages& SlicesByIdMessages()
{
    // The track part stays empty because the query by ids resolves no track and so has no use for
    // that message.
    static const DeviceTableMessages messages = OperationMessages("", "query slice by ids");
    return messages;
}

// The text ends inside the WHERE clause, so callers extend it with " and ...", and the globalTid
// is the first parameter. Both joined tables have a ROWID, which is why callers must write
// api.ROWID. The inner join drops rows whose type is null or has no entry in ENUM_API_TYPE.
std::string FunctionRowsFrom(const std::string& columns)
{
    return "SELECT " + columns + " from " + TableName::PYTORCH_API + " api  JOIN " + TableName::ENUM_API_TYPE +
           " enum ON enum.id = api.type  where api.globalTid = ? and enum.name = 'trace'";
}

const std::string& SimpleSliceSql()
{
    // The null test is needed because in SQL a null type compared with != gives null, which would
    // drop the row. The parameters are globalTid, window end, window start, in that order. Slices
    // that merely touch the window count: for 100 to 200, a slice of 50 to 100 passes, since 50 <=
    // 200 and 100 >= 100. The id breaks ties between equal starts, which keeps the order stable.
    static const std::string sql = std::string("SELECT ROWID as id, startNs, endNs, depth from ") +
                                   TableName::PYTORCH_API +
                                   " where globalTid = ? and (type is null or type != 50003)  AND startNs <= ? AND "
                                   "endNs >= ? order by startNs , id";
    return sql;
}

// Takes the same three parameters as CatAndRangeSql but has no ORDER BY, so callers must not rely
// on the order of the ids.
const std::string& SliceIdsSql()
{
    static const std::string sql = FunctionRowsFrom("api.ROWID as id") + " and startNs <= ? and endNs >= ? ";
    return sql;
}

const std::string& CatAndRangeSql()
{
    static const std::string sql = FunctionRowsFrom("api.ROWID as id, api.startNs, api.endNs, api.depth") +
                                   " and api.startNs <= ? and api.endNs >= ?  order by api.startNs, api.ROWID";
    return sql;
}

const std::string& PythonFunctionSql()
{
    // An aggregate without GROUP BY yields one row even when nothing matches, so a count of 0
    // still arrives as a row. The statement has a single parameter, the globalTid.
    static const std::string sql = FunctionRowsFrom("count(*) as count");
    return sql;
}

// The ids are server-formatted numbers; PYTORCH_API has no column "id", so it is the ROWID alias.
std::string CompeteSliceSql(const std::vector<uint64_t>& ids)
{
    // The name column holds a STRING_IDS id, not text, so the result has to pass through the name
    // lookup of AppendCachedNameSlices. The ids are written inline because their number varies
    // from call to call.
    return std::string("select name, ROWID as id, startNs, endNs, depth  from ") + TableName::PYTORCH_API +
           " where 1 = 1 and id in (" + JoinIds(ids) + ");";
}

// Resolves the query's track (the thread's globalTid as its process key); false after the
// operation's warning.
bool FindApiThread(const DeviceTableMessages& messages, const SliceQuery& query, std::string& globalTid)
{
    TrackInfo track;
    if (!FindDeviceTableTrack(messages, query, track)) {
        return false;
    }
    globalTid = track.pid;
    return true;
}

// Runs a statement bound with the thread and, when `withWindow`, the window's bounds.
DeviceTableRows ExecuteThreadQuery(const DeviceTableMessages& messages, const SliceQuery& query,
                                   const std::string& sql, const std::string& globalTid, bool withWindow)
{
    return ExecuteDeviceTableQuery(messages, DeviceTableStep::SimpleSlice, BorrowQueryDatabase(query), sql,
                                   [&](SqliteStatement& statement) {
                                       // The flag must agree with the SQL: the slice statements
                                       // have two window parameters after the thread, the counting
                                       // statement has none.
                                       if (withWindow) {
                                           BindKeysAndWindow(statement, {globalTid}, query);
                                       } else {
                                           statement.BindText(statement.TakeNextParamIndex(), globalTid);
                                       }
                                   });
}

// The STRING_IDS id an inputShapes/inputDtypes text names: its leading base-10 number.
// None for a text without one, or one outside the signed 32-bit range or below zero.
std::optional<uint64_t> StringIdOfText(const std::string& text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would reject a valid number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // When no digits were read, end still points at the start of the text. Trailing text is
    // accepted: "12;7" gives 12, while "abc", "-1" and "2147483648" give none.
    if (end == text.c_str() || errno == ERANGE || value < 0 || value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

// A missing id and an id without a text both end as an empty string, which AddIfNotEmpty then
// leaves out of the args.
std::string TextOfOptional(const std::unordered_map<uint64_t, std::string>& texts, const std::optional<uint64_t>& id)
{
    return id ? TextOf(texts, *id) : std::string();
}

void AddIfNotEmpty(rapidjson::Document& args, std::string_view name, const std::string& text)
{
    if (!text.empty()) {
        JsonUtil::AddMember(args, name, text, args.GetAllocator());
    }
}

}  // namespace

PythonApiRepo::PythonApiRepo(std::unique_ptr<PytorchApiTable> pytorchApi, std::unique_ptr<StringIdsTable> stringIds,
                             std::unique_ptr<PytorchCallchainsTable> callchains, std::string threadKey)
    : pytorchApiTable(std::move(pytorchApi)),
      stringIdsTable(std::move(stringIds)),
      callchainsTable(std::move(callchains)),
      apiThreadKey(std::move(threadKey))
{
}

PythonApiRepo::~PythonApiRepo() = default;

void PythonApiRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    // The key list fills the leading parameter of SimpleSliceSql; the track's process key is the
    // globalTid here.
    AppendTrackWindowSlices(
        AllSliceMessages(), query, SimpleSliceSql(),
        [](const TrackInfo& track) { return std::vector<std::string>{track.pid}; }, true, out);
}

void PythonApiRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                      std::vector<CompeteSlice>& out)
{
    // Without ids there is nothing to look up, so no database is borrowed and out keeps its
    // content.
    if (sliceIds.empty()) {
        return;
    }
    AppendCachedNameSlices(SlicesByIdMessages(), BorrowQueryDatabase(query), CompeteSliceSql(sliceIds), true, out);
}

bool PythonApiRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    const std::string& databaseKey = DatabaseKeyOf(query);
    std::vector<PytorchApiPO> rows;
    // FillSliceDetail reads its texts, ids and call chain from this row, so a column it needs has
    // to be selected here as well.
    pytorchApiTable->Select("rowid", "startNs", "endNs", "name")
        .Select("sequenceNumber", "fwdThreadId", "inputDtypes", "inputShapes")
        .Select("callchainId", "connectionId", "depth")
        .Equal("rowid", query.sliceId)
        .FindInto(databaseKey, rows);
    if (rows.empty()) {
        ServerLog::Warn("Failed to query pytorch api slice detail by id. id is: %", query.sliceId);
        return false;
    }
    const PytorchApiPO& row = rows.front();
    out.id = row.rowid;
    out.startTime = row.startNs;
    out.endTime = row.endNs;
    out.depth = row.depth;
    FillSliceDetail(row, databaseKey, out);
    return true;
}

void PythonApiRepo::FillSliceDetail(const PytorchApiPO& row, const std::string& databaseKey, CompeteSlice& out)
{
    const std::optional<uint64_t> shapesId = StringIdOfText(row.inputShapes);
    const std::optional<uint64_t> dtypesId = StringIdOfText(row.inputDtypes);
    // The name and the optional shape and dtype ids are resolved in one lookup. The later reads go
    // by id, so neither the order of this list nor a repeated id matters.
    std::vector<uint64_t> ids{row.name};
    for (const std::optional<uint64_t>& id : {shapesId, dtypesId}) {
        if (id) {
            ids.push_back(*id);
        }
    }
    const std::unordered_map<uint64_t, std::string> texts = stringIdsTable->QueryValuesByIds(ids, databaseKey);
    out.name = TextOf(texts, row.name);

    rapidjson::Document args(rapidjson::kObjectType);
    AddIfNotEmpty(args, "sequenceNumber", row.sequenceNumber);
    AddIfNotEmpty(args, "fwdThreadId", row.fwdThreadId);
    // A number's text is never empty, so this member is present in every detail, even for
    // connection 0, unlike the other members.
    AddIfNotEmpty(args, "connectionId", std::to_string(row.connectionId));
    AddIfNotEmpty(args, "inputShapes", TextOfOptional(texts, shapesId));
    AddIfNotEmpty(args, "inputDtypes", TextOfOptional(texts, dtypesId));
    AddIfNotEmpty(args, "Call stack", QueryCallStack(row.callchainId, databaseKey));
    out.args = JsonUtil::ToString(args);
}

std::string PythonApiRepo::QueryCallStack(const std::string& callchainId, const std::string& databaseKey)
{
    if (callchainId.empty()) {
        return "";
    }
    std::vector<PytorchCallchainsPO> frames;
    callchainsTable->Select("stack").Equal("id", callchainId).OrderBy("stackDepth", 0).FindInto(databaseKey, frames);
    std::vector<uint64_t> stackIds;
    stackIds.reserve(frames.size());
    for (const PytorchCallchainsPO& frame : frames) {
        stackIds.push_back(frame.stack);
    }
    // The lookup result has no order of its own, so the loop below walks stackIds to keep the
    // frame order and to repeat recursive frames. With the texts 7 = "a" and 9 = "b", the ids 7,
    // 9, 7 give "a", "b", "a", each followed by ";\n". A frame without a text still leaves its
    // ";\n", so the depth stays readable.
    const std::unordered_map<uint64_t, std::string> texts = stringIdsTable->QueryValuesByIds(stackIds, databaseKey);
    std::string stack;
    for (const uint64_t stackId : stackIds) {
        stack.append(TextOf(texts, stackId)).append(";\n");
    }
    return stack;
}

// Appends the ids of the thread's "trace" rows that overlap the window. An unknown track or a
// failed query leaves out as it was, which the caller cannot tell from a window without rows.
void PythonApiRepo::QuerySliceIds(const SliceQuery& query, std::vector<uint64_t>& out)
{
    std::string globalTid;
    if (!FindApiThread(SliceIdsMessages(), query, globalTid)) {
        return;
    }
    const DeviceTableRows result = ExecuteThreadQuery(SliceIdsMessages(), query, SliceIdsSql(), globalTid, true);
    if (!result) {
        return;
    }
    while (result.rows->Next()) {
        out.push_back(result.rows->GetUint64("id"));
    }
}

// True means the query ran, even if it found no rows; false means the track was unknown or the
// statement failed. The names stay empty, because the statement does not read them.
bool PythonApiRepo::QuerySliceByCatAndRange(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    std::string globalTid;
    if (!FindApiThread(CatAndRangeMessages(), query, globalTid)) {
        return false;
    }
    const DeviceTableRows result = ExecuteThreadQuery(CatAndRangeMessages(), query, CatAndRangeSql(), globalTid, true);
    if (!result) {
        return false;
    }
    while (result.rows->Next()) {
        out.push_back(SimpleSlice{result.rows->GetUint64("id"), result.rows->GetUint64("startNs"),
                                  result.rows->GetUint64("endNs"), result.rows->GetUint32("depth"), ""});
    }
    return true;
}

// The window is ignored: the count covers the whole thread. A result of 0 stands both for a thread
// without such rows and for a failed lookup, so it cannot serve as an error test.
uint64_t PythonApiRepo::QueryPythonFunction(const SliceQuery& query)
{
    std::string globalTid;
    if (!FindApiThread(PythonFunctionMessages(), query, globalTid)) {
        return 0;
    }
    const DeviceTableRows result =
        ExecuteThreadQuery(PythonFunctionMessages(), query, PythonFunctionSql(), globalTid, false);
    if (!result || !result.rows->Next()) {
        return 0;
    }
    return result.rows->GetUint64("count");
}

bool PythonApiRepo::FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out)
{
    // Names are matched first because PYTORCH_API stores only their ids. Several STRING_IDS rows
    // may carry the same text, so all their ids go into the call search.
    const std::string& databaseKey = DatabaseKeyOf(query);
    std::vector<StringIdsPO> names;
    stringIdsTable->Select("id").Equal("value", query.name).FindInto(databaseKey, names);
    if (names.empty()) {
        ServerLog::Warn("Failed to query pytorch slice name by time point in db scene!");
        return false;
    }
    std::vector<uint64_t> nameIds;
    for (const StringIdsPO& name : names) {
        nameIds.push_back(name.id);
    }
    std::vector<PytorchApiPO> rows;
    // A call matches when the time point lies within it, both ends included. Nested calls of the
    // same name can match together, and only the first row is used, so the sort direction decides
    // which one is reported.
    pytorchApiTable->Select("rowid", "startNs", "endNs", "globalTid", "depth")
        .LessEqual("startNs", query.timePoint)
        .GreaterEqual("endNs", query.timePoint)
        .In("name", nameIds)
        .IsNullOrNotEqual("type", CALL_STACK_TYPE)
        .OrderBy("startNs", 1)
        .FindInto(databaseKey, rows);
    if (rows.empty()) {
        ServerLog::Warn("Failed to query pytorch slice by time point in db scene!");
        return false;
    }
    const PytorchApiPO& row = rows.front();
    const std::string globalTid = std::to_string(row.globalTid);
    out.id = row.rowid;
    out.startTime = row.startNs;
    // The values are unsigned, so a row that ends before it starts would wrap to a huge duration:
    // start 100 and end 90 give 0 here.
    out.duration = row.endNs > row.startNs ? row.endNs - row.startNs : 0;
    out.endTime = row.endNs;
    out.depth = row.depth;
    out.processId = globalTid;
    out.threadId = apiThreadKey;
    out.fileId = query.rankId.Text();
    // The track is keyed by rank, globalTid and thread key. The globalTid has to stand in the
    // process position, since FindApiThread reads it back from the track's pid.
    out.trackId = TrackInfoManager::Instance().GetTrackId(query.rankId.Text(), globalTid, apiThreadKey);
    return true;
}

bool PythonApiRepo::FindSliceByVagueNameAndTime(const SliceQuery& query, std::vector<CompeteSlice>& out)
{
    const std::string& databaseKey = DatabaseKeyOf(query);
    std::vector<StringIdsPO> names;
    stringIdsTable->Select("id", "value").Like("value", query.name).FindInto(databaseKey, names);
    if (names.empty()) {
        ServerLog::Warn("Failed to query pytorch slice name by vague name");
        return false;
    }
    std::vector<uint64_t> nameIds;
    for (const StringIdsPO& name : names) {
        nameIds.push_back(name.id);
    }
    // The range test asks for containment, not overlap as in the lane queries: for a range of 0 to
    // 15, a call from 10 to 20 is left out. The conditions stay pending on the table object until
    // FindInto below, so no other query may use it in between.
    pytorchApiTable->Select("rowid", "startNs", "endNs", "depth")
        .GreaterEqual("startNs", query.startTime)
        .LessEqual("endNs", query.endTime)
        .In("name", nameIds)
        .OrderBy("startNs", 0);
    // A depth of -1 means any depth, so no condition is added for it.
    if (query.depth != -1) {
        // A negative depth other than -1 matches no row.
        pytorchApiTable->Equal("depth", query.depth < 0 ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(query.depth));
    }
    std::vector<PytorchApiPO> rows;
    pytorchApiTable->FindInto(databaseKey, rows);
    if (rows.empty()) {
        ServerLog::Warn("No pytorch api find in vague name");
        return false;
    }
    for (const PytorchApiPO& row : rows) {
        CompeteSlice slice;
        slice.startTime = row.startNs;
        slice.endTime = row.endNs;
        slice.depth = row.depth;
        slice.name = query.name;
        out.push_back(std::move(slice));
    }
    return true;
}

}  // namespace Vorn::Module::Timeline

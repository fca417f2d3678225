/*
 * Runs the slice statements of the device-table repositories and turns their rows into slices. The
 * append functions all go through ExecuteDeviceTableQuery, which prepares, binds and executes one
 * statement and logs the step that failed; on failure they leave the output list as it was. Lane
 * queries first resolve their track and bind its keys with the time window, while id-list queries
 * bring their values in the SQL text. Separately, MergeDetailArgs folds a slice's argument text
 * into its detail object without replacing members already there.
 */
#include "modules/timeline/repository/DeviceTableQuery.h"

#include <optional>
#include <utility>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// The depth column is read only when asked for, so a statement that does not select it can pass
// false. The name stays empty, as a window query does not fetch it.
SimpleSlice ReadSimpleSliceRow(const SqliteResultSet& row, bool withDepth)
{
    return SimpleSlice{row.GetUint64("id"), row.GetUint64("startNs"), row.GetUint64("endNs"),
                       withDepth ? row.GetUint32("depth") : 0, ""};
}

CompeteSlice ReadCompeteSliceRow(const SqliteResultSet& row, bool withDepth)
{
    CompeteSlice slice;
    slice.id = row.GetUint64("id");
    slice.startTime = row.GetUint64("startNs");
    slice.endTime = row.GetUint64("endNs");
    slice.depth = withDepth ? row.GetUint32("depth") : 0;
    // The text as stored; AppendCachedNameSlices treats it as a string id and replaces it.
    slice.name = row.GetStringByName("name");
    return slice;
}

}  // namespace

DeviceTableMessages DeviceTableMessagesOf(const std::string& label)
{
    const std::string query = " query for ";
    return DeviceTableMessages{
        label + " query all slice track info does not exist, track is: ",
        label + " open database failed.",
        {"Failed to prepare " + label + query + "simple slice.",
         "Failed to prepare " + label + query + "complete slice by ids.",
         "Failed to prepare " + label + query + "detail info."},
        {"Failed to execute " + label + query + "simple slice.",
         "Failed to execute " + label + query + "complete slice by ids.",
         "Failed to execute " + label + query + "detail info."},
    };
}

bool FindDeviceTableTrack(const DeviceTableMessages& messages, const SliceQuery& query, TrackInfo& track)
{
    if (TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, query.rankId.Text())) {
        return true;
    }
    ServerLog::Instance()->Record(messages.level, messages.trackMissing, query.trackId);
    return false;
}

// Takes one statement through its whole life up to the first row. Each failure logs one text and
// returns an empty result, which callers test with the bool conversion before touching the rows.
DeviceTableRows ExecuteDeviceTableQuery(const DeviceTableMessages& messages, DeviceTableStep step,
                                        std::shared_ptr<VirtualTraceDatabase> database, const std::string& sql,
                                        const std::function<void(SqliteStatement&)>& bind)
{
    const size_t index = static_cast<size_t>(step);
    if (!database) {
        ServerLog::Instance()->Record(messages.level, messages.openFailed);
        return {};
    }
    DeviceTableRows result;
    // The statement is stored in the result before it is executed, so rows handed back always
    // travel with the statement they read from.
    result.statement = PrepareOnTraceDatabase(std::move(database), sql);
    if (!result.statement) {
        ServerLog::Instance()->Record(messages.level, messages.prepareFailed[index]);
        return {};
    }
    // Runs once, after preparation and before execution, and is not kept. A binder may therefore
    // capture the caller's locals by reference.
    bind(*result.statement);
    result.rows = result.statement->ExecuteQuery();
    if (!result.rows) {
        ServerLog::Instance()->Record(messages.level, messages.executeFailed[index]);
        return {};
    }
    return result;
}

void AppendSimpleSlices(const DeviceTableMessages& messages, std::shared_ptr<VirtualTraceDatabase> database,
                        const std::string& sql, const std::function<void(SqliteStatement&)>& bind, bool withDepth,
                        std::vector<SimpleSlice>& out)
{
    const DeviceTableRows result =
        ExecuteDeviceTableQuery(messages, DeviceTableStep::SimpleSlice, std::move(database), sql, bind);
    if (!result) {
        return;
    }
    while (result.rows->Next()) {
        out.push_back(ReadSimpleSliceRow(*result.rows, withDepth));
    }
}

// Each call takes the next parameter index, so the order here must equal the order of the question
// marks in the SQL. For one key "7" and a window of 100 to 200 the values are "7", 200, 100. A
// slice from 50 to 120 then matches, since 50 <= 200 and 120 >= 100: overlap is enough.
void BindKeysAndWindow(SqliteStatement& statement, const std::vector<std::string>& keys, const SliceQuery& query)
{
    for (const std::string& key : keys) {
        statement.BindText(statement.TakeNextParamIndex(), key);
    }
    statement.BindUint64(statement.TakeNextParamIndex(), AbsoluteEnd(query));
    statement.BindUint64(statement.TakeNextParamIndex(), AbsoluteStart(query));
}

void AppendTrackWindowSlices(const DeviceTableMessages& messages, const SliceQuery& query, const std::string& sql,
                             const std::function<std::vector<std::string>(const TrackInfo&)>& keysOf,
                             bool withDepth, std::vector<SimpleSlice>& out)
{
    TrackInfo track;
    // Checked before the database is borrowed, so an unregistered track costs no statement and
    // logs only the track text.
    if (!FindDeviceTableTrack(messages, query, track)) {
        return;
    }
    // The keys are held in a local because the binder below captures them by reference; it runs
    // inside AppendSimpleSlices, while they are still alive.
    const std::vector<std::string> keys = keysOf(track);
    AppendSimpleSlices(
        messages, BorrowQueryDatabase(query), sql,
        [&](SqliteStatement& statement) { BindKeysAndWindow(statement, keys, query); }, withDepth, out);
}

void AppendCompeteSlices(const DeviceTableMessages& messages, std::shared_ptr<VirtualTraceDatabase> database,
                         const std::string& sql, bool withDepth, std::vector<CompeteSlice>& out)
{
    // The binder does nothing, so the SQL must carry its ids itself; a question mark in it would
    // stay unbound.
    const DeviceTableRows result = ExecuteDeviceTableQuery(messages, DeviceTableStep::CompeteSlice,
                                                           std::move(database), sql, [](SqliteStatement&) {});
    if (!result) {
        return;
    }
    while (result.rows->Next()) {
        out.push_back(ReadCompeteSliceRow(*result.rows, withDepth));
    }
}

void AppendCachedNameSlices(const DeviceTableMessages& messages, std::shared_ptr<VirtualTraceDatabase> database,
                            const std::string& sql, bool withDepth, std::vector<CompeteSlice>& out)
{
    const DeviceTableRows result = ExecuteDeviceTableQuery(messages, DeviceTableStep::CompeteSlice,
                                                           std::move(database), sql, [](SqliteStatement&) {});
    if (!result) {
        return;
    }
    // The path is asked of the statement because the database pointer has been moved into the
    // query by now. It selects the strings cache, as the same id can mean different texts in
    // different databases.
    const std::string path = result.statement.GetDbPath();
    while (result.rows->Next()) {
        CompeteSlice slice = ReadCompeteSliceRow(*result.rows, withDepth);
        slice.name = FullDb::DbTraceDataBase::LookupString(path, slice.name);
        out.push_back(std::move(slice));
    }
}

namespace {

// The name must be a JSON string, which FindMember requires. Object members always meet this;
// array elements are checked by MergeDetailArgs first.
bool HasMemberNamed(const rapidjson::Value& object, const rapidjson::Value& name)
{
    return object.FindMember(name) != object.MemberEnd();
}

// Appends name: value (both deep-copied) unless the object has a member of that name.
void AppendIfAbsent(rapidjson::Document& object, const rapidjson::Value& name, const rapidjson::Value& value)
{
    if (HasMemberNamed(object, name)) {
        return;
    }
    // The copies use the target's allocator because the parsed arguments are destroyed when
    // MergeDetailArgs returns, while the object lives on.
    auto& allocator = object.GetAllocator();
    rapidjson::Value nameCopy(name, allocator);
    rapidjson::Value valueCopy(value, allocator);
    object.AddMember(nameCopy, valueCopy, allocator);
}

}  // namespace

void MergeDetailArgs(rapidjson::Document& object, const std::string& argsText, DetailArgsForm form)
{
    if (argsText.empty()) {
        return;
    }
    std::string error;
    // The shared parse refuses extreme nesting without recursing; the merge below copies
    // values recursively, so it takes only texts of a modest depth.
    const std::optional<rapidjson::Document> parsed = JsonUtil::TryParse(argsText, error);
    // The order of the tests matters: the parsed value is only looked at once it is known to
    // exist, and the depth is checked before anything is copied. A text of depth 64 is still
    // merged, one of depth 65 is kept whole.
    const bool isForm = parsed && error.empty() && JsonUtil::NestingDepth(*parsed) <= MAX_DETAIL_ARGS_DEPTH &&
                        (form == DetailArgsForm::KeyValueArray ? parsed->IsArray() : parsed->IsObject());
    if (!isForm) {
        JsonUtil::AddMember(object, "args", argsText, object.GetAllocator());
        return;
    }
    if (form == DetailArgsForm::Object) {
        for (const auto& member : parsed->GetObject()) {
            // Members added earlier in this loop count as present too, so for {"a": 1, "a": 2} the
            // first value, 1, stays.
            AppendIfAbsent(object, member.name, member.value);
        }
        return;
    }
    const auto elements = parsed->GetArray();
    // Comparing key + 1 with the size, rather than key with size - 1, keeps an empty array from
    // wrapping the unsigned size. For three elements the loop takes the pair at 0 and 1, then
    // stops at key 2 because 3 < 3 is false.
    for (rapidjson::SizeType key = 0; key + 1 < elements.Size(); key += 2) {
        // A key that is not a string is dropped with its value and the pairing goes on: [5, "x",
        // "a", 1] adds only "a": 1.
        if (elements[key].IsString()) {
            AppendIfAbsent(object, elements[key], elements[key + 1]);
        }
    }
}

}  // namespace Vorn::Module::Timeline

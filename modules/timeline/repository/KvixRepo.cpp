/*
 * Reads marker slices out of KVIX_EVENTS for the timeline. Track drawing uses two queries:
 * QuerySimpleSlice finds the ids, times and depths in a time window, and QueryCompeteSlice fetches
 * named records for a given list of ids. Both run SQL composed here, while the detail query goes
 * through the mapped tables the object owns. Rows hold a message id instead of text, so names are
 * looked up in the same database. FindSliceByNameList and FindNamedMarkers answer one search in
 * two shapes, so a change to the filter or order of one has to be made in the other.
 */
#include "modules/timeline/repository/KvixRepo.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <rapidjson/document.h>
#include <sqlite3.h>

#include "common/JsonUtil.h"
#include "database/TableQuery.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/repository/DeviceTableQuery.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
namespace TableName = FullDb::TableName;

namespace {

const DeviceTableMessages& Messages()
{
    // The third text of both groups is empty; QuerySliceDetail does not use these messages and
    // logs its own warning.
    static const DeviceTableMessages messages{
        "kvix query all slice track info is not exist, track is: ",
        "kvix open database is failed",
        {"Failed to prepare kvix query all slice", "Failed to prepare kvix query slice by ids", ""},
        {"Failed to execute query kvix query all slice", "kvix query slice by ids is failed! ", ""},
        LogLevel::WARN,
    };
    return messages;
}

const std::string& SimpleSliceSql()
{
    // The first two placeholders pick the track and the last two test for overlap. With 200 and
    // 100 bound to them, a marker 50..150 is kept and 201..300 is not. The id in the ordering
    // settles markers that start together.
    static const std::string sql = std::string("SELECT ROWID as id, startNs, endNs, depth from ") +
                                   TableName::KVIX_EVENTS +
                                   " where globalTid = ? and domainId = ?  AND startNs <= ? AND endNs >= ? order by "
                                   "startNs , id";
    return sql;
}

// The ids are server-formatted numbers; KVIX_EVENTS has no column "id", so it is the ROWID alias.
std::string CompeteSliceSql(const std::vector<uint64_t>& ids)
{
    // The name column here holds the message id, not its text. There is no ORDER BY, so callers
    // can't rely on rows following the order of the ids.
    return std::string("select message as name, kvix.ROWID as id, startNs, endNs, depth  from ") +
           TableName::KVIX_EVENTS + "  kvix      where 1 = 1 and id in (" + JoinIds(ids) + ");";
}

std::string EventTypeArgs(const std::string& eventType)
{
    // Building the value as a JSON document leaves the escaping of quotes in an event type to the
    // library.
    rapidjson::Document args(rapidjson::kObjectType);
    JsonUtil::AddMember(args, "eventType", eventType, args.GetAllocator());
    return JsonUtil::ToString(args);
}

// Gives each id of `texts` its name's place in `names`, a name that two ids share once.
std::unordered_map<uint64_t, uint32_t> NamePlaces(const std::unordered_map<uint64_t, std::string>& texts,
                                                  const std::vector<uint64_t>& ids, std::vector<std::string>& names)
{
    // For ids 4, 9, 7 named "a", "b", "a", names becomes {"a", "b"} and the result maps 4 to 0, 9
    // to 1 and 7 to 0. Every id must be a key of texts, because at() throws otherwise.
    std::unordered_map<uint64_t, uint32_t> placeOf;
    // The views point into the strings of texts, which stays unchanged during the loop, so no name
    // is copied just to be a key.
    std::unordered_map<std::string_view, uint32_t> placeOfName;
    names.reserve(ids.size());
    for (const uint64_t id : ids) {
        const std::string& text = texts.at(id);
        // The size before the push is the index the new name will get.
        const auto [place, added] = placeOfName.try_emplace(text, static_cast<uint32_t>(names.size()));
        if (added) {
            names.push_back(text);
        }
        placeOf.emplace(id, place->second);
    }
    return placeOf;
}

}  // namespace

// Takes sole ownership of the three tables. None may be null, since the methods use them
// unchecked.
KvixRepo::KvixRepo(std::unique_ptr<KvixEventsTable> kvixEvents, std::unique_ptr<EnumKvixEventTypeTable> eventTypes,
                   std::unique_ptr<StringIdsTable> stringIds)
    : kvixEventsTable(std::move(kvixEvents)),
      eventTypeTable(std::move(eventTypes)),
      stringIdsTable(std::move(stringIds))
{
}

KvixRepo::~KvixRepo() = default;

void KvixRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    // The values follow the placeholder order: pid fills globalTid and tid fills domainId. The
    // true flag goes with the depth column this SQL selects.
    AppendTrackWindowSlices(
        Messages(), query, SimpleSliceSql(),
        [](const TrackInfo& track) { return std::vector<std::string>{track.pid, track.tid}; }, true, out);
}

void KvixRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                 std::vector<CompeteSlice>& out)
{
    if (sliceIds.empty()) {
        return;
    }
    AppendCachedNameSlices(Messages(), BorrowQueryDatabase(query), CompeteSliceSql(sliceIds), true, out);
}

bool KvixRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    const std::string& databaseKey = DatabaseKeyOf(query);
    std::vector<KvixEventsPO> markers;
    kvixEventsTable->Select("rowid", "startNs", "endNs")
        .Select("message", "eventType", "depth")
        .Equal("rowid", query.sliceId)
        .FindInto(databaseKey, markers);
    // Without a row, out is left untouched.
    if (markers.empty()) {
        ServerLog::Warn("Failed to query kvix slice detail by id. id is: %", query.sliceId);
        return false;
    }
    const KvixEventsPO& marker = markers.front();
    out.id = marker.rowid;
    out.startTime = marker.startNs;
    out.endTime = marker.endNs;
    out.depth = static_cast<uint32_t>(marker.depth);
    // Message and event type ids are resolved with the key the marker was read with, as they have
    // meaning only inside that database.
    out.name = TextOf(stringIdsTable->QueryValuesByIds({marker.message}, databaseKey), marker.message);
    out.args = EventTypeArgs(TextOf(eventTypeTable->QueryNamesByIds({marker.eventType}, databaseKey), marker.eventType));
    return true;
}

bool KvixRepo::FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out)
{
    const std::unordered_map<uint64_t, std::string> names =
        stringIdsTable->QueryValuesByIdTexts(query.names, query.fileId);
    // False means that no given name exists in the file; a known name without markers still gives
    // true. Stopping here also avoids a search over an empty id set.
    if (names.empty()) {
        return false;
    }
    // The query builds up on the member table over several statements until FindInto runs it, so
    // no other use of kvixEventsTable may come in between.
    kvixEventsTable->Select("startNs", "endNs", "message", "depth").In("message", IdsOf(names));
    // An empty or reversed window means no time limit. Otherwise a marker must lie wholly inside:
    // 100..200 keeps 120..180 but drops 50..150, which the track query would keep.
    if (query.startTime < query.endTime) {
        kvixEventsTable->GreaterEqual("startNs", query.startTime).LessEqual("endNs", query.endTime);
    }
    std::vector<KvixEventsPO> markers;
    kvixEventsTable->OrderBy("startNs", 0).FindInto(query.fileId, markers);
    for (const KvixEventsPO& marker : markers) {
        CompeteSlice slice;
        slice.startTime = marker.startNs;
        slice.endTime = marker.endNs;
        // A marker that ends at or before its start gets 0, so 500..400 does not produce a
        // difference below zero.
        slice.duration = marker.endNs > marker.startNs ? marker.endNs - marker.startNs : 0;
        slice.depth = static_cast<uint32_t>(marker.depth);
        slice.name = TextOf(names, marker.message);
        out.push_back(std::move(slice));
    }
    return true;
}

bool KvixRepo::FindNamedMarkers(const NameListQuery& query, KvixNamedMarkers& out)
{
    const std::unordered_map<uint64_t, std::string> texts = stringIdsTable->QueryValuesByIdTexts(query.names, query.fileId);
    if (texts.empty()) {
        return false;
    }
    // The statement FindSliceByNameList composes (the same ids in the same order, the same
    // window and order), so ties come back as they come there.
    const std::vector<uint64_t> ids = IdsOf(texts);
    std::string sql = "SELECT startNs , endNs,message FROM " + kvixEventsTable->GetTableName() + " WHERE 1 = 1 ";
    // Values are added in the order their placeholders enter the text: the ids, then window start,
    // then window end.
    std::vector<SqlValue> bound;
    TableQuery::AppendSetCondition(sql, bound, "message", ids, TableQuery::SetCondition::In);
    if (query.startTime < query.endTime) {
        sql.append(" AND startNs >= ? ");
        bound.emplace_back(query.startTime);
        sql.append(" AND endNs <= ? ");
        bound.emplace_back(query.endTime);
    }
    sql.append(" ORDER BY startNs ASC ");
    // The names are filled in before the database is opened, so they are present even when no row
    // follows, including names without a marker.
    std::unordered_map<uint64_t, uint32_t> placeOf = NamePlaces(texts, ids, out.names);

    const std::shared_ptr<Database> database = TableQuery::GetTraceDatabase(query.fileId);
    // From here on a failure still returns true with whatever was read; false is kept for names
    // that match no id.
    if (!database) {
        return true;
    }
    const std::unique_ptr<SqliteStatement> statement = database->CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Warn("Failed to prepare kvix query by name list.");
        return true;
    }
    TableQuery::BindValues(*statement, bound);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Warn("Failed to query kvix by name list.", statement->GetErrorMessage());
        return true;
    }
    while (rows->Next()) {
        // starts, ends and nameOf grow by one per row, so the same index describes one marker in
        // all three.
        out.starts.push_back(rows->GetUint64At(0));
        out.ends.push_back(rows->GetUint64At(1));
        // A message read back as another id (a negative one reads as 0) has no name, as there.
        const uint64_t message = rows->GetUint64At(2);
        auto place = placeOf.find(message);
        if (place == placeOf.end()) {
            // An unknown id gets an empty name at the next free place and is remembered, so later
            // rows with that id reuse it.
            place = placeOf.emplace(message, static_cast<uint32_t>(out.names.size())).first;
            out.names.emplace_back();
        }
        out.nameOf.push_back(place->second);
    }
    // The loop ends alike on the last row and on an error; only the result code tells them apart.
    // Rows already read are kept.
    const int32_t code = rows->GetResultCode();
    if (code != SQLITE_DONE && code != SQLITE_ROW) {
        ServerLog::Error("Failed to read kvix rows by name list. code:", code, ", ", rows->GetErrorMessage());
    }
    return true;
}

}  // namespace Vorn::Module::Timeline

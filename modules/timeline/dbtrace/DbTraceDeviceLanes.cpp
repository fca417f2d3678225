// Device lanes of a rank: hardware streams per marker domain, CCU, DPU streams under their
// host threads, communication planes and groups, and the model id of each stream.

#include <algorithm>
#include <string>
#include <utility>

#include "common/StringUtil.h"
#include "database/DatabaseException.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbReadAhead.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceStringsCache.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/sql/PrepareStatementOrThrow.h"

namespace Vorn::Module::FullDb {

using Protocol::MetaType;
using Protocol::UnitTrack;
using Server::ServerLog;

namespace {

// The decimal text of the largest unsigned 32-bit number: the plane id of tasks on no plane.
constexpr const char* NO_PLANE = "4294967295";
// Compared as a text prefix, so versions such as 1.0 and 1.0.2 count as old, while 1.1 counts as
// newer.
constexpr const char* OLD_SCHEMA_PREFIX = "1.0";
// Length of the suffix that both group queries append to groupName to form the lane id.
// RenameCommunicationGroupTracks cuts the same number of characters to get the id back, so the
// suffix and this length must change together.
constexpr size_t GROUP_SUFFIX_LENGTH = 5;  // "group"

// Yields one row per stream and marker domain. The left joins keep tasks without a marker, whose
// domain columns are NULL: if stream 7 has tasks in domain 3 and unmarked ones, it gives (7, 3)
// and then (7, NULL), because NULLS LAST puts the plain lane after the domain lanes. Depths count
// from 0, so a deepest depth of 2 gives a maxDepth of 3; a group with no depth at all gives 0.
std::string HardwareStreamSql()
{
    return std::string("SELECT table1.streamId AS tid, table2.domainId AS did, table3.value AS dname, "
                       "COALESCE(MAX(table1.depth) + 1, 0) AS maxDepth FROM ") +
           TableName::TASK + " AS table1 LEFT JOIN " + TableName::KVIX_EVENTS +
           " AS table2 ON table1.connectionId = table2.connectionId LEFT JOIN " + TableName::STRING_IDS +
           " AS table3 ON table2.domainId = table3.id WHERE table1.deviceId = ? GROUP BY table1.streamId, "
           "table2.domainId, table3.value ORDER BY table1.streamId ASC, table2.domainId ASC NULLS LAST;";
}

// Stream 7 becomes "Stream 7" without a domain, "Stream 7 KVIX" for a domain whose name did not
// resolve, and "Stream 7 KVIX domain X" for one named X. Two unnamed domains of one stream share
// the text; only their thread ids tell them apart.
std::string StreamLaneName(const std::string& streamId, const std::string& domainId, const std::string& domainName)
{
    if (domainId.empty()) {
        return "Stream " + streamId;
    }
    return domainName.empty() ? "Stream " + streamId + " KVIX" : "Stream " + streamId + " KVIX domain " + domainName;
}

// First half of the lane query; it ends in "union" and needs one of the group selects after it.
// The CTE main reduces the tasks of the bound device to distinct plane and group pairs, and each
// pair becomes a lane: group 12 on plane 3 gets the id 12_3. The statement's one placeholder, the
// device id, is in here.
constexpr const char* COMMUNICATION_PLANES_SQL =
    "with main as (SELECT groupTemp.planeId, groupTemp.groupName ,sids.value AS groupNameValue FROM  (SELECT "
    "info.planeId, op.groupName FROM COMMUNICATION_TASK_INFO info  JOIN COMMUNICATION_OP op ON op.opId = info.opId "
    "WHERE op.deviceId = ?  GROUP BY info.planeId,op.groupName ) groupTemp  LEFT JOIN STRING_IDS sids ON "
    "groupTemp.groupName = sids.id)  select 'Plane ' || planeId as name, groupName || '_' || planeId as tid, 0 as "
    "maxDepth,  groupName, groupNameValue, planeId from main group by planeId, groupName union ";
// Second half for databases with several devices. It reads main, so it lists just the groups that
// have a plane on the bound device and cannot run alone. The planeId of -1 fills the column the
// union requires, and since the ordering covers the whole union, it also sorts a group's own lane
// ahead of its planes.
constexpr const char* DEVICE_PLANE_GROUPS_SQL =
    "select 'Group ' || ((row_number() over ()) -1) || ' Communication' as name,  groupName || 'group' as tid, 0 as "
    "maxDepth, groupName, groupNameValue, -1 as planeId from main  group by groupName order by groupName ASC, planeId "
    "ASC";

// Second half for a single device. It reads the operator table directly, so groups whose operators
// have no task info rows still get a lane. It has no device filter, which suits a database with
// one device only, and no placeholder, so the caller binds one value whichever half is chosen.
std::string AllGroupsSql()
{
    return std::string("SELECT 'Group ' || ( ( row_number() OVER () ) - 1 ) || ' Communication' AS name, groupName || "
                       "'group' AS tid, 0 AS maxDepth, groupName, sids.value as groupNameValue, - 1 AS planeId FROM ") +
           TableName::COMMUNICATION_OP +
           " op left join STRING_IDS sids on op.groupName = sids.id GROUP BY groupName order by groupName ASC, "
           "planeId ASC";
}

// Markers without a connection stay out of the subquery: one NULL there would make NOT IN
// unknown for every task.
std::string ModelIdSql()
{
    // modelId is neither grouped nor aggregated, so SQLite takes it from one arbitrary row of the
    // stream: a stream with several model ids reports one of them.
    return std::string("select main.streamId as tid, main.modelId as modelId from ") + TableName::TASK +
           " main  where main.connectionId not in (select connectionId from " + TableName::KVIX_EVENTS +
           " where connectionId is not null) group by main.streamId;";
}

// The ordering is required, not cosmetic: QueryDpuTracks starts a new track whenever a key
// changes, so unsorted rows would split one thread or device into several tracks. Rows with a NULL
// key are left out because they have no place in that hierarchy.
std::string DpuSql()
{
    return std::string("SELECT globalTid, dpuDeviceId, streamId, COALESCE(MAX(depth) + 1, 0) AS maxDepth FROM ") +
           TableName::DPU_TASK +
           " WHERE globalTid IS NOT NULL AND dpuDeviceId IS NOT NULL AND streamId IS NOT NULL GROUP BY globalTid, "
           "dpuDeviceId, streamId ORDER BY globalTid, dpuDeviceId, streamId";
}

// False for empty text, so a missing group name is treated like a plain number.
bool HasNonDigit(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; });
}

}  // namespace

// A database that reports no version is handled as the old schema.
bool DbTraceDataBase::IsNewerSchema() const
{
    const std::string version = GetSchemaVersion();
    return !version.empty() && !StringUtil::StartsWith(version, OLD_SCHEMA_PREFIX);
}

// ---- Hardware streams, CCU, DPU ----

std::optional<std::vector<DbTraceDataBase::HardwareStreamRow>> DbTraceDataBase::ReadHardwareStreamRows(
    const std::string& deviceId)
{
    auto statement = CreatePreparedStatement(HardwareStreamSql());
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query Zorbel Hardware operator metadata.");
        // No value means the query failed, while an empty vector means the device has no tasks;
        // QueryHardwareStreamTracks reports failure only for the first.
        return std::nullopt;
    }
    statement->BindText(statement->TakeNextParamIndex(), deviceId);
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to execute query Zorbel Hardware operator metadata.");
        return std::nullopt;
    }
    std::vector<HardwareStreamRow> read;
    while (rows->Next()) {
        read.push_back({rows->GetStringByName("tid"), rows->GetStringByName("did"), rows->GetStringByName("dname"),
                        rows->GetInt64("maxDepth")});
    }
    return read;
}

bool DbTraceDataBase::QueryHardwareStreamTracks(const std::string& rankId, UnitTrackList& out)
{
    const std::string deviceId = ResolveDeviceId(rankId);
    // Read ahead by the import beside the side index, or read now.
    std::optional<std::vector<HardwareStreamRow>> rows = DbReadAhead::Instance().TakeHardwareStreams(GetDbPath(), deviceId);
    if (!rows) {
        rows = ReadHardwareStreamRows(deviceId);
    }
    if (!rows) {
        return false;
    }
    const std::string hardwareName = MetaTypeText(MetaType::ZorbelHardware);
    UnitTrackPtr process = MakeUnitTrack(TRACK_PROCESS, rankId, hardwareName, hardwareName, hardwareName);
    for (const HardwareStreamRow& row : *rows) {
        UnitTrackPtr lane = MakeUnitTrack(TRACK_THREAD, rankId, hardwareName, "", hardwareName);
        // Marker domains get lanes of their own, such as 7_3 for domain 3 on stream 7. The flow
        // queries build the tid of a task end in the same form, so a change here must be made
        // there too, or flows would point at lanes that do not exist.
        lane->threadId = row.domainId.empty() ? row.streamId : row.streamId + "_" + row.domainId;
        lane->threadName = StreamLaneName(row.streamId, row.domainId, row.domainName);
        lane->maxDepth = static_cast<int32_t>(row.maxDepth);
        process->children.push_back(std::move(lane));
    }
    // A device without tasks adds no empty process and still counts as success.
    if (!process->children.empty()) {
        out.push_back(std::move(process));
    }
    return true;
}

// Adds one fixed lane when the device has CCU rows; the count serves only as an existence test.
bool DbTraceDataBase::QueryCcuTracks(const std::string& rankId, UnitTrackList& out)
{
    auto statement = CreatePreparedStatement(std::string("SELECT COUNT(1) AS count FROM ") + TableName::CCU +
                                             " WHERE deviceId = ?");
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query CCU operator metadata.");
        return false;
    }
    const std::string deviceId = ResolveDeviceId(rankId);
    statement->BindText(statement->TakeNextParamIndex(), deviceId);
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to execute query CCU operator metadata.");
        return false;
    }
    if (!rows->Next() || rows->GetUint64("count") == 0) {
        return true;
    }
    const std::string ccuName = MetaTypeText(MetaType::Ccu);
    UnitTrackPtr process = MakeUnitTrack(TRACK_PROCESS, rankId, ccuName, "CCU", ccuName);
    UnitTrackPtr lane = MakeUnitTrack(TRACK_THREAD, rankId, ccuName, "", ccuName);
    lane->threadId = deviceId;
    lane->threadName = "communication";
    lane->maxDepth = 1;
    process->children.push_back(std::move(lane));
    out.push_back(std::move(process));
    return true;
}

// Builds host thread, DPU label, device and stream levels in one pass over sorted rows, keeping
// one label and one device open at a time. Both failure returns come before anything is added to
// the output.
bool DbTraceDataBase::QueryDpuTracks(const std::string& rankId, UnitTrackList& out)
{
    auto statement = CreatePreparedStatement(DpuSql());
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query DPU operator metadata.");
        return false;
    }
    auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("Failed to execute query DPU operator metadata.");
        return false;
    }
    const std::string dpuName = MetaTypeText(MetaType::Dpu);
    HostThreadContext hostThreads{out, MetaTypeText(MetaType::Process), rankId, MetaTypeText(MetaType::VraxApi)};
    UnitTrackPtr label;   // of the current global tid
    UnitTrackPtr device;  // of the current DPU device
    std::string globalTid;
    std::string dpuDeviceId;
    // Moving the pointer out leaves it null, so a repeated call does nothing and the loop knows it
    // must open a new device.
    const auto closeDevice = [&label, &device]() {
        if (device) {
            label->children.push_back(std::move(device));
        }
    };
    // The open device goes in first, since the label is handed over to its host thread right
    // after.
    const auto closeLabel = [&]() {
        if (label) {
            closeDevice();
            FindOrAddHostThreadTrack(hostThreads, globalTid).children.push_back(std::move(label));
        }
    };
    while (rows->Next()) {
        const std::string rowGlobalTid = rows->GetStringByName("globalTid");
        const std::string rowDpuDeviceId = rows->GetStringByName("dpuDeviceId");
        const std::string streamId = rows->GetStringByName("streamId");
        if (!label || rowGlobalTid != globalTid) {
            // Must run before globalTid is overwritten, because closeLabel files the finished
            // label under the old id.
            closeLabel();
            globalTid = rowGlobalTid;
            dpuDeviceId.clear();
            label = MakeLabelTrack(rankId, globalTid, "DPU", dpuName);
        }
        // After a thread change the device is null, so a new one is opened even if the device id
        // repeats. Rows (A, 0, 1), (A, 0, 2), (B, 0, 1) give A one device with two lanes and B a
        // device of its own.
        if (!device || rowDpuDeviceId != dpuDeviceId) {
            closeDevice();
            dpuDeviceId = rowDpuDeviceId;
            // The global tid is part of the process id, which keeps the same DPU device distinct
            // under different host threads.
            device = MakeUnitTrack(TRACK_PROCESS, rankId, "DPU_" + globalTid + "_" + dpuDeviceId, "DPU " + dpuDeviceId,
                                   dpuName);
        }
        UnitTrackPtr lane = MakeUnitTrack(TRACK_THREAD, rankId, device->processId, "", dpuName);
        lane->threadId = streamId;
        lane->threadName = "DPU Stream " + streamId;
        lane->maxDepth = static_cast<int32_t>(rows->GetUint32("maxDepth"));
        device->children.push_back(std::move(lane));
    }
    // Inside the loop a label is closed only by a later row, so the last thread would be lost
    // without this call. With no rows there is no label and nothing is added.
    closeLabel();
    return true;
}

// Keyed by stream id alone, across all devices in the database.
std::map<std::string, std::string> DbTraceDataBase::ReadHardwareThreadModelIds()
{
    std::map<std::string, std::string> modelIds;
    ForEachModelIdRow(ModelIdSql(), [&modelIds](SqliteResultSet& row) {
        modelIds[row.GetStringByName("tid")] = row.GetStringByName("modelId");
    });
    return modelIds;
}

// Prefers the result read ahead for this database path and runs the query only when there is none
// to take.
std::map<std::string, std::string> DbTraceDataBase::QueryHardwareThreadModelIds()
{
    std::optional<std::map<std::string, std::string>> modelIds = DbReadAhead::Instance().TakeModelIds(GetDbPath());
    return modelIds ? std::move(*modelIds) : ReadHardwareThreadModelIds();
}

// ---- Communication planes and groups ----

std::string DbTraceDataBase::BuildCommunicationTrackSql(const std::string& rankId)
{
    // Exactly one group select completes the union.
    return std::string(COMMUNICATION_PLANES_SQL) + (HasSingleNpu(rankId) ? AllGroupsSql() : DEVICE_PLANE_GROUPS_SQL);
}

// Lanes gather in a local process that joins the output only after all rows are read and renamed,
// so a failure midway leaves the output unchanged.
bool DbTraceDataBase::QueryCommunicationTracks(const std::string& rankId, UnitTrackList& out)
{
    const std::string sql = BuildCommunicationTrackSql(rankId);
    const std::string trellName = MetaTypeText(MetaType::Trell);
    UnitTrackPtr process = MakeUnitTrack(TRACK_PROCESS, rankId, trellName, "Communication", trellName);
    try {
        const std::string deviceId = ResolveDeviceId(rankId);
        auto statement = CreateStatement();
        PrepareStatementOrThrow(statement.get(), sql);
        statement->BindText(statement->TakeNextParamIndex(), deviceId);
        auto rows = statement->ExecuteQuery();
        if (!rows) {
            // Thrown so that a failed execution shares the handler below: log the reason and
            // return false.
            throw DatabaseException("Failed to ExecuteQuery.");
        }
        while (rows->Next()) {
            AddCommunicationTrack(*process, *rows, MakeUnitTrack(TRACK_THREAD, rankId, process->processId, "", trellName),
                                  rows->GetStringByName("tid"));
        }
    } catch (const DatabaseException& error) {
        ServerLog::Error("Failed to query TRELL operator metadata, reason: ", error.what());
        return false;
    }
    RenameCommunicationGroupTracks(*process);
    if (!process->children.empty()) {
        out.push_back(std::move(process));
    }
    return true;
}

void DbTraceDataBase::AddCommunicationTrack(UnitTrack& process, const SqliteResultSet& row,
                                            std::unique_ptr<UnitTrack> lane, const std::string& tid)
{
    // Drops plane lanes such as 12_4294967295. The group lane 12group does not contain that text,
    // so the group itself stays visible.
    if (tid.find(NO_PLANE) != std::string::npos) {
        return;
    }
    const std::string name = StringUtil::Utf8ToGbk(row.GetStringByName("name").c_str());
    if (IsNewerSchema()) {
        const std::string groupText = StringUtil::Utf8ToGbk(row.GetStringByName("groupNameValue").c_str());
        // Only group lanes whose resolved name is real text carry it; for an empty or all-digit
        // name the field is left untouched.
        if (!StringUtil::StartsWith(name, "Plane") && HasNonDigit(groupText)) {
            lane->groupNameValue = groupText;
        }
    }
    lane->threadId = tid;
    lane->threadName = name;
    // The communication queries select 0, so these lanes end up one level deep.
    lane->maxDepth = static_cast<int32_t>(row.GetInt64("maxDepth")) + 1;
    process.children.push_back(std::move(lane));
}

// Replaces the running number in names such as "Group 0 Communication" with the group's name from
// the strings cache. It needs the thread ids set by AddCommunicationTrack, so it runs after all
// lanes are in place.
void DbTraceDataBase::RenameCommunicationGroupTracks(UnitTrack& process)
{
    if (!IsNewerSchema()) {
        return;
    }
    const std::string path = GetDbPath();
    for (UnitTrackPtr& lane : process.children) {
        // Skips the plane lanes, whose ids end in a plane number instead of the group suffix.
        if (!StringUtil::StartsWith(lane->threadName, "Group") || !StringUtil::EndsWith(lane->threadName, "Communication")) {
            continue;
        }
        const std::string& threadId = lane->threadId;
        // Turns 12group into 12. The min keeps the unsigned subtraction from wrapping when an id
        // is shorter than the suffix; such an id gives an empty key.
        const std::string groupId = threadId.substr(0, threadId.size() - std::min(threadId.size(), GROUP_SUFFIX_LENGTH));
        // Looked up only: an empty name left in the cache would shadow the id for every query.
        const std::string groupName = StringsCache::Instance().Find(path, groupId).value_or("");
        lane->threadName = "Group " + groupName + " Communication";
    }
}

}  // namespace Vorn::Module::FullDb

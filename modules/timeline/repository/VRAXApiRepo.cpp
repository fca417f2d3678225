/*
 * Reads host API calls from the database and turns them into timeline slices, first as light
 * window results, then with names for chosen ids, and finally as one full detail with JSON args.
 * The lane reads begin by resolving the track, whose pid and tid become the row filter and whose
 * file is the one read. The detail and the name search need no track and go straight to a database
 * key or file id. Name ids are resolved through the string table, or through a lookup by database
 * path when slices are completed in bulk. The list queries append to the caller's vector and do
 * not clear it.
 */
#include "modules/timeline/repository/VRAXApiRepo.h"

#include <string>
#include <utility>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/repository/LentStatement.h"
#include "modules/timeline/repository/RepositoryText.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

// Delegates to the constructor below, which takes ownership of the tables, so there is a single
// place that sets the members.
VRAXApiRepo::VRAXApiRepo()
    : VRAXApiRepo(std::make_unique<EnumApiTypeTable>(), std::make_unique<VRAXApiTable>(),
                  std::make_unique<StringIdsTable>())
{
}

VRAXApiRepo::VRAXApiRepo(std::unique_ptr<EnumApiTypeTable> apiTypes, std::unique_ptr<VRAXApiTable> vraxApi,
                         std::unique_ptr<StringIdsTable> strings)
    : apiTypeTable(std::move(apiTypes)), vraxApiTable(std::move(vraxApi)), stringIdsTable(std::move(strings))
{
}

VRAXApiRepo::~VRAXApiRepo() = default;

void VRAXApiRepo::QuerySimpleSlice(const SliceQuery& query, std::vector<SimpleSlice>& out)
{
    TrackInfo track;
    // For an unknown track the query ends without a log entry and `out` keeps what it held.
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, DatabaseKeyOf(query))) {
        return;
    }
    std::vector<VRAXApiPO> calls;
    // A call that only touches the window is included: for the window 100..200, calls 50..100 and
    // 200..300 are returned, but one starting at 201 is not. The query's bounds are made absolute
    // because the rows hold stored times.
    vraxApiTable->Select("connectionId", "startNs", "endNs", "depth")
        .Equal("type", track.tid)
        .Equal("globalTid", track.pid)
        .LessEqual("startNs", AbsoluteEnd(query))
        .GreaterEqual("endNs", AbsoluteStart(query))
        .FindInto(track.fileId, calls);
    for (const VRAXApiPO& call : calls) {
        out.push_back(SimpleSlice{call.connectionId, call.startNs, call.endNs, static_cast<uint32_t>(call.depth), ""});
    }
}

void VRAXApiRepo::QueryCompeteSlice(const SliceQuery& query, const std::vector<uint64_t>& sliceIds,
                                    std::vector<CompeteSlice>& out)
{
    // Leaves before the track lookup, so an empty id list never reaches the In filter.
    if (sliceIds.empty()) {
        return;
    }
    TrackInfo track;
    if (!TrackInfoManager::Instance().QueryTrackInfo(query.trackId, track, DatabaseKeyOf(query))) {
        return;
    }
    const std::string dbPath = vraxApiTable->GetDbPath(track.fileId);
    std::vector<VRAXApiPO> calls;
    // No order is requested, so results need not follow `sliceIds`, and an id without a row simply
    // yields no slice. Callers should match results by id.
    vraxApiTable->Select("connectionId", "startNs")
        .Select("endNs", "name", "depth")
        .In("connectionId", sliceIds)
        .FindInto(track.fileId, calls);
    for (const VRAXApiPO& call : calls) {
        CompeteSlice slice;
        slice.id = call.connectionId;
        slice.startTime = call.startNs;
        slice.endTime = call.endNs;
        slice.depth = static_cast<uint32_t>(call.depth);
        // The name is looked up once per call by its id as text, using the path resolved before
        // the loop.
        slice.name = FullDb::DbTraceDataBase::LookupString(dbPath, std::to_string(call.name));
        out.push_back(std::move(slice));
    }
}

bool VRAXApiRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    const std::string& databaseKey = DatabaseKeyOf(query);
    std::vector<VRAXApiPO> calls;
    vraxApiTable->Select("connectionId", "startNs")
        .Select("endNs", "name")
        .Select("globalTid", "type", "depth")
        .Equal("connectionId", query.sliceId)
        .FindInto(databaseKey, calls);
    if (calls.empty()) {
        ServerLog::Warn("Failed to query VRAX slice detail by id. id is: %", query.sliceId);
        return false;
    }
    // If several calls share the connectionId, the first row returned supplies the whole detail.
    const VRAXApiPO& call = calls.front();
    out.id = call.connectionId;
    out.startTime = call.startNs;
    out.endTime = call.endNs;
    out.depth = static_cast<uint32_t>(call.depth);
    out.name = TextOf(stringIdsTable->QueryValuesByIds({call.name}, databaseKey), call.name);
    // The stored type is an enum id; the args show its name from the API type table, read from the
    // same database as the call.
    const std::string level = TextOf(apiTypeTable->QueryNamesByIds({call.type}, databaseKey), call.type);

    rapidjson::Document args(rapidjson::kObjectType);
    auto& allocator = args.GetAllocator();
    JsonUtil::AddMember(args, "globalTid", std::to_string(call.globalTid), allocator);
    JsonUtil::AddMember(args, "type", level, allocator);
    JsonUtil::AddMember(args, "name", out.name, allocator);
    JsonUtil::AddMember(args, "connectionId", std::to_string(call.connectionId), allocator);
    out.args = JsonUtil::ToString(args);
    return true;
}

bool VRAXApiRepo::FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out)
{
    // Maps name ids to their texts. It supplies both the filter ids and the slice names below, so
    // no second string read is needed.
    const std::unordered_map<uint64_t, std::string> names =
        stringIdsTable->QueryValuesByIdTexts(query.names, query.fileId);
    // False means that none of the names is known. Known names without any call still give true,
    // with nothing added to `out`.
    if (names.empty()) {
        return false;
    }
    const std::vector<uint64_t> nameIds = IdsOf(names);
    std::vector<VRAXApiPO> calls;
    vraxApiTable->Select("name", "startNs", "endNs", "depth")
        .In("name", nameIds)
        .OrderBy("startNs", 0)
        .FindInto(query.fileId, calls);
    for (const VRAXApiPO& call : calls) {
        CompeteSlice slice;
        slice.startTime = call.startNs;
        slice.endTime = call.endNs;
        slice.depth = static_cast<uint32_t>(call.depth);
        slice.name = TextOf(names, call.name);
        out.push_back(std::move(slice));
    }
    return true;
}

}  // namespace Vorn::Module::Timeline

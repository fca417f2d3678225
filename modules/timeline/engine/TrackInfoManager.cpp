/*
 * Hands out numeric track ids per lane and process/thread pair, and keeps for each id the records
 * that say what it stands for. A look-up first turns the lane key into the key its tracks are
 * stored under (TrackKeyOf, without the mutex), then finds or creates the id under the mutex.
 * Imported traces skip that step and write their own ids directly under their file id. `trackIds`
 * and `tracks` are two views of the same data, so they are filled and emptied together. The lane,
 * rank and cluster registrations share the same mutex, and several of them use joined strings as
 * keys.
 */
#include "modules/timeline/engine/TrackInfoManager.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "common/RankIds.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// Uses find, so a miss adds nothing to the map and gives a value-initialised result. The value is
// returned by copy and can be used after the caller has released the mutex.
template <typename Map>
typename Map::mapped_type ValueOrEmpty(const Map& map, const typename Map::key_type& key)
{
    const auto found = map.find(key);
    return found == map.end() ? typename Map::mapped_type() : found->second;
}

}  // namespace

TrackInfoManager& TrackInfoManager::Instance()
{
    // Built on the first call; the language guarantees that concurrent first calls construct it
    // once.
    static TrackInfoManager instance;
    return instance;
}

// ---- Tracks ----

std::string TrackInfoManager::GetLaneHost(const std::string& laneKey) const
{
    return ValueOrEmpty(laneHosts, laneKey);
}

// Without a registered host the whole key is returned, "Baseline_" included. With host "node1",
// "node13" gives "3", and so does a baseline key that names "node13". A key that does not start
// with its host stays whole.
std::string TrackInfoManager::ResolveRankId(const std::string& laneKey) const
{
    const auto host = laneHosts.find(laneKey);
    if (host == laneHosts.end()) {
        return laneKey;
    }
    // The baseline's lane key names the lane key of the rank it was made of.
    const std::optional<std::string> baselineRank = RankOfBaselineId(laneKey);
    // The view points into `baselineRank` or `laneKey`, which both outlive it; the return
    // statement makes the copy.
    std::string_view rest = baselineRank ? std::string_view(*baselineRank) : std::string_view(laneKey);
    // substr clamps its length, so a key shorter than the host compares unequal instead of
    // throwing. An empty host matches and removes nothing.
    if (rest.substr(0, host->second.size()) == host->second) {
        rest.remove_prefix(host->second.size());
    }
    return std::string(rest);
}

// The outer map is keyed by the whole lane key, the inner one by the stripped rank id: for lane
// "node13" with host "node1" the entry must be listed under "3", not under "node13".
std::string TrackInfoManager::ResolveDeviceId(const std::string& laneKey) const
{
    std::string rankId = ResolveRankId(laneKey);
    const auto lane = rankDevices.find(laneKey);
    if (lane != rankDevices.end()) {
        const auto device = lane->second.find(rankId);
        if (device != lane->second.end()) {
            return device->second;
        }
    }
    return rankId;
}

// Appends and never replaces. Traces number their tracks independently, so one id may carry a
// record for each of several files. The mutex must be held.
void TrackInfoManager::AddTrack(const std::string& laneKey, const std::string& pid, const std::string& tid,
                                uint64_t trackId)
{
    tracks[trackId].push_back(
        TrackInfo{GetLaneHost(laneKey), laneKey, ResolveRankId(laneKey), ResolveDeviceId(laneKey), pid, tid, trackId});
}

// Takes the mutex twice and asks for the rank's file in between, with the mutex free. Callers must
// not hold it either, since it is not recursive. With no imported trace registered, or with a key
// that is itself a trace file, the key comes back without asking the resolver.
std::string TrackInfoManager::TrackKeyOf(const std::string& laneKey)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A profiler database's lanes (they have a host) are kept under their rank's key.
        if (traceFiles.empty() || traceFiles.count(laneKey) != 0 || laneHosts.count(laneKey) != 0) {
            return laneKey;
        }
    }
    std::string file = FileOfRank(RankId(laneKey)).Text();
    std::lock_guard<std::mutex> lock(mutex);
    // The set is read again because it may have changed while the mutex was free. A file that is
    // not an imported trace's leaves the tracks under the key as passed.
    return traceFiles.count(file) != 0 ? file : laneKey;
}

uint64_t TrackInfoManager::GetTrackId(const std::string& laneKey, const std::string& pid, const std::string& tid)
{
    return GetTrackIdOfKey(TrackKeyOf(laneKey), pid, tid);
}

// Expects a key already translated by TrackKeyOf. Search and creation happen under one lock, so
// two threads asking for the same new triple get the same id.
uint64_t TrackInfoManager::GetTrackIdOfKey(const std::string& laneKey, const std::string& pid, const std::string& tid)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::map<ProcessThread, uint64_t>& lane = trackIds[laneKey];
    const auto found = lane.find(ProcessThread(pid, tid));
    if (found != lane.end()) {
        return found->second;
    }
    // The value 0 means "no track", so the counter restarts below 1: after the largest value the
    // next id is 1.
    if (lastId == std::numeric_limits<uint64_t>::max()) {
        lastId = 0;
    }
    ++lastId;
    lane.emplace(ProcessThread(pid, tid), lastId);
    AddTrack(laneKey, pid, tid, lastId);
    return lastId;
}

// Uses find at both levels, so asking for an unknown lane leaves no empty entry behind.
uint64_t TrackInfoManager::FindLocked(const std::string& laneKey, const std::string& pid, const std::string& tid) const
{
    const auto lane = trackIds.find(laneKey);
    if (lane == trackIds.end()) {
        return 0;
    }
    const auto found = lane->second.find(ProcessThread(pid, tid));
    return found == lane->second.end() ? 0 : found->second;
}

uint64_t TrackInfoManager::FindTrackId(const std::string& laneKey, const std::string& pid, const std::string& tid)
{
    const std::string key = TrackKeyOf(laneKey);
    std::lock_guard<std::mutex> lock(mutex);
    return FindLocked(key, pid, tid);
}

// The inner scope ends before GetTrackIdOfKey is called, because that function locks the same
// mutex again.
uint64_t TrackInfoManager::GetLaneTrackId(const std::string& laneKey, const std::string& pid, const std::string& tid)
{
    const std::string key = TrackKeyOf(laneKey);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (completeLaneKeys.count(key) > 0) {
            return FindLocked(key, pid, tid);
        }
    }
    return GetTrackIdOfKey(key, pid, tid);
}

// The key is stored as passed, without TrackKeyOf, whereas GetLaneTrackId checks the translated
// key. An imported trace must therefore be marked by its file id, not by its rank id.
void TrackInfoManager::MarkTracksComplete(const std::string& laneKey)
{
    std::lock_guard<std::mutex> lock(mutex);
    completeLaneKeys.insert(laneKey);
}

bool TrackInfoManager::QueryTrackInfo(uint64_t trackId, TrackInfo& out, const std::string& laneKeyFilter)
{
    // Translated before the lock is taken, since TrackKeyOf locks for itself. An empty filter is
    // not translated and matches each record.
    const std::string fileIdFilter = laneKeyFilter.empty() ? laneKeyFilter : TrackKeyOf(laneKeyFilter);
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = tracks.find(trackId);
    if (found == tracks.end() || found->second.empty()) {
        ServerLog::Warn("Failed to query track info, track id is: ", trackId);
        return false;
    }
    const std::vector<TrackInfo>& records = found->second;
    // Records are appended, so walking backwards meets the newest first. If id 4 was recorded for
    // file A and then for file B, no filter gives B's record and filter A still finds the older
    // one.
    const auto match = std::find_if(records.rbegin(), records.rend(), [&fileIdFilter](const TrackInfo& info) {
        return fileIdFilter.empty() || info.fileId == fileIdFilter;
    });
    if (match == records.rend()) {
        return false;
    }
    out = *match;
    return true;
}

// Adds to what the lane already has. It neither marks the lane complete nor lists the file in
// `traceFiles`; MarkTracksComplete and StartFileTracks do that.
void TrackInfoManager::RegisterTraceTracks(const std::string& fileId, const TraceTracks& traceTracks)
{
    std::lock_guard<std::mutex> lock(mutex);
    RegisterTracksLocked(fileId, traceTracks);
}

void TrackInfoManager::RegisterTracksLocked(const std::string& fileId, const TraceTracks& traceTracks)
{
    std::map<ProcessThread, uint64_t>& lane = trackIds[fileId];
    for (const auto& [trackId, threadAndProcess] : traceTracks) {
        // The input pair is (thread, process), while the lane map is keyed by (process, thread).
        // Mixing up the order would make later look-ups miss.
        const std::string& tid = threadAndProcess.first;
        const std::string& pid = threadAndProcess.second;
        lane.emplace(ProcessThread(pid, tid), trackId);  // an existing pair keeps its id
        // Added even when the pair kept an earlier id, so QueryTrackInfo can answer for this id as
        // well.
        AddTrack(fileId, pid, tid, trackId);
        // Keeps ids created later above the imported ones: with lastId 3 and imported ids 1 to 8,
        // the next new triple gets 9. Smaller imported ids leave the counter alone.
        lastId = std::max(lastId, trackId);
    }
}

void TrackInfoManager::ReplaceLaneTracks(const std::string& laneKey, const TraceTracks& traceTracks)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Must come before registering, which lets an existing pair keep its id; otherwise the old
    // numbering would win over the database's. All steps share one lock, so no reader sees the
    // lane half replaced.
    ForgetLaneLocked(laneKey);
    RegisterTracksLocked(laneKey, traceTracks);
    completeLaneKeys.insert(laneKey);
    traceFiles.insert(laneKey);
}

// The key stays in `traceFiles` if it was there, so ranks that mean this file are still looked up
// under it.
void TrackInfoManager::ForgetLaneTracks(const std::string& laneKey)
{
    std::lock_guard<std::mutex> lock(mutex);
    ForgetLaneLocked(laneKey);
}

void TrackInfoManager::StartFileTracks(const std::string& file)
{
    std::lock_guard<std::mutex> lock(mutex);
    // This also drops the complete mark, so GetLaneTrackId may create ids for the file again until
    // MarkTracksComplete is called.
    ForgetLaneLocked(file);
    traceFiles.insert(file);
}

// Records are not indexed by lane, so each id in the registry is visited. An id shared with
// another file keeps that file's records. The mutex must be held.
void TrackInfoManager::ForgetLaneLocked(const std::string& laneKey)
{
    trackIds.erase(laneKey);
    completeLaneKeys.erase(laneKey);
    for (auto entry = tracks.begin(); entry != tracks.end();) {
        std::vector<TrackInfo>& records = entry->second;
        std::erase_if(records, [&laneKey](const TrackInfo& info) { return info.fileId == laneKey; });
        // erase returns the following entry, so the loop advances exactly once either way. Ids
        // left without records are removed.
        entry = records.empty() ? tracks.erase(entry) : std::next(entry);
    }
}

void TrackInfoManager::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    trackIds.clear();
    completeLaneKeys.clear();
    traceFiles.clear();
    laneHosts.clear();
    rankDevices.clear();
    tracks.clear();
    laneSourceFiles.clear();
    deviceRanks.clear();
    clusterMembers.clear();
    rankInfos.clear();
    clusterPaths.clear();
    clusterRanks.clear();
    // Numbering may restart only because `trackIds` and `tracks` were emptied under the same lock.
    lastId = 0;
}

void TrackInfoManager::SetLastIdForTesting(uint64_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    lastId = id;
}

// ---- Lanes, ranks and devices ----

void TrackInfoManager::SetLaneHost(const std::string& laneKey, const std::string& host)
{
    std::lock_guard<std::mutex> lock(mutex);
    laneHosts[laneKey] = host;
}

void TrackInfoManager::SetRankDeviceMap(const std::string& laneKey, const RankDeviceMap& rankToDevice)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces the lane's former map as a whole, whereas `deviceRanks` below is only added to or
    // overwritten.
    rankDevices[laneKey] = rankToDevice;
    // A lane without a host gets an empty one and from then on counts as registered.
    const std::string host = laneHosts[laneKey];
    for (const auto& [rankId, deviceId] : rankToDevice) {
        // With host "node1" and the entry "3" -> "5" this stores "node15" -> "3", the joined key
        // QueryRankIdByDeviceId builds. When two ranks name one device, the one visited last
        // stays, and an unordered map fixes no order.
        deviceRanks[host + deviceId] = rankId;
    }
}

// The caller joins host and device id, host first and without a separator, to match
// QueryRankIdByDeviceId.
void TrackInfoManager::SetDeviceRank(const std::string& hostAndDeviceId, const std::string& rankId)
{
    if (hostAndDeviceId.empty() || rankId.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    deviceRanks[hostAndDeviceId] = rankId;
}

std::string TrackInfoManager::QueryRankIdByDeviceId(const std::string& host, const std::string& deviceId)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = deviceRanks.find(host + deviceId);
    if (found == deviceRanks.end()) {
        ServerLog::Warn("Failed to query rank id by device id, device id is: ", deviceId);
        return "";
    }
    return found->second;
}

void TrackInfoManager::SetLaneSourceFile(const std::string& laneKey, const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    laneSourceFiles[laneKey] = fileId;
}

void TrackInfoManager::AddRankInfo(const std::string& fileId, const RankInfo& info)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The joined key must end in the rank id, because GetClusterRankInfos cuts the file id out of
    // it again. Records are compared by all their fields, so the same rank under another name
    // becomes a second record.
    std::vector<RankInfo>& list = rankInfos[fileId + info.rankId];
    if (std::find(list.begin(), list.end(), info) == list.end()) {
        list.push_back(info);
    }
}

std::vector<RankInfo> TrackInfoManager::GetRankInfos(const std::string& fileId, const std::string& rankId)
{
    std::lock_guard<std::mutex> lock(mutex);
    return ValueOrEmpty(rankInfos, fileId + rankId);
}

// ---- Clusters ----

void TrackInfoManager::SetClusterPath(const std::string& fileId, const std::string& clusterPath)
{
    std::lock_guard<std::mutex> lock(mutex);
    clusterPaths[fileId] = clusterPath;
}

std::string TrackInfoManager::GetClusterPath(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    return ValueOrEmpty(clusterPaths, fileId);
}

void TrackInfoManager::AddClusterMember(const std::string& clusterPath, const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    clusterMembers[clusterPath].insert(fileId);
}

// The map has no fixed order, so the search goes on after the first hit; a second one makes the
// answer empty whichever cluster came first.
std::string TrackInfoManager::FindClusterOfFile(const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::string found;
    for (const auto& [clusterPath, members] : clusterMembers) {
        if (members.count(fileId) == 0) {
            continue;
        }
        if (!found.empty()) {
            return "";  // listed by two clusters: it belongs to none
        }
        found = clusterPath;
    }
    return found;
}

std::map<std::string, std::string> TrackInfoManager::GetRankGroups(const std::string& clusterPath)
{
    std::set<std::string> members;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = clusterMembers.find(clusterPath);
        if (found == clusterMembers.end()) {
            return {};
        }
        // Copied so that the members can be walked after the mutex is released.
        members = found->second;
    }
    // The manager's lock is taken only now, after ours is released.
    std::map<std::string, std::string> groups;
    for (const std::string& fileId : members) {
        // Members come in ascending order and assignment overwrites, so the greatest file id wins
        // for a shared alias. Using emplace here would keep the smallest.
        groups[RankResolver::Instance().PathOf(RequestProject::Current(), RankId(fileId)).Text()] = fileId;
    }
    return groups;
}

std::map<std::string, std::vector<RankInfo>> TrackInfoManager::GetClusterRankInfos(const std::string& clusterPath)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = clusterMembers.find(clusterPath);
    if (found == clusterMembers.end()) {
        return {};
    }
    const std::set<std::string>& members = found->second;
    // Records are kept under file id + rank id: a record belongs to the member its key starts with.
    std::map<std::string, std::vector<RankInfo>> records;
    for (const auto& [key, infos] : rankInfos) {
        for (const RankInfo& info : infos) {
            // The size test comes first, so that the subtraction cannot wrap below zero. The cut
            // is made per record, not per key, because joined keys can coincide: file "a1" with
            // rank "3" and file "a" with rank "13" both give "a13", and only the record's own rank
            // id tells them apart.
            if (key.size() < info.rankId.size() || key.compare(key.size() - info.rankId.size(), std::string::npos,
                                                              info.rankId) != 0) {
                continue;
            }
            const std::string fileId = key.substr(0, key.size() - info.rankId.size());
            if (members.count(fileId) != 0) {
                records[fileId].push_back(info);
            }
        }
    }
    return records;
}

void TrackInfoManager::AddClusterRank(const std::string& clusterPath, const std::string& rank)
{
    if (clusterPath.empty() || rank.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    clusterRanks[clusterPath].insert(rank);
}

// The set is sorted, and the first entry that matches either way is returned, so an exact match
// has no priority: for "3" the entry "0 3" is found before "3".
std::string TrackInfoManager::FindClusterRank(const std::string& clusterPath, const std::string& rank)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = clusterRanks.find(clusterPath);
    if (found == clusterRanks.end()) {
        return "";
    }
    for (const std::string& entry : found->second) {
        // In "node1 3" the last blank is at position 5, so the part compared is "3". An entry
        // without a blank is compared whole.
        const size_t blank = entry.rfind(' ');
        const std::string_view lastPart =
            blank == std::string::npos ? std::string_view(entry) : std::string_view(entry).substr(blank + 1);
        if (entry == rank || lastPart == rank) {
            return entry;
        }
    }
    return "";
}

}  // namespace Vorn::Module::Timeline

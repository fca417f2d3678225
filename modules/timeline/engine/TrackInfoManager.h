#pragma once
// The process-wide registry of timeline tracks: it gives every (lane key, process key, thread
// key) triple a numeric track id and remembers what the id stands for, beside the
// registrations the project parsers make while they import (lane hosts, rank-to-device maps,
// rank records, clusters).
//
//   SetLaneHost("node13", "node1");   SetRankDeviceMap("node13", {{"3", "5"}});
//   GetTrackId("node13", "5", "2")           -> 1   (again -> 1; another triple -> 2)
//   QueryTrackInfo(1, info, "node13")        -> {host "node1", fileId "node13", rankId "3",
//                                                deviceId "5", pid "5", tid "2", trackId 1}
//
// A lane key is host + rank id without a separator ("Baseline_" in front on the comparison
// side), or an imported trace's file id. Lane registrations must come before the lane's first
// GetTrackId: a TrackInfo keeps what it found then and never updates.
//
// An imported trace stores its track ids in its own database, so its tracks are kept under
// its file (StartFileTracks, ReplaceLaneTracks), never under its rank id: two traces that
// both name their rank "0" keep their own numbering. A look-up by a rank id (GetTrackId,
// FindTrackId, GetLaneTrackId, the filter of QueryTrackInfo) reads the tracks of the file the
// rank means in the request's project (FileOfRank) when that file is such a trace.
//
// One mutex guards everything; every public operation holds it for its whole run and returns
// copies. GetRankGroups asks the database manager for aliases, and the rank look-ups ask the
// rank resolver for files, only after releasing it, so the registries' locks never nest.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vorn::Module::Timeline {

// What a track id stands for.
struct TrackInfo {
    std::string host;      // the lane's registered host; empty without registration
    std::string fileId;    // the lane key as passed
    std::string rankId;    // the lane key without "Baseline_" and the host in front
    std::string deviceId;  // from the lane's rank-to-device map; rankId without an entry
    std::string pid;
    std::string tid;
    uint64_t trackId = 0;

    bool operator==(const TrackInfo&) const = default;
};

// One rank of a parsed file, as the parse events report it.
struct RankInfo {
    std::string clusterId;
    std::string host;
    std::string rankId;  // the rank's lane key
    std::string deviceId;
    std::string rankName;

    bool operator==(const RankInfo&) const = default;
};

class TrackInfoManager {
public:
    // (thread key, process key) by track id, as an imported trace's thread table lists them.
    using TraceTracks = std::map<uint64_t, std::pair<std::string, std::string>>;
    using RankDeviceMap = std::unordered_map<std::string, std::string>;

    static TrackInfoManager& Instance();

    TrackInfoManager(const TrackInfoManager&) = delete;
    TrackInfoManager& operator=(const TrackInfoManager&) = delete;

    // ---- Tracks ----

    // The id of the triple; a new triple gets the next id (1 after start-up or Clear).
    uint64_t GetTrackId(const std::string& laneKey, const std::string& pid, const std::string& tid);
    // The id of a known triple; 0 (no track) when there is none. Creates nothing.
    uint64_t FindTrackId(const std::string& laneKey, const std::string& pid, const std::string& tid);
    // The id of a lane a request names: GetTrackId, except that on a lane key whose tracks are
    // complete (MarkTracksComplete) an unknown triple is no lane and gets 0, and nothing is kept.
    uint64_t GetLaneTrackId(const std::string& laneKey, const std::string& pid, const std::string& tid);
    // Every track of the lane key is registered: an imported trace once its import has run.
    void MarkTracksComplete(const std::string& laneKey);
    // Copies the newest record of the id (with a filter: the newest whose fileId equals it).
    // An unknown id logs a warning; a known id without a record of that file does not. The
    // output is untouched when the result is false.
    bool QueryTrackInfo(uint64_t trackId, TrackInfo& out, const std::string& laneKeyFilter);
    // Registers an imported trace's own track ids under the file id; the last id handed out
    // moves up to the largest of them.
    void RegisterTraceTracks(const std::string& fileId, const TraceTracks& tracks);
    // The lane key's tracks become exactly these, complete (MarkTracksComplete): an imported
    // trace opened again answers by its database's own track ids, whatever another file read
    // under the key numbered before.
    void ReplaceLaneTracks(const std::string& laneKey, const TraceTracks& tracks);
    // Forgets the lane key's tracks and their records: a file imported anew under the key
    // numbers its threads as if the file before it had never been read. Ids go on rising.
    void ForgetLaneTracks(const std::string& laneKey);
    // An imported trace's database at `file` is written anew: its tracks start again from
    // none (ForgetLaneTracks), and the ranks that mean the file read them from here on.
    void StartFileTracks(const std::string& file);
    // Forgets everything; ids start at 1 again.
    void Clear();

    // ---- Lanes, ranks and devices ----

    void SetLaneHost(const std::string& laneKey, const std::string& host);
    // Also records, for each entry, host + deviceId -> rankId.
    void SetRankDeviceMap(const std::string& laneKey, const RankDeviceMap& rankToDevice);
    // Ignored when either text is empty.
    void SetDeviceRank(const std::string& hostAndDeviceId, const std::string& rankId);
    // Empty, with a warning, when host + deviceId is not recorded.
    std::string QueryRankIdByDeviceId(const std::string& host, const std::string& deviceId);
    void SetLaneSourceFile(const std::string& laneKey, const std::string& fileId);
    // Appends the record under fileId + its rankId unless an equal record is there.
    void AddRankInfo(const std::string& fileId, const RankInfo& info);
    std::vector<RankInfo> GetRankInfos(const std::string& fileId, const std::string& rankId);

    // ---- Clusters ----

    void SetClusterPath(const std::string& fileId, const std::string& clusterPath);
    std::string GetClusterPath(const std::string& fileId);
    void AddClusterMember(const std::string& clusterPath, const std::string& fileId);
    // The one cluster that lists the file; empty when none or several do.
    std::string FindClusterOfFile(const std::string& fileId);
    // alias -> file id of the cluster's members (the greatest file id of a shared alias).
    std::map<std::string, std::string> GetRankGroups(const std::string& clusterPath);
    // file id -> the rank records (AddRankInfo) of each of the cluster's members that has any:
    // how the ranks of files without an alias (a text cluster's) are told apart.
    std::map<std::string, std::vector<RankInfo>> GetClusterRankInfos(const std::string& clusterPath);
    // Ignored when either text is empty.
    void AddClusterRank(const std::string& clusterPath, const std::string& rank);
    // Among the cluster's rank texts, in byte order, the first that equals `rank` or whose
    // part after its last blank equals it ("node1 3" for "3"); empty when none.
    std::string FindClusterRank(const std::string& clusterPath, const std::string& rank);

    // Visible for testing: the last id handed out.
    void SetLastIdForTesting(uint64_t id);

private:
    TrackInfoManager() = default;

    // The key the tracks of `laneKey` are kept under: the file the rank id means, when that
    // file is an imported trace's; else the key itself. Called without the mutex held.
    std::string TrackKeyOf(const std::string& laneKey);
    uint64_t GetTrackIdOfKey(const std::string& key, const std::string& pid, const std::string& tid);

    // With the mutex held.
    uint64_t FindLocked(const std::string& laneKey, const std::string& pid, const std::string& tid) const;
    std::string GetLaneHost(const std::string& laneKey) const;
    std::string ResolveRankId(const std::string& laneKey) const;
    std::string ResolveDeviceId(const std::string& laneKey) const;
    void AddTrack(const std::string& laneKey, const std::string& pid, const std::string& tid, uint64_t trackId);
    void RegisterTracksLocked(const std::string& fileId, const TraceTracks& tracks);
    void ForgetLaneLocked(const std::string& laneKey);

    using ProcessThread = std::pair<std::string, std::string>;

    std::mutex mutex;
    std::unordered_map<std::string, std::map<ProcessThread, uint64_t>> trackIds;
    std::set<std::string> completeLaneKeys;
    std::set<std::string> traceFiles;  // files whose imported trace numbered their tracks
    std::unordered_map<std::string, std::string> laneHosts;
    std::unordered_map<std::string, RankDeviceMap> rankDevices;
    // The records of each id, oldest first (read newest first).
    std::unordered_map<uint64_t, std::vector<TrackInfo>> tracks;
    std::unordered_map<std::string, std::string> laneSourceFiles;
    std::unordered_map<std::string, std::string> deviceRanks;
    std::unordered_map<std::string, std::set<std::string>> clusterMembers;
    std::unordered_map<std::string, std::vector<RankInfo>> rankInfos;
    std::unordered_map<std::string, std::string> clusterPaths;
    std::unordered_map<std::string, std::set<std::string>> clusterRanks;
    uint64_t lastId = 0;
};

}  // namespace Vorn::Module::Timeline

#pragma once
// Which file and device an id means, decided in one place: the one registry of it. Two runs of
// one machine share their rank ids, so a rank id alone names no file: the imports register
// which project's import read which rank from which file, the baseline parse registers the
// baseline's file under its own id, the imports and the database manager's creations record
// each id's path (its alias) and each rank's device in a file, and every handler and
// background read asks here.
//
//   resolver.RegisterImport(ProjectName("cur"), RankId("host 0"), DbPath("/cur/x.db"), import);
//   resolver.RegisterImport(ProjectName("base"), RankId("host 0"), DbPath("/base/x.db"), import + 1);
//   resolver.RegisterFileIdAlias(FileId("host 0"), DbPath("/base/x.db"));    // the latest import
//   resolver.Resolve(ProjectName("cur"), RankId("host 0")).dbPath   -> "/cur/x.db"
//   resolver.Resolve(ProjectName(), RankId("host 0")).dbPath        -> "/base/x.db" (its alias)
//
// A request asked in a project gets that project's file for the rank, whatever was imported
// since; within one project the newest import of a rank holds. Once the project's import of the
// rank went (the view reset, the card deleted in the project), the project means no file for
// it: never another project's. A request that names no project, or a rank its project never
// imported, gets what the id's alias names: the latest import of the rank (or the id itself,
// for ids that are file ids already).
//
// Lock order: the database manager's lock may be held while this one is taken. The resolver
// never calls the database manager (nor anything that locks): it only keeps records.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/LockOrder.h"
#include "common/RankIds.h"

namespace Vorn::Module {

// The file a rank means, with the device it ran on there.
struct RankFile {
    FileId fileId;          // what the file's databases are registered under
    DbPath dbPath;          // empty when no record names a database for the id
    std::string deviceId;   // empty when none is known
};

class RankResolver {
public:
    static RankResolver& Instance();

    RankResolver() = default;
    RankResolver(const RankResolver&) = delete;
    RankResolver& operator=(const RankResolver&) = delete;

    // ---- Registrations ----

    // The import `import` of `project` read `rank` from the database at `path`. A newer import
    // of the rank in the project replaces what older ones registered; files of one import are
    // all its sources (the smallest normalised path stands for the rank until ChooseSource).
    void RegisterImport(const ProjectName& project, const RankId& rank, const DbPath& path, uint64_t import);
    // The rank's parse chose `path` among its sources: every project whose rank holds it.
    void ChooseSource(const RankId& rank, const DbPath& path);
    // The baseline's databases are registered under `baseline`, its own id, for `path`.
    void RegisterBaseline(const FileId& baseline, const DbPath& path);
    void ForgetBaseline();
    // The file's databases are gone: no rank means it any more.
    void ForgetFile(const DbPath& path);
    // The ranks' cards are deleted, in every project.
    void ForgetRanks(const std::vector<RankId>& ranks);
    // The rank's card is deleted in `project` only: the file the project's import read it from,
    // nothing when the project did not import it. The project means no file for the rank any
    // more, whatever other projects hold.
    std::optional<DbPath> ForgetProjectRank(const ProjectName& project, const RankId& rank);
    // The view was reset: no project means a file for any rank any more until it imports again.
    void Clear();

    // ---- Records of ids, paths and devices, whichever project asks ----
    // (an id is any text naming a file's databases: a file id, a rank key, a rank lane key
    // "<host><rankId>", a key ending in "#platform"; its alias sends it to its database path)

    // Records the path for the file id; the first path given for a normalised form stays.
    void RegisterFilePath(const FileId& file, const DbPath& path);
    // RegisterFilePath, then the id's alias.
    void RegisterFileIdAlias(const FileId& file, const DbPath& path);
    // A key ending in "#platform" gets the alias only.
    void RegisterRankAlias(const RankId& rankKey, const DbPath& path);
    // A platform database of the rank key: its alias ends at the smallest normalised path,
    // whatever the order of the calls; a path without a file id records the rank key.
    void RegisterPlatformAlias(const RankId& rankKey, const DbPath& path);
    // Alias, lane source and the host's lane list ("<host>Host" -> paths, in call order).
    void RegisterRankLaneSource(const RankId& laneKey, const DbPath& path, const std::string& hostKey);
    // An empty device id with a key holding "Baseline_" stores the text after it.
    void SetRankDeviceId(const DbPath& path, const RankId& rank, const std::string& deviceId);
    void SetRankDeviceId(const DbPath& path, const FileId& file, const std::string& deviceId);
    // Records `deviceId` for a rank that DeviceOf knows no device of yet, under the path the
    // project means by the rank (`pathWithoutAlias` when it means none): whichever parse of
    // the rank learns its device first registers it before it announces its data, and a
    // device recorded before stays. True when it recorded one.
    bool SetRankDeviceIdIfMissing(const ProjectName& project, const RankId& rank, const std::string& deviceId,
                                  const DbPath& pathWithoutAlias = DbPath());
    void RemoveRankDeviceId(const DbPath& path, const RankId& rank);

    // The alias recorded for the file id, whichever project asks; empty when there is none.
    DbPath PathOfFile(const FileId& file);
    // The file id recorded for the path (as given, or its normalised form); empty when none.
    FileId FileOfPath(const DbPath& path);
    // The paths recorded for the file id, in the order of their normalised forms.
    std::vector<DbPath> PathsOfFile(const FileId& file);
    // The path of the lane's source; nothing for a key that is no lane key.
    std::optional<DbPath> LaneSourceOf(const RankId& laneKey);
    // The lane paths registered under a host key, in call order; empty for an unknown key.
    std::vector<DbPath> HostLaneMembers(const std::string& hostKey);
    // Every host key with lanes, in key order.
    std::vector<std::string> HostKeys();
    // The device recorded for the rank in the file; empty when none.
    std::string FindRankDeviceId(const DbPath& path, const RankId& rank);
    std::string FindRankDeviceId(const DbPath& path, const FileId& file);
    // As FindRankDeviceId; an empty result is logged as a warning.
    std::string GetDeviceIdByDbKey(const DbPath& path, const RankId& rank);
    // The device of the rank in the file the project means by it (Resolve); an empty result
    // is logged as a warning when `warn`.
    std::string DeviceOf(const ProjectName& project, const RankId& rank, bool warn);
    // Every id whose alias names the path, in key order.
    std::vector<FileId> FilesAliasedTo(const DbPath& path);

    // ---- What goes when the manager's databases go (the manager calls these) ----

    // The file's databases are gone: its records go (its file id's path, alias and device,
    // the path's file id) and no rank means it any more. The file id recorded for it, empty
    // when none.
    FileId ForgetPath(const DbPath& path);
    // The ids are forgotten (aliases, path records, lane sources, devices; their cards in every
    // project), and so is every path of theirs (and each of `ownKeys`, ids that are their
    // database's own key) that no other id still names. A path left to other ids is recorded
    // for one of them: the first in key order that is no platform id, else none. The paths
    // no id names any more.
    std::vector<DbPath> ForgetIds(const std::vector<FileId>& ids, const std::vector<DbPath>& ownKeys);
    // The baseline is cancelled and its own id's alias goes. The path the alias named (empty
    // when none), and whether a project's import holds that file (HoldsFile); when none does,
    // the file id recorded for the path goes too.
    struct ForgottenBaseline {
        DbPath path;
        bool held = false;
    };
    ForgottenBaseline ForgetBaselineAlias(const FileId& baseline);
    // Clear, and every alias and path record goes (lane sources and devices stay).
    void ClearAliases();
    // Clear, and every record goes.
    void ClearAll();

    // ---- Look-ups ----

    // The file the project's newest import read the rank from; nothing for an empty project or
    // a rank the project did not import.
    std::optional<DbPath> FindRegistered(const ProjectName& project, const RankId& rank);
    // The database path an id names as `project` means it: the project's file for a rank it
    // imported, else the id's alias (empty when it has none; with no project, always the alias).
    DbPath PathOf(const ProjectName& project, const RankId& id);
    // The rank as `project` means it: the project's own file, or else as the id's alias
    // names it (the latest import).
    RankFile Resolve(const ProjectName& project, const RankId& rank);
    // The same for the rank ids of the operator data, where a text rank
    // "[DRAVIK]<file>__<device>" names its file's id and its device.
    RankFile ResolveOperatorRank(const ProjectName& project, const RankId& rank);
    // The baseline whose id the baseline context gives: the file its parse registered.
    RankFile ResolveBaseline(const FileId& baseline);
    // The project whose newest import read the rank from the file; empty when none did.
    ProjectName ProjectOf(const RankId& rank, const DbPath& path);
    // The project imported the rank: what it means by the rank is its own to say (its file, or
    // none once its import went), never the latest import's.
    bool IsKnownIn(const ProjectName& project, const RankId& rank);
    // Some project's import holds the file: its databases are that project's to close.
    bool HoldsFile(const DbPath& path);
    // Another project than `project` holds the rank from another file than `project` does.
    bool HeldByAnotherProject(const ProjectName& project, const RankId& rank);
    // The id names the baseline's databases: the baseline registered here, or an id made by
    // BaselineFileId (common/RankIds.h) for a baseline whose parse registers no file here.
    bool IsBaseline(const FileId& id);

    // The file id under which a text rank's databases are registered, and the device the id
    // names: the one decoder of the text rank ids (common/RankIds.h).
    static FileId FileOfTextRank(const RankId& rank);
    static std::string DeviceOfTextRank(const RankId& rank);

private:
    struct Registration {
        uint64_t import = 0;
        std::map<std::string, std::string> sources;  // normalised path -> path as registered
        std::string chosen;                          // normalised path; empty: the first source
    };
    using Key = std::pair<std::string, std::string>;  // (project, rank id)

    static std::string SourceOf(const Registration& registration);
    // What the project means by the rank: the file of its import, or no file at all once its
    // import of the rank went (a reset, a delete in the project); nothing when the project
    // never imported the rank, and the id's alias decides.
    struct Meaning {
        bool known = false;
        DbPath path;  // empty: the project means no file
    };
    Meaning MeaningOf(const ProjectName& project, const RankId& rank);
    // The project's own file for the rank, with its device; known with no file once it went.
    std::optional<RankFile> RegisteredFile(const ProjectName& project, const RankId& rank);

    // With the lock held.
    Meaning MeaningOfLocked(const Key& key) const;
    std::string AliasOfLocked(const std::string& id) const;
    std::string DeviceOfLocked(const std::string& path, const std::string& id) const;
    void RegisterFilePathLocked(const std::string& file, const std::string& path);
    void SetDeviceLocked(const std::string& path, const std::string& id, const std::string& deviceId);
    void ForgetFileLocked(const std::string& normalized);
    void ClearLocked();
    // A file id, other than those in `leaving` and the key itself, whose alias names the path:
    // the first in key order that is no platform id, else the first platform id; empty when none.
    std::string RemainingFileIdOfLocked(const std::string& path, const std::set<std::string>& leaving) const;

    using DeviceKey = std::pair<std::string, std::string>;  // (database path, rank or file id)

    RankedMutex<LockRank::RANK_RESOLVER> mutex;
    std::map<Key, Registration> registrations;
    std::set<Key> gone;  // imports of a rank that went from their project
    std::string baselineId;
    std::string baselinePath;
    std::map<std::string, std::string> aliases;                           // id -> database path
    std::map<std::string, std::map<std::string, std::string>> filePaths;  // file id -> (normalised -> as given)
    std::map<std::string, std::string> fileOfPath;                        // path, and its normalised form -> file id
    std::map<std::string, std::string> laneSources;                       // lane key -> path of its source
    std::map<std::string, std::vector<std::string>> hostLanes;            // host key -> lane paths, in call order
    std::map<DeviceKey, std::string> devices;
};

}  // namespace Vorn::Module

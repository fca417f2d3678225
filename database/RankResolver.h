#pragma once
// Which file a rank id means, decided in one place. Two runs of one machine share their rank
// ids, so a rank id alone names no file: the imports register which project's import read
// which rank from which file, the baseline parse registers the baseline's file under its own
// id, and every handler and background read asks here.
//
//   resolver.RegisterImport(ProjectName("cur"), RankId("host 0"), DbPath("/cur/x.db"), import);
//   resolver.RegisterImport(ProjectName("base"), RankId("host 0"), DbPath("/base/x.db"), import + 1);
//   resolver.Resolve(ProjectName("cur"), RankId("host 0")).dbPath   -> "/cur/x.db"
//   resolver.Resolve(ProjectName(), RankId("host 0")).dbPath        -> "/base/x.db" (the latest import)
//
// A request asked in a project gets that project's file for the rank, whatever was imported
// since; within one project the newest import of a rank holds. Once the project's import of the
// rank went (the view reset, the card deleted in the project), the project means no file for
// it: never another project's. A request that names no project, or a rank its project never
// imported, gets what the database manager's records name for the id: the latest import of the
// rank (or the id itself, for ids that are file ids already).
//
// Lock order: the database manager's lock may be held while this one is taken; this one is
// never held while the manager is called.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

    // ---- Look-ups ----

    // The file the project's newest import read the rank from; nothing for an empty project or
    // a rank the project did not import. Never calls the database manager.
    std::optional<DbPath> FindRegistered(const ProjectName& project, const RankId& rank);
    // The database path an id names as `project` means it: the project's file for a rank it
    // imported, else the manager's alias of the id (empty when it has none).
    DbPath PathOf(const ProjectName& project, const RankId& id);
    // The rank as `project` means it: the project's own file, or else as the database manager's
    // records name the id (the latest import).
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
    // never imported the rank, and the manager's records decide.
    struct Meaning {
        bool known = false;
        DbPath path;  // empty: the project means no file
    };
    Meaning MeaningOf(const ProjectName& project, const RankId& rank);
    // The project's own file for the rank, with its device; known with no file once it went.
    std::optional<RankFile> RegisteredFile(const ProjectName& project, const RankId& rank);

    std::mutex mutex;
    std::map<Key, Registration> registrations;
    std::set<Key> gone;  // imports of a rank that went from their project
    std::string baselineId;
    std::string baselinePath;
};

}  // namespace Vorn::Module

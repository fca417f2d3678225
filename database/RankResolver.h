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
// since; within one project the newest import of a rank holds. A request that names no project,
// or a rank its project never imported, gets what the database manager's records name for the
// id: the latest import of the rank (or the id itself, for ids that are file ids already).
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

    // The file id under which a text rank's operator database is registered:
    //   "[DRAVIK]run1__3" -> "run1",  "[DRAVIK]run1_3" -> "run" (a single "_" loses one more
    //   character),  "[DRAVIK]_3" -> "_3",  "run1__3" -> "run1__3" (no text rank).
    static FileId FileOfTextRank(const RankId& rank);
    // The device of a text rank of several devices ("[DRAVIK]<file>__<device>"); empty otherwise.
    static std::string DeviceOfTextRank(const RankId& rank);

private:
    struct Registration {
        uint64_t import = 0;
        std::map<std::string, std::string> sources;  // normalised path -> path as registered
        std::string chosen;                          // normalised path; empty: the first source
    };
    using Key = std::pair<std::string, std::string>;  // (project, rank id)

    static std::string SourceOf(const Registration& registration);
    // The project's own file for the rank, with its device.
    std::optional<RankFile> RegisteredFile(const ProjectName& project, const RankId& rank);

    std::mutex mutex;
    std::map<Key, Registration> registrations;
    std::string baselineId;
    std::string baselinePath;
};

}  // namespace Vorn::Module

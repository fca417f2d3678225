/*
 * Answers which database file and which device a rank id stands for, with all state under one
 * mutex. A project's own registrations come first, a rank marked as gone from the project resolves
 * to no file, and an id the project doesn't know falls back on the aliases shared by all projects.
 * Devices are kept under the pair of path and id, so the path is settled before the device is
 * looked up. Methods ending in Locked expect the mutex to be held; public methods take it and
 * build on them.
 */
#include "database/RankResolver.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "common/StringUtil.h"
#include "database/NormalizeFilePath.h"
#include "database/PlatformFileId.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

namespace {

constexpr const char* MISSING_DEVICE_ID = "Don't find deviceId in rankIdToDeviceIdMap";

}  // namespace

RankResolver& RankResolver::Instance()
{
    // Constructed on the first call; the language makes that construction happen once even when
    // several threads arrive together.
    static RankResolver resolver;
    return resolver;
}

// The path a registration answers with: the chosen source while it is still among the sources,
// else the first in the container's order, else empty text. Sources are keyed by normalised path,
// but the value returned is the spelling that was registered.
std::string RankResolver::SourceOf(const Registration& registration)
{
    if (!registration.chosen.empty()) {
        if (const auto chosen = registration.sources.find(registration.chosen); chosen != registration.sources.end()) {
            return chosen->second;
        }
    }
    return registration.sources.empty() ? std::string() : registration.sources.begin()->second;
}

// ---- Registrations ----

void RankResolver::RegisterImport(const ProjectName& project, const RankId& rank, const DbPath& path, uint64_t import)
{
    if (project.Empty() || rank.Empty() || path.Empty()) {
        return;
    }
    std::lock_guard lock(mutex);
    // Registering a rank again ends its time as a forgotten one.
    gone.erase({project.Text(), rank.Text()});
    Registration& registration = registrations[{project.Text(), rank.Text()}];
    // A higher import number starts afresh and drops the old sources and the choice, an equal one
    // adds its file, a lower one is ignored. With import 5 held, a file of import 7 replaces the
    // files of 5, and a file of 5 arriving later changes nothing. An entry just created by the
    // look-up above has no sources, so it takes whatever number comes.
    if (import > registration.import || registration.sources.empty()) {
        registration = Registration{import, {}, {}};
    } else if (import < registration.import) {
        return;  // an import the project has since replaced
    }
    // A file registered twice in one import keeps its first spelling, because emplace doesn't
    // overwrite.
    registration.sources.emplace(NormalizeFilePath(path.Text()), path.Text());
}

// The choice applies to every project whose registration of the rank holds this file.
// Registrations without the file keep their earlier choice, so the chosen path is one of the
// sources at the moment it is set.
void RankResolver::ChooseSource(const RankId& rank, const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard lock(mutex);
    for (auto& [key, registration] : registrations) {
        if (key.second == rank.Text() && registration.sources.count(normalized) != 0) {
            registration.chosen = normalized;
        }
    }
}

void RankResolver::RegisterBaseline(const FileId& baseline, const DbPath& path)
{
    std::lock_guard lock(mutex);
    baselineId = baseline.Text();
    baselinePath = path.Text();
}

void RankResolver::ForgetBaseline()
{
    std::lock_guard lock(mutex);
    baselineId.clear();
    baselinePath.clear();
}

void RankResolver::ForgetFile(const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard lock(mutex);
    ForgetFileLocked(normalized);
}

// Takes one file out of every registration and out of the baseline. A registration left without
// sources is dropped without a mark in gone, so its rank may resolve through an alias again,
// unlike after ForgetProjectRank.
void RankResolver::ForgetFileLocked(const std::string& normalized)
{
    AssertHeld(mutex);
    for (auto entry = registrations.begin(); entry != registrations.end();) {
        auto& registration = entry->second;
        registration.sources.erase(normalized);
        if (registration.chosen == normalized) {
            registration.chosen.clear();
        }
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        entry = registration.sources.empty() ? registrations.erase(entry) : std::next(entry);
    }
    if (!baselinePath.empty() && NormalizeFilePath(baselinePath) == normalized) {
        baselineId.clear();
        baselinePath.clear();
    }
}

// Drops the ranks from every project, whichever file they came from. No mark is left in gone, so
// later look-ups treat these ranks as unknown and try the aliases.
void RankResolver::ForgetRanks(const std::vector<RankId>& ranks)
{
    std::lock_guard lock(mutex);
    std::erase_if(registrations, [&ranks](const auto& entry) {
        return std::any_of(ranks.begin(), ranks.end(),
                           [&entry](const RankId& rank) { return rank.Text() == entry.first.second; });
    });
}

// Returns the path the rank had, or nullopt when the project had no registration of it. The mark
// in gone stops the rank from falling back on an alias, which could lead to another project's
// file.
std::optional<DbPath> RankResolver::ForgetProjectRank(const ProjectName& project, const RankId& rank)
{
    std::lock_guard lock(mutex);
    const Key key{project.Text(), rank.Text()};
    const auto found = registrations.find(key);
    if (found == registrations.end()) {
        return std::nullopt;
    }
    // Must be read before the erase, which destroys the registration.
    DbPath path(SourceOf(found->second));
    registrations.erase(found);
    gone.insert(key);
    return path;
}

void RankResolver::Clear()
{
    std::lock_guard lock(mutex);
    ClearLocked();
}

// Every registered rank is marked as gone before the map is emptied; in the other order there
// would be no keys left to mark.
void RankResolver::ClearLocked()
{
    AssertHeld(mutex);
    for (const auto& entry : registrations) {
        gone.insert(entry.first);
    }
    registrations.clear();
    baselineId.clear();
    baselinePath.clear();
}

// ---- Look-ups ----

RankResolver::Meaning RankResolver::MeaningOf(const ProjectName& project, const RankId& rank)
{
    std::lock_guard lock(mutex);
    return MeaningOfLocked({project.Text(), rank.Text()});
}

// Tells three cases apart. A registered rank is known and has a path, a forgotten one is known
// with an empty path, and one the project has never had is unknown. Callers use an alias only in
// the last case. Without a project name nothing is known, so such look-ups go straight to the
// aliases.
RankResolver::Meaning RankResolver::MeaningOfLocked(const Key& key) const
{
    AssertHeld(mutex);
    if (key.first.empty()) {
        return {};
    }
    if (const auto found = registrations.find(key); found != registrations.end()) {
        return {true, DbPath(SourceOf(found->second))};
    }
    return {gone.count(key) != 0, DbPath()};
}

// Looks at live registrations only: a forgotten rank and an unknown one both give nullopt, and no
// alias is tried.
std::optional<DbPath> RankResolver::FindRegistered(const ProjectName& project, const RankId& rank)
{
    if (project.Empty()) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex);
    const auto found = registrations.find({project.Text(), rank.Text()});
    if (found == registrations.end()) {
        return std::nullopt;
    }
    return DbPath(SourceOf(found->second));
}

DbPath RankResolver::PathOf(const ProjectName& project, const RankId& id)
{
    std::lock_guard lock(mutex);
    // A known meaning is final even when its path is empty, as it is for a forgotten rank; testing
    // the path instead would bring the alias back for it.
    if (Meaning meaning = MeaningOfLocked({project.Text(), id.Text()}); meaning.known) {
        return std::move(meaning.path);
    }
    return DbPath(AliasOfLocked(id.Text()));
}

std::optional<RankFile> RankResolver::RegisteredFile(const ProjectName& project, const RankId& rank)
{
    std::lock_guard lock(mutex);
    const Meaning meaning = MeaningOfLocked({project.Text(), rank.Text()});
    if (!meaning.known) {
        return std::nullopt;
    }
    // A forgotten rank still yields a result, with its own id as the file id and no path or
    // device. Returning nullopt here would send Resolve on to the aliases.
    if (meaning.path.Empty()) {
        return RankFile{FileId(rank.Text()), DbPath(), std::string()};
    }
    // For a registered rank the path itself serves as the file id, while the device is recorded
    // under the path and the rank id.
    return RankFile{FileId(meaning.path.Text()), meaning.path, DeviceOfLocked(meaning.path.Text(), rank.Text())};
}

RankFile RankResolver::Resolve(const ProjectName& project, const RankId& rank)
{
    // RegisteredFile takes the mutex itself, so the lock for the alias look-up is taken only after
    // it has returned.
    if (auto file = RegisteredFile(project, rank)) {
        return std::move(*file);
    }
    std::lock_guard lock(mutex);
    std::string alias = AliasOfLocked(rank.Text());
    std::string device = DeviceOfLocked(alias, rank.Text());
    return {FileId(rank.Text()), DbPath(std::move(alias)), std::move(device)};
}

RankFile RankResolver::ResolveOperatorRank(const ProjectName& project, const RankId& rank)
{
    if (auto file = RegisteredFile(project, rank)) {
        return std::move(*file);
    }
    // As the id's alias names it: a text rank through its file's id.
    RankFile file;
    file.fileId = FileOfTextRank(rank);
    file.deviceId = DeviceOfTextRank(rank);
    std::lock_guard lock(mutex);
    file.dbPath = DbPath(AliasOfLocked(file.fileId.Text()));
    // The device given by the rank's text wins; the recorded one is a fallback, looked up under
    // the file id and not under the rank.
    if (file.deviceId.empty()) {
        file.deviceId = DeviceOfLocked(file.dbPath.Text(), file.fileId.Text());
    }
    return file;
}

RankFile RankResolver::ResolveBaseline(const FileId& baseline)
{
    std::lock_guard lock(mutex);
    std::string path;
    // The registered baseline path goes before an alias of the same id. The test for an empty id
    // matters because baselineId is empty while no baseline is registered.
    if (!baseline.Empty() && baseline.Text() == baselineId) {
        path = baselinePath;
    }
    if (path.empty()) {
        path = AliasOfLocked(baseline.Text());
    }
    std::string device = DeviceOfLocked(path, baseline.Text());
    return {baseline, DbPath(std::move(path)), std::move(device)};
}

ProjectName RankResolver::ProjectOf(const RankId& rank, const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard lock(mutex);
    // Among the projects that hold this rank with this file, the one with the highest import
    // number wins; on a tie the first one met stays. The pointer refers to a key inside the map,
    // so it may be used only while the lock is held, which covers the copy made in the return
    // statement.
    const std::string* project = nullptr;
    uint64_t newest = 0;
    for (const auto& [key, registration] : registrations) {
        if (key.second == rank.Text() && registration.sources.count(normalized) != 0 &&
            (project == nullptr || registration.import > newest)) {
            project = &key.first;
            newest = registration.import;
        }
    }
    return project == nullptr ? ProjectName() : ProjectName(*project);
}

bool RankResolver::IsKnownIn(const ProjectName& project, const RankId& rank)
{
    return MeaningOf(project, rank).known;
}

// True when another project's registration of the same rank currently answers with a different
// file. Two projects that opened the same file don't count as a conflict, and paths are normalised
// first so that two spellings of it compare equal.
bool RankResolver::HeldByAnotherProject(const ProjectName& project, const RankId& rank)
{
    std::lock_guard lock(mutex);
    const auto own = registrations.find({project.Text(), rank.Text()});
    // Without a registration of its own, the project's side of the comparison is empty text.
    const std::string ownSource = own == registrations.end() ? std::string() : NormalizeFilePath(SourceOf(own->second));
    for (const auto& [key, registration] : registrations) {
        if (key.second == rank.Text() && key.first != project.Text() &&
            NormalizeFilePath(SourceOf(registration)) != ownSource) {
            return true;
        }
    }
    return false;
}

// Counts every source of a registration, not just the one it currently answers with.
bool RankResolver::HoldsFile(const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard lock(mutex);
    return std::any_of(registrations.begin(), registrations.end(),
                       [&normalized](const auto& entry) { return entry.second.sources.count(normalized) != 0; });
}

bool RankResolver::IsBaseline(const FileId& id)
{
    // An empty id has to be turned away first, or it would equal the empty baselineId that stands
    // for no baseline.
    if (id.Empty()) {
        return false;
    }
    if (RankOfBaselineId(id.Text())) {
        return true;
    }
    std::lock_guard lock(mutex);
    return id.Text() == baselineId;
}

FileId RankResolver::FileOfTextRank(const RankId& rank)
{
    // The qualified name reaches the free function; an unqualified call would find this member and
    // recurse.
    return Vorn::Module::FileOfTextRank(rank);
}

std::string RankResolver::DeviceOfTextRank(const RankId& rank)
{
    return Vorn::Module::DeviceOfTextRank(rank);
}

// ---- Records of ids, paths and devices ----

std::string RankResolver::AliasOfLocked(const std::string& id) const
{
    AssertHeld(mutex);
    const auto found = aliases.find(id);
    return found == aliases.end() ? std::string() : found->second;
}

// The match is on the exact path text, not on its normalised form, so a device is found only under
// the spelling it was recorded with. No entry and an entry with empty text both read as no device.
std::string RankResolver::DeviceOfLocked(const std::string& path, const std::string& id) const
{
    AssertHeld(mutex);
    const auto found = devices.find({path, id});
    return found == devices.end() ? std::string() : found->second;
}

void RankResolver::RegisterFilePathLocked(const std::string& file, const std::string& path)
{
    AssertHeld(mutex);
    if (file.empty() || path.empty()) {
        return;
    }
    const std::string normalized = NormalizeFilePath(path);
    filePaths[file].emplace(normalized, path);  // an existing entry keeps its first path
    // A file id that is the path itself (a text rank's operator and memory databases) names no
    // card: the card's id recorded before stays, so that the timeline still finds the rank.
    const bool self = file == path || NormalizeFilePath(file) == normalized;
    // Both spellings lead back to the file id, so FileOfPath finds it by either. For example, once
    // P belongs to "host 0", registering P under the id P leaves P with "host 0", while
    // registering it under "host 1" moves it there.
    for (const std::string& key : {path, normalized}) {
        if (!self || fileOfPath.count(key) == 0) {
            fileOfPath[key] = file;
        }
    }
}

void RankResolver::RegisterFilePath(const FileId& file, const DbPath& path)
{
    std::lock_guard lock(mutex);
    RegisterFilePathLocked(file.Text(), path.Text());
}

void RankResolver::RegisterFileIdAlias(const FileId& file, const DbPath& path)
{
    std::lock_guard lock(mutex);
    RegisterFilePathLocked(file.Text(), path.Text());
    // An id has one alias, the latest, while filePaths goes on gathering every file registered for
    // it.
    aliases[file.Text()] = path.Text();
}

void RankResolver::RegisterRankAlias(const RankId& rankKey, const DbPath& path)
{
    // Must stay equal to Platform::PLATFORM_FILE_ID_SUFFIX, by which RemainingFileIdOfLocked
    // recognises the same ids. A key with this suffix gets an alias only: its path must not lead
    // back to it as if it were a rank's card.
    static constexpr std::string_view platformSuffix = "#platform";
    if (rankKey.Empty() || path.Empty()) {
        return;
    }
    std::lock_guard lock(mutex);
    if (!StringUtil::EndsWith(rankKey.Text(), platformSuffix)) {
        RegisterFilePathLocked(rankKey.Text(), path.Text());
    }
    aliases[rankKey.Text()] = path.Text();
}

void RankResolver::RegisterPlatformAlias(const RankId& rankKey, const DbPath& path)
{
    std::lock_guard lock(mutex);
    const auto alias = aliases.find(rankKey.Text());
    if (alias == aliases.end()) {
        // When several files register under one key, the one whose normalised path sorts first is
        // kept. Of a.db and b.db the alias ends up as a.db in either order of arrival, so the
        // result doesn't depend on which is registered first.
        aliases.emplace(rankKey.Text(), path.Text());
    } else if (NormalizeFilePath(path.Text()) < NormalizeFilePath(alias->second)) {
        alias->second = path.Text();
    }
    // emplace leaves an existing owner of the path in place, so a rank's card isn't displaced by
    // the platform key.
    fileOfPath.emplace(path.Text(), rankKey.Text());
}

void RankResolver::RegisterRankLaneSource(const RankId& laneKey, const DbPath& path, const std::string& hostKey)
{
    std::lock_guard lock(mutex);
    aliases[laneKey.Text()] = path.Text();
    // Kept beside the alias because other registrations can overwrite an alias, whereas this
    // record is written only here.
    laneSources[laneKey.Text()] = path.Text();
    hostLanes[hostKey].push_back(path.Text());
}

void RankResolver::SetDeviceLocked(const std::string& path, const std::string& id, const std::string& deviceId)
{
    AssertHeld(mutex);
    if (path.empty() || id.empty()) {
        return;
    }
    std::string value = deviceId;
    if (value.empty()) {
        // "Baseline_3" (or "host Baseline_3") with no device id of its own stands for device 3.
        const size_t prefix = id.find(BASELINE_ID_PREFIX);
        if (prefix != std::string::npos) {
            value = id.substr(prefix + BASELINE_ID_PREFIX.size());
        }
    }
    // Replaces an earlier device, even with empty text when none was given and the id has no
    // baseline prefix. Look-ups then report no device, and SetRankDeviceIdIfMissing may fill it
    // in.
    devices[{path, id}] = std::move(value);
}

void RankResolver::SetRankDeviceId(const DbPath& path, const RankId& rank, const std::string& deviceId)
{
    std::lock_guard lock(mutex);
    SetDeviceLocked(path.Text(), rank.Text(), deviceId);
}

void RankResolver::SetRankDeviceId(const DbPath& path, const FileId& file, const std::string& deviceId)
{
    std::lock_guard lock(mutex);
    SetDeviceLocked(path.Text(), file.Text(), deviceId);
}

bool RankResolver::SetRankDeviceIdIfMissing(const ProjectName& project, const RankId& rank, const std::string& deviceId,
                                            const DbPath& pathWithoutAlias)
{
    if (rank.Empty() || deviceId.empty()) {
        return false;
    }
    // One lock over the look-up and the write: two parses of a rank may learn its device at once.
    std::lock_guard lock(mutex);
    const Meaning meaning = MeaningOfLocked({project.Text(), rank.Text()});
    // A known rank uses its registered path and skips the alias even when that path is empty, the
    // same precedence as in Resolve, so the device is written where Resolve will look for a
    // registered rank.
    const std::string path = meaning.known ? meaning.path.Text() : AliasOfLocked(rank.Text());
    if (!DeviceOfLocked(path, rank.Text()).empty()) {
        return false;
    }
    // The caller's path is used only when neither a registration nor an alias gives one; with no
    // path at all there is no key to write under and nothing is stored.
    const std::string& key = path.empty() ? pathWithoutAlias.Text() : path;
    if (key.empty()) {
        return false;
    }
    devices[{key, rank.Text()}] = deviceId;
    return true;
}

void RankResolver::RemoveRankDeviceId(const DbPath& path, const RankId& rank)
{
    std::lock_guard lock(mutex);
    devices.erase({path.Text(), rank.Text()});
}

DbPath RankResolver::PathOfFile(const FileId& file)
{
    std::lock_guard lock(mutex);
    return DbPath(AliasOfLocked(file.Text()));
}

FileId RankResolver::FileOfPath(const DbPath& path)
{
    std::lock_guard lock(mutex);
    const auto found = fileOfPath.find(path.Text());
    return found == fileOfPath.end() ? FileId() : FileId(found->second);
}

std::vector<DbPath> RankResolver::PathsOfFile(const FileId& file)
{
    std::lock_guard lock(mutex);
    std::vector<DbPath> paths;
    // Uses find and not the index operator, so that asking about an unknown file doesn't add an
    // empty entry.
    if (const auto found = filePaths.find(file.Text()); found != filePaths.end()) {
        for (const auto& entry : found->second) {
            paths.emplace_back(entry.second);
        }
    }
    return paths;
}

std::optional<DbPath> RankResolver::LaneSourceOf(const RankId& laneKey)
{
    std::lock_guard lock(mutex);
    const auto found = laneSources.find(laneKey.Text());
    return found == laneSources.end() ? std::nullopt : std::optional<DbPath>(DbPath(found->second));
}

std::vector<DbPath> RankResolver::HostLaneMembers(const std::string& hostKey)
{
    std::lock_guard lock(mutex);
    std::vector<DbPath> members;
    if (const auto found = hostLanes.find(hostKey); found != hostLanes.end()) {
        for (const std::string& path : found->second) {
            members.emplace_back(path);
        }
    }
    return members;
}

std::vector<std::string> RankResolver::HostKeys()
{
    std::lock_guard lock(mutex);
    std::vector<std::string> keys;
    keys.reserve(hostLanes.size());
    for (const auto& entry : hostLanes) {
        keys.push_back(entry.first);
    }
    return keys;
}

std::string RankResolver::FindRankDeviceId(const DbPath& path, const RankId& rank)
{
    std::lock_guard lock(mutex);
    return DeviceOfLocked(path.Text(), rank.Text());
}

std::string RankResolver::FindRankDeviceId(const DbPath& path, const FileId& file)
{
    std::lock_guard lock(mutex);
    return DeviceOfLocked(path.Text(), file.Text());
}

std::string RankResolver::GetDeviceIdByDbKey(const DbPath& path, const RankId& rank)
{
    std::string deviceId = FindRankDeviceId(path, rank);
    if (deviceId.empty()) {
        Server::ServerLog::Warn(MISSING_DEVICE_ID);
    }
    return deviceId;
}

std::string RankResolver::DeviceOf(const ProjectName& project, const RankId& rank, bool warn)
{
    std::string deviceId = Resolve(project, rank).deviceId;
    if (deviceId.empty() && warn) {
        Server::ServerLog::Warn(MISSING_DEVICE_ID);
    }
    return deviceId;
}

std::vector<FileId> RankResolver::FilesAliasedTo(const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard lock(mutex);
    std::vector<FileId> files;
    for (const auto& [id, aliasPath] : aliases) {
        // Comparing the plain text first spares normalising the alias when the spellings already
        // agree. Several ids may share one file, so the result can hold more than one.
        if (aliasPath == path.Text() || NormalizeFilePath(aliasPath) == normalized) {
            files.emplace_back(id);
        }
    }
    return files;
}

// ---- What goes when the manager's databases go ----

FileId RankResolver::ForgetPath(const DbPath& path)
{
    const std::string& key = path.Text();
    const std::string normalized = NormalizeFilePath(key);
    std::lock_guard lock(mutex);
    std::string file;
    // The path as given is tried before its normalised form, since some entries are recorded under
    // the given spelling alone.
    if (const auto byKey = fileOfPath.find(key); byKey != fileOfPath.end()) {
        file = byKey->second;
    } else if (const auto byNormalized = fileOfPath.find(normalized); byNormalized != fileOfPath.end()) {
        file = byNormalized->second;
    }
    if (!file.empty()) {
        if (const auto paths = filePaths.find(file); paths != filePaths.end()) {
            // Losing its last path costs the file id its alias as well. If other paths remain, an
            // alias that pointed at the removed one moves to the first of them: with paths A and B
            // and an alias to A, forgetting A leaves the alias on B. An alias to some other path
            // isn't touched.
            paths->second.erase(normalized);
            if (paths->second.empty()) {
                filePaths.erase(paths);
                aliases.erase(file);
            } else if (const auto alias = aliases.find(file);
                       alias != aliases.end() && (alias->second == key || alias->second == normalized)) {
                alias->second = paths->second.begin()->second;
            }
        }
        devices.erase({key, file});
        devices.erase({normalized, file});
    }
    fileOfPath.erase(key);
    fileOfPath.erase(normalized);
    // Registrations and the baseline let go of the file under the same lock, so no look-up sees
    // the alias gone but the registration still there. Calling ForgetFile instead would take the
    // mutex a second time.
    ForgetFileLocked(normalized);
    return FileId(file);
}

// Finds an id outside the leaving set that still has this file as its alias. An id that names a
// card is returned at once; a platform id is kept back and returned only when no such card turns
// up. Empty text means that no other id uses the file.
std::string RankResolver::RemainingFileIdOfLocked(const std::string& path, const std::set<std::string>& leaving) const
{
    AssertHeld(mutex);
    const std::string normalized = NormalizeFilePath(path);
    std::string platform;
    for (const auto& [id, aliasPath] : aliases) {
        // The database's own key names no card of its own.
        const bool self = id == path || NormalizeFilePath(id) == normalized;
        if (self || leaving.count(id) != 0 || (aliasPath != path && NormalizeFilePath(aliasPath) != normalized)) {
            continue;
        }
        if (!Platform::IsPlatformFileId(id)) {
            return id;
        }
        if (platform.empty()) {
            platform = id;
        }
    }
    return platform;
}

std::vector<DbPath> RankResolver::ForgetIds(const std::vector<FileId>& ids, const std::vector<DbPath>& ownKeys)
{
    std::set<std::string> leaving;
    for (const FileId& id : ids) {
        if (!id.Empty()) {
            leaving.insert(id.Text());
        }
    }
    std::vector<DbPath> unused;
    std::lock_guard lock(mutex);
    // Collects every path the leaving ids may have used: the caller's keys, their aliases and
    // their registered files. Being a set, it handles a path shared by two leaving ids once.
    std::set<std::string> keys;
    for (const DbPath& key : ownKeys) {
        keys.insert(key.Text());
    }
    for (const std::string& id : leaving) {
        // The paths have to be gathered before the id's records are erased below, as those records
        // are the only place they are read from.
        if (const auto alias = aliases.find(id); alias != aliases.end()) {
            keys.insert(alias->second);
        }
        if (const auto paths = filePaths.find(id); paths != filePaths.end()) {
            for (const auto& entry : paths->second) {
                keys.insert(entry.second);
            }
        }
        aliases.erase(id);
        filePaths.erase(id);
        laneSources.erase(id);
    }
    std::erase_if(devices, [&leaving](const auto& entry) { return leaving.count(entry.first.second) != 0; });
    std::erase_if(registrations, [&leaving](const auto& entry) { return leaving.count(entry.first.second) != 0; });
    for (const std::string& key : keys) {
        // Decides each path's fate. If "host 0" leaves and "host 1" is aliased to the same file,
        // the file stays and its path now leads to "host 1". If only "host 0#platform" is left,
        // the file stays too, but its path leads to no card. With nobody left, the path is
        // reported as unused.
        const std::string remaining = RemainingFileIdOfLocked(key, leaving);
        if (remaining.empty()) {
            unused.emplace_back(key);
            // A file can also be recorded under its own path as an id. RemainingFileIdOfLocked
            // doesn't count such a record as a user, so it is removed together with the file.
            aliases.erase(key);
            filePaths.erase(key);
            continue;
        }
        // The file serves another card: its records name a rank that is left, or none when
        // only its platform card is (that is no rank of the timeline's).
        for (const std::string& path : {key, NormalizeFilePath(key)}) {
            if (Platform::IsPlatformFileId(remaining)) {
                fileOfPath.erase(path);
            } else {
                fileOfPath[path] = remaining;
            }
        }
        Server::ServerLog::Info("A deleted rank's database still serves file id:", remaining, ", path:", key);
    }
    // Only unused files leave the host lists; a file that still serves another card remains a
    // member. A host without members is dropped, so HostKeys no longer lists it.
    for (auto host = hostLanes.begin(); host != hostLanes.end();) {
        std::erase_if(host->second, [&unused](const std::string& path) {
            return std::find(unused.begin(), unused.end(), DbPath(path)) != unused.end();
        });
        host = host->second.empty() ? hostLanes.erase(host) : std::next(host);
    }
    return unused;
}

RankResolver::ForgottenBaseline RankResolver::ForgetBaselineAlias(const FileId& baseline)
{
    std::lock_guard lock(mutex);
    baselineId.clear();
    baselinePath.clear();
    // The path is read before the alias is erased on the next line, which would otherwise leave it
    // empty.
    ForgottenBaseline forgotten{DbPath(AliasOfLocked(baseline.Text())), false};
    aliases.erase(baseline.Text());
    const std::string normalized = NormalizeFilePath(forgotten.path.Text());
    // Tells the caller whether some project still has the baseline's file as a rank source. If so,
    // the path keeps its file id, because that rank's look-ups by path still need it.
    forgotten.held = std::any_of(registrations.begin(), registrations.end(), [&normalized](const auto& entry) {
        return entry.second.sources.count(normalized) != 0;
    });
    if (!forgotten.held) {
        fileOfPath.erase(forgotten.path.Text());
    }
    return forgotten;
}

void RankResolver::ClearAliases()
{
    std::lock_guard lock(mutex);
    // Registered ranks are marked as gone here, not merely dropped. Lane sources, host lists and
    // devices survive this call; ClearAll removes them too.
    ClearLocked();
    aliases.clear();
    filePaths.clear();
    fileOfPath.clear();
}

void RankResolver::ClearAll()
{
    std::lock_guard lock(mutex);
    // The marks in gone outlive even this, so a rank registered before stays known with an empty
    // path until RegisterImport brings it back.
    ClearLocked();
    aliases.clear();
    filePaths.clear();
    fileOfPath.clear();
    laneSources.clear();
    hostLanes.clear();
    devices.clear();
}

}  // namespace Vorn::Module

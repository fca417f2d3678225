#include "database/RankResolver.h"

#include <algorithm>
#include <string_view>

#include "database/DataBaseManager.h"
#include "database/NormalizeFilePath.h"

namespace Vorn::Module {

namespace {

using Timeline::DataBaseManager;

}  // namespace

RankResolver& RankResolver::Instance()
{
    static RankResolver resolver;
    return resolver;
}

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
    std::lock_guard<std::mutex> lock(mutex);
    gone.erase({project.Text(), rank.Text()});
    Registration& registration = registrations[{project.Text(), rank.Text()}];
    if (import > registration.import || registration.sources.empty()) {
        registration = Registration{import, {}, {}};
    } else if (import < registration.import) {
        return;  // an import the project has since replaced
    }
    registration.sources.emplace(NormalizeFilePath(path.Text()), path.Text());
}

void RankResolver::ChooseSource(const RankId& rank, const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [key, registration] : registrations) {
        if (key.second == rank.Text() && registration.sources.count(normalized) != 0) {
            registration.chosen = normalized;
        }
    }
}

void RankResolver::RegisterBaseline(const FileId& baseline, const DbPath& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    baselineId = baseline.Text();
    baselinePath = path.Text();
}

void RankResolver::ForgetBaseline()
{
    std::lock_guard<std::mutex> lock(mutex);
    baselineId.clear();
    baselinePath.clear();
}

void RankResolver::ForgetFile(const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard<std::mutex> lock(mutex);
    for (auto entry = registrations.begin(); entry != registrations.end();) {
        auto& registration = entry->second;
        registration.sources.erase(normalized);
        if (registration.chosen == normalized) {
            registration.chosen.clear();
        }
        entry = registration.sources.empty() ? registrations.erase(entry) : std::next(entry);
    }
    if (!baselinePath.empty() && NormalizeFilePath(baselinePath) == normalized) {
        baselineId.clear();
        baselinePath.clear();
    }
}

void RankResolver::ForgetRanks(const std::vector<RankId>& ranks)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(registrations, [&ranks](const auto& entry) {
        return std::any_of(ranks.begin(), ranks.end(),
                           [&entry](const RankId& rank) { return rank.Text() == entry.first.second; });
    });
}

std::optional<DbPath> RankResolver::ForgetProjectRank(const ProjectName& project, const RankId& rank)
{
    std::lock_guard<std::mutex> lock(mutex);
    const Key key{project.Text(), rank.Text()};
    const auto found = registrations.find(key);
    if (found == registrations.end()) {
        return std::nullopt;
    }
    DbPath path(SourceOf(found->second));
    registrations.erase(found);
    gone.insert(key);
    return path;
}

void RankResolver::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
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
    if (project.Empty()) {
        return {};
    }
    const Key key{project.Text(), rank.Text()};
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = registrations.find(key); found != registrations.end()) {
        return {true, DbPath(SourceOf(found->second))};
    }
    return {gone.count(key) != 0, DbPath()};
}

std::optional<DbPath> RankResolver::FindRegistered(const ProjectName& project, const RankId& rank)
{
    if (project.Empty()) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = registrations.find({project.Text(), rank.Text()});
    if (found == registrations.end()) {
        return std::nullopt;
    }
    return DbPath(SourceOf(found->second));
}

DbPath RankResolver::PathOf(const ProjectName& project, const RankId& id)
{
    if (Meaning meaning = MeaningOf(project, id); meaning.known) {
        return std::move(meaning.path);
    }
    return DbPath(DataBaseManager::Instance().RecordedAlias(id.Text()));
}

std::optional<RankFile> RankResolver::RegisteredFile(const ProjectName& project, const RankId& rank)
{
    const Meaning meaning = MeaningOf(project, rank);
    if (!meaning.known) {
        return std::nullopt;
    }
    if (meaning.path.Empty()) {
        return RankFile{FileId(rank.Text()), DbPath(), std::string()};
    }
    return RankFile{FileId(meaning.path.Text()), meaning.path,
                    DataBaseManager::Instance().FindRankDeviceId(meaning.path, rank)};
}

RankFile RankResolver::Resolve(const ProjectName& project, const RankId& rank)
{
    if (auto file = RegisteredFile(project, rank)) {
        return std::move(*file);
    }
    auto& manager = DataBaseManager::Instance();
    const std::string alias = manager.RecordedAlias(rank.Text());
    return {FileId(rank.Text()), DbPath(alias), manager.FindRankDeviceId(alias, rank.Text())};
}

RankFile RankResolver::ResolveOperatorRank(const ProjectName& project, const RankId& rank)
{
    if (auto file = RegisteredFile(project, rank)) {
        return std::move(*file);
    }
    // As the manager's records name the id: a text rank through its file's id.
    auto& manager = DataBaseManager::Instance();
    RankFile file;
    file.fileId = FileOfTextRank(rank);
    file.dbPath = DbPath(manager.RecordedAlias(file.fileId.Text()));
    file.deviceId = DeviceOfTextRank(rank);
    if (file.deviceId.empty()) {
        file.deviceId = manager.FindRankDeviceId(file.dbPath.Text(), file.fileId.Text());
    }
    return file;
}

RankFile RankResolver::ResolveBaseline(const FileId& baseline)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!baseline.Empty() && baseline.Text() == baselineId) {
            path = baselinePath;
        }
    }
    auto& manager = DataBaseManager::Instance();
    if (path.empty()) {
        path = manager.RecordedAlias(baseline.Text());
    }
    return {baseline, DbPath(path), manager.FindRankDeviceId(path, baseline.Text())};
}

ProjectName RankResolver::ProjectOf(const RankId& rank, const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard<std::mutex> lock(mutex);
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

bool RankResolver::HeldByAnotherProject(const ProjectName& project, const RankId& rank)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto own = registrations.find({project.Text(), rank.Text()});
    const std::string ownSource = own == registrations.end() ? std::string() : NormalizeFilePath(SourceOf(own->second));
    for (const auto& [key, registration] : registrations) {
        if (key.second == rank.Text() && key.first != project.Text() &&
            NormalizeFilePath(SourceOf(registration)) != ownSource) {
            return true;
        }
    }
    return false;
}

bool RankResolver::HoldsFile(const DbPath& path)
{
    const std::string normalized = NormalizeFilePath(path.Text());
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(registrations.begin(), registrations.end(),
                       [&normalized](const auto& entry) { return entry.second.sources.count(normalized) != 0; });
}

bool RankResolver::IsBaseline(const FileId& id)
{
    if (id.Empty()) {
        return false;
    }
    if (RankOfBaselineId(id.Text())) {
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    return id.Text() == baselineId;
}

FileId RankResolver::FileOfTextRank(const RankId& rank)
{
    return Vorn::Module::FileOfTextRank(rank);
}

std::string RankResolver::DeviceOfTextRank(const RankId& rank)
{
    return Vorn::Module::DeviceOfTextRank(rank);
}

}  // namespace Vorn::Module

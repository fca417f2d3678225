/*
 * Gathers path texts that would not come back unchanged from the front end and builds the message
 * that refuses an import because of them. A path is checked itself first and then walked
 * downwards, with one Walk passed through the recursion so that its limits hold for the whole
 * tree. A project entry is checked through the texts of its records instead. The opposite
 * direction, from a shown name back to the entries on disk, lists a single folder with the same
 * helper.
 */
#include "modules/import/project/WireNames.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/StringUtil.h"
#include "framework/FileUtil.h"
#include "platform/Paths.h"

namespace Vorn::Module::WireNames {

namespace {

namespace fs = std::filesystem;

// The lost names gathered so far and the entries looked at, for one walk.
struct Walk {
    std::vector<std::string> lost;
    // Counts hidden entries as well, so a folder full of them still uses up the walk's allowance.
    size_t seen = 0;

    bool Done() const { return lost.size() >= MOST_NAMED || seen >= FileUtil::MAX_LISTED_ENTRIES; }
};

struct Entry {
    std::string name;
    bool isFolder = false;  // a folder itself, not a link to one
};

// The entries of `folder` that the imports' searches see, in byte order of their names.
std::vector<Entry> ListEntries(const std::string& folder, Walk& walk)
{
    std::vector<Entry> entries;
    std::error_code error;
    // If the folder cannot be opened, `error` is set and the loop does not start. An error while
    // advancing ends the loop and keeps the entries read so far.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::directory_iterator end; !error && it != end && !walk.Done(); it.increment(error)) {
        ++walk.seen;
        std::string name = it->path().filename().string();
        if (Platform::IsHiddenName(name)) {
            continue;
        }
        // Separate from `error`, so an entry whose kind cannot be read does not end the listing.
        // is_directory follows links, which is why links are ruled out in a second test.
        std::error_code kindError;
        const bool isFolder = it->is_directory(kindError) && !it->is_symlink(kindError);
        entries.push_back({std::move(name), isFolder});
    }
    // Directory iteration has no defined order; sorting makes the names that fit under the cap the
    // same on each run over a fully listed folder.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// Gathers the lost names below `folder`, whose own path comes back.
void WalkFolder(const std::string& folder, int depth, Walk& walk)
{
    if (depth > FileUtil::MAX_SEARCH_DEPTH || walk.Done()) {
        return;
    }
    for (const Entry& entry : ListEntries(folder, walk)) {
        const std::string path = FileUtil::JoinPath(folder, entry.name);
        if (!StringUtil::SurvivesWire(path)) {
            walk.lost.push_back(path);
        } else if (entry.isFolder) {
            WalkFolder(path, depth + 1, walk);
        }
        // Tests the lost names and not Done: when the entry allowance runs out, the entries
        // already listed are still checked, although no further folder is entered.
        if (walk.lost.size() >= MOST_NAMED) {
            return;
        }
    }
}

// Records in one badly named folder share their lost prefix, so the duplicate test keeps that
// folder from filling the list and pushing out other names.
void AddLostPrefix(const std::string& text, std::vector<std::string>& lost)
{
    if (lost.size() >= MOST_NAMED) {
        return;
    }
    if (auto prefix = LostPrefix(text); prefix && std::find(lost.begin(), lost.end(), *prefix) == lost.end()) {
        lost.push_back(std::move(*prefix));
    }
}

void AddLostRecordTexts(const Global::ParseFileInfo& record, std::vector<std::string>& lost)
{
    for (const std::string* text : {&record.parseFilePath, &record.fileId, &record.subId, &record.clusterPath,
                                    &record.rankId, &record.deviceId, &record.host}) {
        AddLostPrefix(*text, lost);
    }
}

// Null records are skipped, and the children are followed to the end of the tree. The cap is kept
// in AddLostPrefix, not here.
void AddLostTreeTexts(const Global::ParseFileList& records, std::vector<std::string>& lost)
{
    for (const auto& record : records) {
        if (record != nullptr) {
            AddLostRecordTexts(*record, lost);
            AddLostTreeTexts(record->children, lost);
        }
    }
}

}  // namespace

std::optional<std::string> LostPrefix(const std::string& text)
{
    if (StringUtil::SurvivesWire(text)) {
        return std::nullopt;
    }
    // Starting at 1 passes over a leading "/", which would give an empty prefix. In
    // "/d/caf\xE9/job" the first cut, at 2, gives "/d", which survives; the next, at 7, gives
    // "/d/caf\xE9", which is returned.
    for (size_t cut = text.find('/', 1); cut != std::string::npos; cut = text.find('/', cut + 1)) {
        if (std::string prefix = text.substr(0, cut); !StringUtil::SurvivesWire(prefix)) {
            return prefix;
        }
    }
    // No cut before a "/" was lost, so the loss lies in the last part and the whole text is the
    // answer.
    return text;
}

std::vector<std::string> FindLostNames(const std::string& path)
{
    // Checked before the walk, since a lost part in the path itself would make whatever lies below
    // it lost too.
    if (auto prefix = LostPrefix(path)) {
        return {std::move(*prefix)};
    }
    Walk walk;
    if (FileUtil::IsDirectory(path)) {
        WalkFolder(path, 0, walk);
    }
    return walk.lost;
}

std::vector<std::string> FindLostNames(const Global::ProjectExplorerInfo& project)
{
    std::vector<std::string> lost;
    AddLostPrefix(project.projectName, lost);
    AddLostPrefix(project.fileName, lost);
    // A new entry holds its records in its tree, one read back from the store in its index too.
    AddLostTreeTexts(project.children, lost);
    AddLostTreeTexts(project.dataFiles, lost);
    // Records that are also in the tree add nothing twice, because AddLostPrefix drops repeats.
    for (const auto& [subId, record] : project.subIdIndex) {
        if (record != nullptr) {
            AddLostRecordTexts(*record, lost);
        }
    }
    return lost;
}

std::vector<std::string> FindEntriesShownAs(const std::string& path)
{
    std::error_code error;
    const fs::path given(path);
    // symlink_status looks at the link itself, so a link whose target is gone counts as existing
    // here and in the loop below.
    if (path.empty() || fs::exists(fs::symlink_status(given, error))) {
        return {};
    }
    fs::path reached = given.root_path();
    for (const fs::path& part : given.relative_path()) {
        const fs::path next = reached / part;
        if (fs::exists(fs::symlink_status(next, error))) {
            reached = next;
            continue;
        }
        // Nothing is added to this walk's lost names, so just its entry count limits the listing.
        Walk walk;
        std::vector<std::string> shownAs;
        for (const Entry& entry : ListEntries(reached.string(), walk)) {
            const std::string entryPath = (reached / entry.name).string();
            // The entry's name is sent through the same conversion as on its way to the front end
            // and back, then compared with the part received. Several entries can match, since
            // different bytes may be shown alike.
            if (!StringUtil::SurvivesWire(entryPath) &&
                StringUtil::FromWireUtf8(StringUtil::ToWireUtf8(entry.name)) == part.string() &&
                shownAs.size() < MOST_NAMED) {
                shownAs.push_back(entryPath);
            }
        }
        // Stops at the first missing part, as the parts after it cannot be looked up until one of
        // the matches is chosen.
        return shownAs;
    }
    return {};
}

// Names are joined with ", ", so two lost paths read as "rename /d/caf\xE9, /d/caf\xE8", with the
// bytes spelt out as text.
std::string RefusalText(const std::string& importPath, const std::vector<std::string>& lost)
{
    std::string named;
    for (const std::string& path : lost) {
        named += (named.empty() ? "" : ", ") + StringUtil::ShowIllFormedBytes(path);
    }
    return "Cannot import " + StringUtil::ShowIllFormedBytes(importPath) +
           ": a name that is not UTF-8 cannot be shown to the front end and asked for again; rename " + named +
           " (bytes that are not UTF-8 shown as \\xNN).";
}

}  // namespace Vorn::Module::WireNames

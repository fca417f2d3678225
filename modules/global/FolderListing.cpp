#include "modules/global/FolderListing.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "platform/Paths.h"

namespace Vorn::Module::Global {

namespace fs = std::filesystem;

namespace {

// Stands for the drive list of other platforms.
constexpr const char kRoot[] = "/";

std::atomic<size_t> folderEntryCap{FOLDER_ENTRY_CAP};

unsigned char LowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Sorted for the front end; names equal but for case keep byte order, so the answer does
// not depend on the order the folder was read in.
void SortNames(std::vector<std::string>& names)
{
    std::sort(names.begin(), names.end());
    std::stable_sort(names.begin(), names.end(), LessIgnoreCase);
}

// The visible names of the folder, split into sub-folders and the rest. False when the
// folder cannot be opened. Beyond `entryCap` names both lists are emptied.
bool ReadFolderNames(const std::string& path, std::vector<std::string>& folderNames,
                     std::vector<std::string>& fileNames, size_t entryCap)
{
    std::error_code ec;
    fs::directory_iterator it(FileUtil::ConvertToLongPathW(path), ec);
    if (ec) {
        return false;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        std::string name = it->path().filename().string();
        if (name.empty() || Platform::IsHiddenName(name)) {
            continue;
        }
        std::error_code kindError;
        (it->is_directory(kindError) ? folderNames : fileNames).push_back(std::move(name));
        if (folderNames.size() + fileNames.size() > entryCap) {
            Server::ServerLog::Warn("There are too many sub files in the folder");
            folderNames.clear();
            fileNames.clear();
            break;
        }
    }
    return true;
}

// Appends one node per name, sorted, each with its path below `path`.
template <typename Node>
void AppendNodes(const std::string& path, std::vector<std::string> names, std::vector<std::unique_ptr<Node>>& nodes)
{
    SortNames(names);
    for (auto& name : names) {
        auto node = std::make_unique<Node>();
        node->path = FileUtil::JoinPath(path, name);
        node->name = std::move(name);
        nodes.push_back(std::move(node));
    }
}

}  // namespace

size_t FolderEntryCap()
{
    return folderEntryCap.load();
}

void SetFolderEntryCap(size_t cap)
{
    folderEntryCap.store(cap);
}

bool LessIgnoreCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerAscii(static_cast<unsigned char>(x)) < LowerAscii(static_cast<unsigned char>(y));
    });
}

void ListFolderChildren(const std::string& path, std::vector<std::unique_ptr<Protocol::FolderInfo>>& folders,
                        std::vector<std::unique_ptr<Protocol::FileInfo>>& files, bool& exist, size_t entryCap)
{
    if (path.empty()) {
        exist = false;
        AppendNodes("", {kRoot}, folders);
        return;
    }
    // Only a path spelt exactly as its absolute, normal form is listed.
    if (path != Platform::FullPath(path).string()) {
        exist = false;
        return;
    }
    std::vector<std::string> folderNames;
    std::vector<std::string> fileNames;
    if (!ReadFolderNames(path, folderNames, fileNames, entryCap)) {
        return;
    }
    AppendNodes(path, std::move(folderNames), folders);
    AppendNodes(path, std::move(fileNames), files);
}

}  // namespace Vorn::Module::Global

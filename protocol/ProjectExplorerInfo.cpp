/*
 * Keeps a project's parse-file records as a tree and answers questions about it. The add methods
 * put a record into the tree and the sub-id index, and into the data-file list too when its type
 * is above 2; all of them share the same object. CollectParseFiles walks the tree under a rule
 * supplied by the cluster and rank collectors. Working out the ids to delete also prunes the tree,
 * so that call is not a mere query.
 */
#include "protocol/ProjectExplorerInfo.h"

#include <algorithm>
#include <deque>
#include <set>

#include "framework/FileUtil.h"

namespace Vorn::Module::Global {

// Walks down from the top, entering the first node whose sub-id equals the record's or is a
// directory above it. The walk stops at a level that is empty, starts with a node of the record's
// type or has no such node. Nothing looks for duplicates, so a record added twice is listed twice.
void ProjectExplorerInfo::AddParseFileInfo(const std::shared_ptr<ParseFileInfo>& record)
{
    constexpr int64_t kRootType = 0;
    constexpr int64_t kStoredTypeFloor = 2;
    if (record->type == kRootType) {
        children.push_back(record);
        subIdIndex.emplace(record->subId, record);
        return;
    }
    ParseFileList* list = &children;
    // Only the front node's type is compared, so the first sibling speaks for its whole list.
    while (!list->empty() && list->front()->type != record->type) {
        const auto holder = std::find_if(list->begin(), list->end(), [&record](const auto& candidate) {
            return candidate->subId == record->subId || FileUtil::IsSubDir(candidate->subId, record->subId);
        });
        if (holder == list->end()) {
            break;
        }
        list = &(*holder)->children;
    }
    list->push_back(record);
    subIdIndex.emplace(record->subId, record);
    if (record->type > kStoredTypeFloor) {
        dataFiles.push_back(record);
    }
}

void ProjectExplorerInfo::AddChildParseFileInfo(const std::string& parentSubId, int64_t parentType,
                                                const std::shared_ptr<ParseFileInfo>& record)
{
    constexpr int64_t kStoredTypeFloor = 2;
    const auto [first, last] = subIdIndex.equal_range(parentSubId);
    const auto parent =
        std::find_if(first, last, [parentType](const auto& entry) { return entry.second->type == parentType; });
    // With no such parent the record is dropped without a sign to the caller: tree, index and
    // data-file list stay unchanged.
    if (parent == last) {
        return;
    }
    parent->second->children.push_back(record);
    subIdIndex.emplace(record->subId, record);
    if (record->type > kStoredTypeFloor) {
        dataFiles.push_back(record);
    }
}

ParseFileList ProjectExplorerInfo::GetClusterParseFiles() const
{
    constexpr int64_t kClusterType = 1;
    return CollectParseFiles([](const ParseFileInfo& node) {
        if (node.type == kClusterType) {
            return ParseFileVisit::TAKE;
        }
        // Only types of 0 or below are opened, so a cluster node beneath a higher type is not
        // found.
        return node.type <= 0 ? ParseFileVisit::DESCEND : ParseFileVisit::SKIP;
    });
}

// Breadth-first, so the result is ordered level by level. The children of a taken node are not
// visited, which leaves out a match nested under another match.
ParseFileList ProjectExplorerInfo::CollectParseFiles(const ParseFileRule& rule) const
{
    ParseFileList taken;
    std::deque<std::shared_ptr<ParseFileInfo>> queue(children.begin(), children.end());
    while (!queue.empty()) {
        std::shared_ptr<ParseFileInfo> node = queue.front();
        queue.pop_front();
        // The rule takes a reference, so null entries have to be dropped before it is called.
        if (node == nullptr) {
            continue;
        }
        switch (rule(*node)) {
            case ParseFileVisit::TAKE:
                taken.push_back(node);
                break;
            case ParseFileVisit::DESCEND:
                queue.insert(queue.end(), node->children.begin(), node->children.end());
                break;
            case ParseFileVisit::SKIP:
                break;
        }
    }
    return taken;
}

ParseFileList CollectRankParseFiles(const ProjectExplorerInfo& project)
{
    constexpr int64_t kRankType = 6;
    return project.CollectParseFiles([](const ParseFileInfo& node) {
        if (node.type == kRankType) {
            return ParseFileVisit::TAKE;
        }
        // Every lower type is opened, clusters included, so a rank is found along 0 -> 1 -> 6.
        return node.type < kRankType ? ParseFileVisit::DESCEND : ParseFileVisit::SKIP;
    });
}

namespace {

// Adds the ids of every node below `node` (breadth-first) to `ids`.
void CollectDescendantIds(const ParseFileInfo& node, std::set<int64_t>& ids)
{
    std::deque<const ParseFileInfo*> queue;
    for (const auto& child : node.children) {
        queue.push_back(child.get());
    }
    while (!queue.empty()) {
        const ParseFileInfo* current = queue.front();
        queue.pop_front();
        if (current == nullptr) {
            continue;
        }
        ids.insert(current->id);
        for (const auto& child : current->children) {
            queue.push_back(child.get());
        }
    }
}

}  // namespace

std::vector<int64_t> ProjectExplorerInfo::CollectParseFileIdsToDelete(const ParseFileInfo& file)
{
    // The file's own id is in the result even when no node of the tree matches it.
    std::set<int64_t> ids{file.id};
    std::vector<ParseFileInfo*> ancestors;
    const ParseFileList* level = &children;
    bool walking = true;
    while (walking && level != nullptr && !level->empty()) {
        const ParseFileList* next = nullptr;
        for (const auto& node : *level) {
            if (node == nullptr) {
                continue;
            }
            if (node->subId == file.subId) {
                CollectDescendantIds(*node, ids);
                // The break leaves only the inner loop, and an earlier sibling may have set
                // `next`; the flag ends the descent.
                walking = false;
                break;
            }
            if (FileUtil::IsSubDir(node->subId, file.subId)) {
                ancestors.push_back(node.get());
                next = &node->children;
            }
        }
        level = next;
    }
    // Deepest ancestor first, so that one left empty is in `ids` before its own parent is pruned.
    // In a chain 1 -> 2 -> 3, deleting 3 empties 2 and then 1, giving 1, 2, 3; with a further
    // child 4 under 2 the result is just 3.
    for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
        auto& kids = (*ancestor)->children;
        std::erase_if(kids, [&ids](const std::shared_ptr<ParseFileInfo>& child) {
            return child == nullptr || ids.count(child->id) != 0;
        });
        if (kids.empty()) {
            ids.insert((*ancestor)->id);
        }
    }
    // The set makes the ids unique and ascending.
    return {ids.begin(), ids.end()};
}

}  // namespace Vorn::Module::Global

/*
 * Builds the tree of memory sizes by owner for one device at one instant, where an owner is a path
 * such as "ZEVK@model@weight". BuildAllocationTree collects the owners of the wanted event types,
 * adds their prefixes, lets BuildOwnerNodes link them into nodes and has AllocationTreeSizer fill
 * in the sizes before hanging everything below the root. The sizer answers from one snapshot of
 * sizes per owner when the database supplies it, and otherwise with separate queries. The
 * timestamp has to be absolute before the sizer is made, because its constructor already reads at
 * that instant.
 */
#include "modules/leaks/AllocationTree.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "framework/ServerLog.h"
#include "modules/leaks/LodrinDatabase.h"
#include "modules/leaks/LodrinDatabases.h"

namespace Vorn::Module::Lodrin {

namespace {

using Server::ServerLog;

constexpr const char* ROOT_OWNER = "HAL";
constexpr const char* OTHER = "Other";
constexpr char SEPARATOR = '@';

// Clamps to INT64_MAX; a plain cast of 2^63 bytes or more would come out negative.
int64_t ToSize(uint64_t bytes)
{
    return static_cast<int64_t>(std::min<uint64_t>(bytes, static_cast<uint64_t>(INT64_MAX)));
}

// Every running prefix of an owner path, split at each "@":  "a@@b" -> "a", "a@", "a@@b".
void AddPrefixes(const std::string& owner, std::set<std::string>& prefixes)
{
    std::string prefix;
    size_t begin = 0;
    while (begin < owner.size()) {
        // For the last segment find returns npos, which the minimum turns into the end of the
        // string.
        const size_t end = std::min(owner.find(SEPARATOR, begin), owner.size());
        const std::string segment = owner.substr(begin, end - begin);
        // An empty prefix is replaced, not extended, so "@a" yields an empty string and then "a".
        // BuildOwnerNodes skips the empty one.
        prefix = prefix.empty() ? segment : prefix + SEPARATOR + segment;
        prefixes.insert(prefix);
        begin = end + 1;
    }
}

}  // namespace

const std::map<std::string, std::string>& OwnerDisplayNames()
{
    static const std::map<std::string, std::string> names = {
        {"HAL", "Process_Total_Memory_Allocation"},
        {"VRAX", "VRAX_Total_Memory_Allocation"},
        {"MURV", "MURV_Reserved"},
        {"FERROW", "Ferrow_Reserved"},
        {"ZEVK", "ZEVK_Reserved"},
        {"ZEVK@ops", "ZEVK_Operator"},
        {"ZEVK@ops@aten", "ATEN"},
        {"ZEVK@model", "ZEVK_Model"},
        {"ZEVK@model@optimizer_state", "Optimizer"},
        {"ZEVK@model@weight", "Weight"},
        {"ZEVK@model@gradient", "Gradient"},
        {"ZEVK_WORKSPACE", "ZEVK_Workspace"},
    };
    return names;
}

// An exact key gives its display name. Otherwise the longest beginning shared with any key is cut
// off, compared by characters and not by segments: "ZEVK@ops@mul" shares the nine characters
// "ZEVK@ops@" with "ZEVK@ops@aten" and becomes "mul".
std::string GetOwnerDisplayName(const std::string& ownerPath)
{
    const auto& names = OwnerDisplayNames();
    if (const auto found = names.find(ownerPath); found != names.end()) {
        return found->second;
    }
    size_t longest = 0;
    for (const auto& [key, name] : names) {
        size_t common = 0;
        while (common < key.size() && common < ownerPath.size() && key[common] == ownerPath[common]) {
            ++common;
        }
        longest = std::max(longest, common);
    }
    if (longest == 0) {
        return OTHER;  // no key shares even its first character
    }
    const std::string rest = ownerPath.substr(longest);
    // Nothing is left when the path is itself the beginning of a key, as "MUR" is of "MURV".
    return rest.empty() ? OTHER : rest;
}

// Relies on the order of the set: a parent path is a prefix of its children and so sorts before
// them, which means its node exists when they arrive. An owner whose parent is not in the set is
// left out together with all below it, so callers add the prefixes first.
std::vector<std::unique_ptr<MemoryDetailNode>> BuildOwnerNodes(const std::set<std::string>& owners)
{
    std::vector<std::unique_ptr<MemoryDetailNode>> topLevel;
    // The pointers stay valid while the vectors grow, because the nodes live on the heap and only
    // their unique_ptrs move.
    std::unordered_map<std::string, MemoryDetailNode*> byPath;
    for (const auto& path : owners) {
        if (path.empty()) {
            continue;
        }
        const size_t last = path.rfind(SEPARATOR);
        if (last == std::string::npos) {
            topLevel.push_back(std::make_unique<MemoryDetailNode>(GetOwnerDisplayName(path), path));
            byPath[path] = topLevel.back().get();
            continue;
        }
        const auto parent = byPath.find(path.substr(0, last));
        if (parent == byPath.end()) {
            continue;
        }
        parent->second->subNodes.push_back(std::make_unique<MemoryDetailNode>(GetOwnerDisplayName(path), path));
        byPath[path] = parent->second->subNodes.back().get();
    }
    return topLevel;
}

AllocationTreeSizer::AllocationTreeSizer(std::shared_ptr<FullDb::LodrinDatabase> db, const MemoryDetailQuery& of)
    : database(std::move(db)), query(of)
{
    if (database) {
        alive = database->QueryAliveOwnerSizes(query.deviceId, static_cast<int64_t>(query.timestamp));
    }
}

void AllocationTreeSizer::AddOwners(const std::string& eventType, std::set<std::string>& owners) const
{
    // Without a snapshot the owners come from a query. In both cases the set removes duplicates.
    if (!alive) {
        if (database) {
            database->QueryBlockOwners(query.deviceId, eventType, query.timestamp, owners);
        }
        return;
    }
    for (const auto& size : *alive) {
        if (size.eventType == eventType && !size.owner.empty()) {
            owners.insert(size.owner);
        }
    }
}

uint64_t AllocationTreeSizer::SizeOf(const std::string& owner) const
{
    // Without a database there is no snapshot either, so the caller must have checked the database
    // first, as FillSizes does.
    if (!alive) {
        return database->QueryBlockTotalSize(query.deviceId, static_cast<int64_t>(query.timestamp), owner);
    }
    // As the statement's SUM: a sum beyond 64 bits fails it (nothing), a negative one reads as 0.
    const std::string below = owner + SEPARATOR + "%";
    int64_t sum = 0;
    // Rows of every event type count, for the owner itself and for all below it: "ZEVK" takes in
    // "ZEVK@ops" but not "ZEVK_WORKSPACE", which lacks the separator. sqlite3_strlike returns 0 on
    // a match and follows LIKE, so ASCII case is ignored and "_" in the owner matches any one
    // character.
    for (const auto& size : *alive) {
        if ((size.owner == owner || sqlite3_strlike(below.c_str(), size.owner.c_str(), 0) == 0) &&
            __builtin_add_overflow(sum, size.size, &sum)) {
            return 0;
        }
    }
    return sum < 0 ? 0 : static_cast<uint64_t>(sum);
}

void AllocationTreeSizer::FillSizes(std::vector<std::unique_ptr<MemoryDetailNode>>& nodes, int depth) const
{
    if (depth > MAX_DEPTH) {
        ServerLog::Warn("[Lodrin]The depth of current tree has exceeded %.", MAX_DEPTH);
        return;
    }
    if (!database) {
        ServerLog::Error("[Lodrin]Some exception occurred: db connections error");
        return;
    }
    for (auto& node : nodes) {
        if (!node) {
            ServerLog::Warn("[Lodrin]The node is nullptr.");
            return;
        }
        // Each size already includes the node's whole subtree, so the sizes of the children must
        // not be added to it.
        node->size = ToSize(SizeOf(node->tag));
        if (!node->subNodes.empty()) {
            FillSizes(node->subNodes, depth + 1);
        }
    }
}

bool BuildAllocationTree(std::unique_ptr<MemoryDetailNode>& root, MemoryDetailQuery& query)
{
    // A root passed in by the caller is kept and its children are added to; only a null one is
    // created.
    if (!root) {
        root = std::make_unique<MemoryDetailNode>(GetOwnerDisplayName(ROOT_OWNER), ROOT_OWNER);
    }
    auto database = Timeline::CreateLodrinDatabase("");
    if (!database || !database->IsOpen()) {
        ServerLog::Error("Cannot get lodrin db connections from database manager");
        return false;
    }
    // Absolute first: the root's size is looked up at the same instant as everything else.
    if (query.relativeTime) {
        // Changes the caller's query: 100 with a minimum timestamp of 5000 becomes 5100.
        query.timestamp += database->GetMinTimestamp();
    }
    const auto latest = database->QueryLatestAllocation(query.deviceId, ROOT_OWNER, query.timestamp);
    root->size = latest ? ToSize(latest->totalSize) : 0;
    if (query.timestamp > database->GetMaxTimestamp() || query.timestamp < database->GetMinTimestamp()) {
        ServerLog::Warn("Parse memory alloc details failed: invalid timestamp");
        // A time out of range still counts as success: the root has its size but gets no new
        // children.
        return true;
    }
    std::vector<std::string> eventTypes = {query.eventType};
    if (query.eventType == "ZEVK" || query.eventType == "FERROW") {
        eventTypes.push_back("MURV");
        eventTypes.push_back("ZEVK_WORKSPACE");
    }
    const AllocationTreeSizer sizer(database, query);
    std::set<std::string> owners;
    for (const auto& eventType : eventTypes) {
        sizer.AddOwners(eventType, owners);
    }
    if (owners.empty()) {
        ServerLog::Warn("Parse memory alloc details: empty data.");
        return true;
    }
    std::set<std::string> prefixes;
    for (const auto& owner : owners) {
        AddPrefixes(owner, prefixes);
    }
    // With the prefixes added, each parent exists even if it owns no block itself:
    // "ZEVK@model@weight" alone also brings "ZEVK" and "ZEVK@model".
    owners.insert(prefixes.begin(), prefixes.end());
    auto topLevel = BuildOwnerNodes(owners);
    sizer.FillSizes(topLevel, 0);
    // When no total was found for the root, the top-level sizes stand in for it: 300 and 200 give
    // 500. The sum stops at INT64_MAX, tested by subtraction so that the check itself cannot
    // overflow.
    if (root->size == 0) {
        int64_t sum = 0;
        for (const auto& node : topLevel) {
            sum = node->size > INT64_MAX - sum ? INT64_MAX : sum + node->size;
        }
        root->size = sum;
    }
    for (auto& node : topLevel) {
        root->subNodes.push_back(std::move(node));
    }
    return true;
}

}  // namespace Vorn::Module::Lodrin

// The "parse/success" of a platform (NUMA metrics) card: one "Platform Metrics" process whose
// counters are grouped by the titles of the platform's level hierarchy.

#include <map>
#include <memory>
#include <string>

#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/project/PlatformTracks.h"
#include "modules/numa/PlatformDatabases.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

using Server::ServerLog;
using Track = Protocol::UnitTrack;

const char* const PLATFORM_PROCESS_ID = "PLATFORM_METRICS";
const char* const PLATFORM_CARD_ALIAS = "Platform Metrics";
const char* const DEFAULT_DATA_TYPE = "Value";

// A node of the title tree. Its track stays null until AddLevel decides whether the node is a
// process or a counter. Children are keyed by title id, so they come out in ascending id order
// whatever the order of the levels.
struct TreeNode {
    std::unique_ptr<Track> track;
    std::map<int64_t, TreeNode> children;
};

// Makes the tracks of one card. It keeps references to the card id and the tables, so both must
// outlive it; BuildPlatformTracks holds it as a local for that reason.
class TrackMaker {
public:
    TrackMaker(const std::string& cardId, const PlatformTables& tables) : cardId(cardId), tables(tables) {}

    std::unique_ptr<Track> Process(int64_t titleId) const
    {
        auto track = NewTrack("process");
        track->processId = std::to_string(titleId);
        if (const auto* title = FindTitle(titleId)) {
            track->processName = title->name;
        }
        return track;
    }

    // The thread id is the level's own id, while name, tooltip and unit come from the title. An
    // unknown title leaves the name and tooltip at their defaults.
    std::unique_ptr<Track> Counter(const Platform::PlatformLevel& level, int64_t titleId) const
    {
        auto track = NewTrack("counter");
        track->processId = PLATFORM_PROCESS_ID;
        track->threadId = std::to_string(level.levelId);
        const auto* title = FindTitle(titleId);
        if (title != nullptr) {
            track->threadName = title->name;
            track->headerTooltip = title->description;
        }
        // A level without a scaling value gets the maximum 0.0, and a missing title or empty unit
        // gives the data type "Value".
        const auto scaled = tables.scaling.find(level.levelId);
        track->maxValue = scaled == tables.scaling.end() ? 0.0 : scaled->second;
        const bool hasUnit = title != nullptr && !title->measurementUnit.empty();
        track->dataType = {hasUnit ? title->measurementUnit : DEFAULT_DATA_TYPE};
        return track;
    }

    std::unique_ptr<Track> Root() const
    {
        auto track = NewTrack("process");
        track->processId = PLATFORM_PROCESS_ID;
        track->processName = PLATFORM_CARD_ALIAS;
        return track;
    }

private:
    std::unique_ptr<Track> NewTrack(const char* type) const
    {
        auto track = std::make_unique<Track>();
        track->type = type;
        track->cardId = cardId;
        return track;
    }

    const Platform::PlatformTitle* FindTitle(int64_t titleId) const
    {
        const auto found = tables.titles.find(titleId);
        return found == tables.titles.end() ? nullptr : &found->second;
    }

    const std::string& cardId;
    const PlatformTables& tables;
};

// Files one level in the tree, at a depth given by its non-zero titles. Levels (1,0,0), (2,5,0)
// and (2,6,7) give a counter 1 and a process 2, which holds counter 5 and a process 6 with counter
// 7.
void AddLevel(std::map<int64_t, TreeNode>& top, const Platform::PlatformLevel& level, const TrackMaker& maker)
{
    const int64_t group = level.title0Id;
    const int64_t middle = level.title1Id;
    const int64_t leaf = level.title2Id;
    if (middle == 0 && leaf == 0) {
        // This replaces a process already made for the group, and the null check below keeps a
        // later level from replacing the counter. So the counter wins in either order; children
        // filed under the group stay in the node but are not shown.
        top[group].track = maker.Counter(level, group);
        return;
    }
    TreeNode& parent = top[group];
    if (!parent.track) {
        parent.track = maker.Process(group);
    }
    const bool known = parent.children.count(middle) > 0;
    // The first level to reach this child decides what it is: a later one without a leaf title
    // changes nothing, be the child a counter or a process.
    if (known && leaf == 0) {
        return;
    }
    TreeNode& child = parent.children[middle];
    if (known) {
        child.children[leaf].track = maker.Counter(level, leaf);
    } else if (leaf == 0) {
        child.track = maker.Counter(level, middle);
        // Counter() has set the shared process id; a counter directly under a group takes its own
        // title id instead, so (2,5,0) ends with process id "5". Leaf counters keep the shared
        // one.
        child.track->processId = std::to_string(middle);
    } else {
        child.track = maker.Process(middle);
        child.children[leaf].track = maker.Counter(level, leaf);
    }
}

// Moves a node's track into `parent`, depth first. The node's own track must be moved last,
// because the recursion still pushes the children into it. A counter ends the descent, so nodes
// below it are dropped, and a process without children is left out.
void Flatten(TreeNode& node, Track& parent)
{
    if (node.track->type == "counter") {
        parent.children.push_back(std::move(node.track));
        return;
    }
    for (auto& [id, child] : node.children) {
        if (child.track) {
            Flatten(child, *node.track);
        }
    }
    if (!node.children.empty()) {
        parent.children.push_back(std::move(node.track));
    }
}

}  // namespace

std::unique_ptr<Protocol::UnitTrack> BuildPlatformTracks(const std::string& cardId, const PlatformTables& tables)
{
    const TrackMaker maker(cardId, tables);
    std::map<int64_t, TreeNode> top;
    for (const auto& [levelId, level] : tables.levels) {
        AddLevel(top, level, maker);
    }
    auto root = maker.Root();
    for (auto& [id, node] : top) {
        if (!node.track) {
            continue;
        }
        // The walk starts at the children because the group's track goes under the root here, not
        // through Flatten. A top counter is pushed alone, without looking at its children.
        if (node.track->type == "process") {
            for (auto& [childId, child] : node.children) {
                if (child.track) {
                    Flatten(child, *node.track);
                }
            }
            root->children.push_back(std::move(node.track));
        } else if (node.track->type == "counter") {
            root->children.push_back(std::move(node.track));
        }
    }
    return root;
}

namespace {

// Reads the four tables; false (logged) when the build must stop without tracks.
bool ReadPlatformTables(const std::string& platformFileId, PlatformTables& tables)
{
    auto database = Timeline::GetPlatformDatabase(FileId(platformFileId));
    if (!database) {
        ServerLog::Error("[Platform] Failed to get platform database for SendPlatformParseSuccessEvent: ",
                         platformFileId);
        return false;
    }
    auto platform = std::dynamic_pointer_cast<FullDb::DbPlatformDataBase>(database);
    if (!platform) {
        ServerLog::Error("[Platform] Failed to cast to DbPlatformDataBase");
        return false;
    }
    if (!platform->QueryLevelsHierarchy(tables.levels)) {
        ServerLog::Error("[Platform] Failed to query level data");
        return false;
    }
    if (!platform->QueryMetricDefinitions(tables.titles)) {
        ServerLog::Error("[Platform] Failed to query title data");
        return false;
    }
    if (!platform->QueryScalingValuesData(tables.scaling)) {
        ServerLog::Error("[Platform] Failed to query scaling data");
        return false;
    }
    // The values are not used for the tracks; they count only in the emptiness check below, which
    // stops the build for a card without measurements.
    platform->QueryMetricValues(tables.values);
    if (tables.levels.empty() || tables.titles.empty() || tables.values.empty() || tables.scaling.empty()) {
        ServerLog::Info("[Platform] No levels, titles or metrics found for rankId: ", platformFileId);
        return false;
    }
    return true;
}

}  // namespace

// Sends the event in either case. When the tables cannot be read or one is empty, it goes out
// without children and without the times set below, so the card still gets its answer.
void ProjectParserBase::SendPlatformParseSuccessEvent(const std::string& rankId, const std::string& fileId)
{
    auto event = std::make_unique<Protocol::ParseSuccessEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = true;
    event->type = "card";
    event->cardId = rankId;
    event->cardAlias = PLATFORM_CARD_ALIAS;
    event->isFullDb = true;
    event->dbPath = fileId;
    PlatformTables tables;
    if (!ReadPlatformTables(rankId, tables)) {
        SendEvent(std::move(event));
        return;
    }
    auto& times = TraceTimeManager::Instance();
    event->startTime = times.GetReportedMinTimestamp();
    event->maxTimeStamp = times.GetMaxDuration();
    event->children.push_back(BuildPlatformTracks(rankId, tables));
    ServerLog::Info("[Platform] SendPlatformParseSuccessEvent for rankId: ", rankId);
    SendEvent(std::move(event));
}

}  // namespace Vorn::Module

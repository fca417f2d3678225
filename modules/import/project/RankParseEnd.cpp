// The end of one rank's parse: "parse/success" with the rank's time range, lane tree, rank
// records and hardware thread groups, or "parse/fail". A rank of several source databases is
// reported once, over all its successful sources.

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "common/StringUtil.h"
#include "common/TraceTimeManager.h"
#include "database/ComparisonReadAhead.h"
#include "database/DataBaseManager.h"
#include "database/NormalizeFilePath.h"
#include "database/OverlapDbRegistry.h"
#include "database/ParseFileRegistry.h"
#include "database/PlatformFileId.h"
#include "database/RankResolver.h"
#include "framework/FileUtil.h"
#include "framework/RequestProject.h"
#include "framework/ServerLog.h"
#include "framework/WsSession.h"
#include "modules/advisor/AdviceReadAhead.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/project/ProjectParserFtrace.h"
#include "modules/import/trace/EventFieldChecks.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/rl/RLKvixMarkers.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/render/RenderEngine.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module {

namespace {

using Timeline::DataBaseManager;
using UnitTrackList = ProjectParserBase::UnitTrackList;

constexpr uint64_t NO_MINIMUM = std::numeric_limits<uint64_t>::max();
const char* const CONNECTION_FAILURE_TEXT = "Failed to get connection. fileId:";
const char* const TIME_RANGE_FAILURE_TEXT = "Failed to query the time range of the rank.";
const char* const HARDWARE_NAME_FALLBACK = "Zorbel Hardware";
const char* const OVERLAP_NAME_FALLBACK = "OVERLAP_ANALYSIS";
const char* const SOURCE_LABEL_PREFIX = "Thread ";

std::string MetaTypeNameOr(Protocol::MetaType type, const char* fallback)
{
    return Protocol::GetMetaTypeName(Protocol::MetaTypeValue(type)).value_or(fallback);
}

Timeline::TraceConnection TraceDatabaseOf(const std::string& fileId)
{
    return Timeline::GetTraceDatabaseByResolvedId(fileId);
}

void SetDbPathDeep(Protocol::UnitTrack& track, const std::string& dbPath)
{
    track.dbPath = dbPath;
    for (auto& child : track.children) {
        if (child) {
            SetDbPathDeep(*child, dbPath);
        }
    }
}

struct TimeRange {
    uint64_t min = NO_MINIMUM;
    uint64_t max = 0;
    bool Answered() const { return min != NO_MINIMUM; }
};

// The union of the sources' ranges; unanswered when no source answers.
TimeRange AggregateSourceRanges(const std::vector<std::string>& sources)
{
    TimeRange range;
    for (const auto& source : sources) {
        const auto database = TraceDatabaseOf(source);
        uint64_t mn = 0;
        uint64_t mx = 0;
        if (database && database->QueryExtremumTimestamp(mn, mx)) {
            range.min = std::min(range.min, mn);
            range.max = std::max(range.max, mx);
        }
    }
    return range;
}

bool IsFtraceRank(const std::string& fileId, const UnitTrackList& tracks)
{
    if (ProjectParserFtrace::IsFtraceDbFileName(FileUtil::GetFileName(fileId))) {
        return true;
    }
    if (tracks.empty() || !tracks.front() || tracks.front()->type != "process") {
        return false;
    }
    const auto& name = tracks.front()->processName;
    return name == "CPU Scheduling" || name == "Process Scheduling";
}

// An imported rank keeps the answer for the marker names it was asked with: a re-open does
// not look through the host slices again.
bool IsRlRank(const std::string& rankId, const std::string& fileId)
{
    const std::vector<std::string> names = RL::CollectKvixMarkerNames();
    std::string key = "isRl";
    for (const std::string& name : names) {
        key += "\n" + name;
    }
    const auto text = std::dynamic_pointer_cast<Timeline::TextTraceDatabase>(TraceDatabaseOf(fileId));
    if (const std::optional<bool> stored = text ? text->QueryStoredAnswer(key) : std::nullopt) {
        return *stored;
    }
    const auto dataType = static_cast<int32_t>(DataBaseManager::Instance().GetDataTypeByAlias(fileId));
    const bool isRl = Timeline::RenderEngine::Instance()->HasKvixRlSlice(rankId, dataType, names);
    if (text) {
        text->StoreAnswer(key, isRl);
    }
    return isRl;
}

// The overlap track of the rank's shared overlap database, its lanes pointing at that
// database; null when there is none.
std::unique_ptr<Protocol::UnitTrack> TakeOverlapTrack(const std::string& rankId, const std::string& overlapDbId,
                                                      const std::string& overlapName)
{
    if (overlapDbId.empty()) {
        return nullptr;
    }
    const auto database = TraceDatabaseOf(overlapDbId);
    if (!database) {
        return nullptr;
    }
    UnitTrackList answer;
    database->QueryUnitMetadata(rankId, answer);
    for (auto& track : answer) {
        if (track && track->metaType == overlapName) {
            SetDbPathDeep(*track, overlapDbId);
            return std::move(track);
        }
    }
    return nullptr;
}

bool IsSameSource(const std::string& source, const std::string& fileId)
{
    return source == fileId || NormalizeFilePath(source) == NormalizeFilePath(fileId) ||
           NormalizeFilePath(source) ==
               NormalizeFilePath(RankResolver::Instance().PathOf(RequestProject::Current(), RankId(fileId)).Text());
}

// Tracks of several sources: one hardware track holding every source's streams (labelled
// "Thread <n>"), the overlap track taken from the rank's overlap database, the other tracks
// source by source.
void MergeSourceTracks(const std::string& rankId, const std::string& fileId,
                       const std::vector<std::string>& sources, UnitTrackList& tracks)
{
    const std::string hardwareName = MetaTypeNameOr(Protocol::MetaType::ZorbelHardware, HARDWARE_NAME_FALLBACK);
    const std::string overlapName = MetaTypeNameOr(Protocol::MetaType::OverlapAnalysis, OVERLAP_NAME_FALLBACK);
    const std::string overlapDbId = OverlapDbRegistry::Instance().GetDbId(rankId);
    auto overlapTrack = TakeOverlapTrack(rankId, overlapDbId, overlapName);
    Protocol::UnitTrack* hardware = nullptr;
    size_t number = 0;
    for (const auto& source : sources) {
        ++number;
        const auto database = TraceDatabaseOf(source);
        if (!database) {
            Server::ServerLog::Error(CONNECTION_FAILURE_TEXT, source);
            continue;
        }
        UnitTrackList answer;
        database->QueryUnitMetadata(rankId, answer);
        const bool representative = IsSameSource(source, fileId);
        for (auto& track : answer) {
            if (!track) {
                continue;
            }
            const bool isOverlap = track->metaType == overlapName;
            if (isOverlap && !representative) {
                continue;
            }
            if (isOverlap && overlapTrack) {
                tracks.push_back(std::move(overlapTrack));
                continue;
            }
            SetDbPathDeep(*track, isOverlap && !overlapDbId.empty() ? overlapDbId : source);
            if (track->metaType != hardwareName) {
                tracks.push_back(std::move(track));
                continue;
            }
            for (auto& child : track->children) {
                if (child) {
                    child->sourceLabel = SOURCE_LABEL_PREFIX + std::to_string(number);
                }
            }
            if (hardware == nullptr) {
                hardware = track.get();
                tracks.push_back(std::move(track));
            } else {
                for (auto& child : track->children) {
                    hardware->children.push_back(std::move(child));
                }
            }
        }
    }
}

}  // namespace

void ProjectParserBase::HandleParseEnd(const std::string& rankId, const std::string& fileId, bool result,
                                       const std::string& message)
{
    Server::ServerLog::Info("Parse end, fileId:", rankId, ", result:", result ? "true" : "false");
    if (result && Platform::IsPlatformFileId(rankId)) {
        SendPlatformParseSuccessEvent(rankId, fileId);
    } else if (result) {
        SendParseSuccessEvent(rankId, fileId);
        // Compared with a baseline, the rank's first compare pages read every row of both files.
        ReadAhead::ComparisonReadAhead::Instance().NoteRank(rankId, fileId);
        // The advice pages of an imported trace read the whole rank: their rows are built while
        // the user looks around. A profiler database's advice reads its own tables within about
        // half a second, and its first lane request would wait behind the read (10-18 ms became
        // 76-195 ms).
        const auto database = Timeline::GetTraceDatabase(RankId(rankId));
        if (std::dynamic_pointer_cast<Timeline::TextTraceDatabase>(database) != nullptr) {
            Advisor::AdviceReadAhead::Instance().Announce(rankId);
        }
    } else {
        SendParseFailEvent(rankId, fileId, message);
    }
}

void ProjectParserBase::SendParseSuccessEvent(const std::string& rankId, const std::string& fileId)
{
    auto event = std::make_unique<Protocol::ParseSuccessEvent>();
    event->moduleName = MODULE_TIMELINE;
    event->result = true;
    event->type = "card";
    event->cardId = rankId;
    // A rank the front end cannot name again would look imported and answer nothing.
    if (!StringUtil::SurvivesWire(rankId) || !StringUtil::SurvivesWire(fileId)) {
        const std::string message = "The rank cannot be opened: its id is not UTF-8, so the front end cannot ask "
                                    "for it again (bytes that are not UTF-8 shown as \\xNN): " +
                                    StringUtil::ShowIllFormedBytes(rankId) + ", database " +
                                    StringUtil::ShowIllFormedBytes(fileId);
        Server::ServerLog::Error(message);
        SendParseFailEvent(rankId, fileId, message);
        return;
    }
    const auto database = TraceDatabaseOf(fileId);
    if (!database) {
        Server::ServerLog::Error(CONNECTION_FAILURE_TEXT, fileId);
        SendParseFailEvent(rankId, fileId, CONNECTION_FAILURE_TEXT + fileId);
        return;
    }
    event->cardAlias = database->QueryCardAlias();
    TimeRange range;
    const auto sources = ParseFileRegistry::Instance().GetParsedSourcePaths(rankId);
    if (sources.size() >= 2) {
        range = AggregateSourceRanges(sources);
        if (!range.Answered()) {
            Server::ServerLog::Warn("Failed to aggregate rank timestamp; retain representative timing. rankId:",
                                    rankId);
        }
    }
    if (!range.Answered()) {
        range = {0, 0};
        if (!database->QueryExtremumTimestamp(range.min, range.max)) {
            Server::ServerLog::Error(TIME_RANGE_FAILURE_TEXT, " rankId:", rankId);
            SendParseFailEvent(rankId, fileId, TIME_RANGE_FAILURE_TEXT);
            return;
        }
    }
    auto& times = TraceTimeManager::Instance();
    // A rank without a timed row (only "E" events, an empty table) answers no minimum: it
    // has no time range to merge.
    const bool hasTimes = range.min != NO_MINIMUM && range.min <= range.max;
    event->startTimeUpdated = hasTimes && !(range.min == 0 && range.max == 0);
    const auto registerTimes = [&] {
        if (event->startTimeUpdated) {
            times.UpdateMinMax(range.min, range.max);
            // A trace's range is kept under its file too: the projects that read the rank id
            // from other files draw their timelines from their own.
            if (event->isFullDb) {
                times.UpdateKeyRange(rankId, range.min, range.max);
            } else {
                times.UpdateRankFileRange(rankId, fileId, range.min, range.max);
            }
        }
        event->maxTimeStamp = times.GetMaxDuration();
        event->startTime = times.GetReportedMinTimestamp();
        event->offset = times.GetKeyStart(rankId);
    };
    event->dbPath = fileId;
    event->isFullDb = DataBaseManager::Instance().GetDataTypeByAlias(fileId) == Timeline::DataType::DB;
    // A profiler database whose rank a newer import took since its parse ended: the rank's
    // time range is that import's. Checked with the take-over held off.
    if (!event->isFullDb) {
        registerTimes();
    } else if (!ParseFileRegistry::Instance().WhileFollowed(rankId, fileId, registerTimes)) {
        Server::ServerLog::Info("Ignore the parse end of a file a newer import took the rank from. rankId:", rankId,
                                ", fileId:", fileId);
        return;
    }
    if (const auto profiler = std::dynamic_pointer_cast<FullDb::DbTraceDataBase>(database)) {
        event->note = profiler->MissingTablesNote();
    } else if (const auto text = std::dynamic_pointer_cast<Timeline::TextTraceDatabase>(database)) {
        event->note = text->GetStatusValue(Timeline::IMPORT_NOTE_KEY);
    }
    event->isRl = IsRlRank(rankId, fileId);
    for (const auto& rank : Timeline::TrackInfoManager::Instance().GetRankInfos(fileId, rankId)) {
        event->rankList.push_back({rank.clusterId, rank.host, rank.rankId, rank.deviceId, rank.rankName});
    }
    SearchMetaData(rankId, fileId, event->children);
    event->isFtrace = IsFtraceRank(fileId, event->children);
    FillThreadGroups(fileId, *event, event->threadGroupList);
    BeforeAnnounce().Run(fileId);
    if (!event->isFullDb) {
        SendEvent(std::move(event));
        return;
    }
    // The lane tree above takes a while on a large file: a newer import of the rank may have
    // come and announced its own file meanwhile. Sent with the take-over held off, so that the
    // earlier file is never announced after the later one.
    if (!ParseFileRegistry::Instance().WhileFollowed(rankId, fileId, [&event] { SendEvent(std::move(event)); })) {
        Server::ServerLog::Info("Ignore the parse end of a file a newer import took the rank from. rankId:", rankId,
                                ", fileId:", fileId);
    }
}

StepSlot& ProjectParserBase::BeforeAnnounce()
{
    static StepSlot slot;
    return slot;
}

void ProjectParserBase::SearchMetaData(const std::string& rankId, const std::string& fileId, UnitTrackList& tracks)
{
    const auto sources = ParseFileRegistry::Instance().GetParsedSourcePaths(rankId);
    if (sources.size() < 2) {
        const auto database = TraceDatabaseOf(fileId);
        if (!database) {
            Server::ServerLog::Error(CONNECTION_FAILURE_TEXT, fileId);
            return;
        }
        database->QueryUnitMetadata(rankId, tracks);
    } else {
        MergeSourceTracks(rankId, fileId, sources, tracks);
    }
    ApplyParallelGroupNames(tracks);
}

void ProjectParserBase::ApplyParallelGroupNames(UnitTrackList& tracks)
{
    for (auto& track : tracks) {
        if (!track) {
            continue;
        }
        for (auto& child : track->children) {
            if (!child || child->groupNameValue.empty()) {
                continue;
            }
            child->groupNameValue = StringUtil::Utf8ToLocal(child->groupNameValue);
            child->threadName = StringUtil::Utf8ToLocal(child->threadName);
            const auto pieces = StringUtil::SplitByRegex(child->groupNameValue, " ");
            const std::string& key = pieces.size() >= 2 ? pieces.front() : child->groupNameValue;
            const auto group = Timeline::MetadataCache::Instance().GetParallelGroupInfo(key);
            if (group) {
                child->threadName = StringUtil::Utf8ToLocal(group->groupName) + ":" + child->threadName;
                child->rankList = group->globalRanks;
            }
        }
    }
}

void ProjectParserBase::FillThreadGroups(const std::string& fileId, const Protocol::ParseSuccessEvent& unit,
                                         std::vector<Protocol::ThreadGroup>& groups)
{
    const auto database = TraceDatabaseOf(fileId);
    if (!database) {
        Server::ServerLog::Error(CONNECTION_FAILURE_TEXT, fileId);
        return;
    }
    std::vector<Timeline::HardwareThreadGroup> hardwareGroups;
    database->QueryGroupedHardwareThreads(hardwareGroups);
    for (auto& group : hardwareGroups) {
        groups.push_back({"", "", std::move(group.threadIds)});
    }
    size_t assigned = 0;
    for (const auto& track : unit.children) {
        if (assigned >= groups.size()) {
            break;
        }
        if (!track) {
            continue;
        }
        std::set<std::string> threadIds;
        for (const auto& child : track->children) {
            if (child) {
                threadIds.insert(child->threadId);
            }
        }
        for (auto& group : groups) {
            if (!group.processId.empty()) {
                continue;
            }
            const bool member = std::any_of(group.threadIds.begin(), group.threadIds.end(),
                                            [&threadIds](const std::string& id) { return threadIds.count(id) > 0; });
            if (member) {
                group.processId = track->processId;
                group.cardId = unit.cardId;
                ++assigned;
            }
        }
    }
}

}  // namespace Vorn::Module

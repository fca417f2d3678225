/*
 * Turns a process name into a lane kind, and a lane kind into the columns its table shows. The
 * name prefixes give the kind, the kind selects a five-column list, and the host test tells which
 * of the two detail shapes goes with it. The text query uses the prefix lookup and the host test
 * to choose its SELECT and the columns it accepts, so a change here also changes which queries can
 * run.
 */
#include "modules/timeline/sql/TraceSqlEventsViewTables.h"

#include "modules/timeline/sql/TraceSqlLaneKinds.h"

namespace Vorn::Module::Timeline::TraceSql {

namespace {

constexpr int32_t UNKNOWN_KIND = 28;

}  // namespace

// Defined before the table that copies them (same translation unit, initialised in order).
const EventsViewColumn NameColumn{"Name", "string", "name"};
const EventsViewColumn StartColumn{"Start", "number", "start"};
const EventsViewColumn DurationColumn{"Duration(ns)", "number", "duration"};
const EventsViewColumn TidColumn{"TID", "string", "tid"};
const EventsViewColumn PidColumn{"PID", "string", "pid"};
const EventsViewColumn RankIdColumn{"Rank ID", "string", "rankId"};
// Stream, group and analysis lanes share the key threadName with the next two columns; only the
// heading differs.
const EventsViewColumn StreamNameColumn{"Stream Name", "string", "threadName"};
const EventsViewColumn GroupNameColumn{"Group Name", "string", "threadName"};
const EventsViewColumn AnalysisTypeColumn{"Analysis Type", "string", "threadName"};

// The lists with tid and pid belong to exactly the kinds IsHostEventsKind accepts. A kind moved in
// one place has to move in the other, or headings and row details disagree.
const std::map<int32_t, EventsViewColumnList> EventsViewColumnsByType = [] {
    const EventsViewColumnList host{NameColumn, StartColumn, DurationColumn, TidColumn, PidColumn};
    const EventsViewColumnList group{NameColumn, StartColumn, DurationColumn, GroupNameColumn, RankIdColumn};
    return std::map<int32_t, EventsViewColumnList>{
        {LaneKind::ZORBEL_HARDWARE, {NameColumn, StartColumn, DurationColumn, StreamNameColumn, RankIdColumn}},
        {LaneKind::TRELL, group},
        {LaneKind::CCU, group},
        {LaneKind::OVERLAP_ANALYSIS, {NameColumn, StartColumn, DurationColumn, AnalysisTypeColumn, RankIdColumn}},
        {LaneKind::VRAX_API, host},
        {LaneKind::PYTORCH_API, host},
        {LaneKind::OSRT_API, host},
        {LaneKind::KVIX_EVENTS, host},
        {LaneKind::PROCESS, host},
    };
}();

const std::map<std::string, int32_t, std::less<>> ProcessTypeByNamePrefix{
    {"Zorbel Hardware", LaneKind::ZORBEL_HARDWARE},
    {"TRELL", LaneKind::TRELL},
    {"Communication", LaneKind::TRELL},
    {"Overlap Analysis", LaneKind::OVERLAP_ANALYSIS},
    {"VRAX", LaneKind::VRAX_API},
    {"Ferrow", LaneKind::PYTORCH_API},
    {"Python", LaneKind::PYTORCH_API},
    {"python3", LaneKind::PYTORCH_API},
};

const std::map<std::string, std::string, std::less<>> OverlapTypeNames{
    {"0", "Computing"},
    {"1", "Communication"},
    {"2", "Communication(Not Overlapped)"},
    {"3", "Free"},
};

int32_t GetTextProcessKind(std::string_view processName)
{
    // Tests prefixes instead of looking up the key, since a name may carry a suffix:
    // "Communication 2" is no key but still gives TRELL. An empty name matches nothing and ends as
    // 28.
    for (const auto& [prefix, kind] : ProcessTypeByNamePrefix) {
        if (processName.starts_with(prefix)) {
            return kind;
        }
    }
    return UNKNOWN_KIND;
}

bool IsHostEventsKind(int32_t kind)
{
    switch (kind) {
        case LaneKind::VRAX_API:
        case LaneKind::PYTORCH_API:
        case LaneKind::OSRT_API:
        case LaneKind::KVIX_EVENTS:
        case LaneKind::PROCESS:
            return true;
        default:
            return false;
    }
}

}  // namespace Vorn::Module::Timeline::TraceSql

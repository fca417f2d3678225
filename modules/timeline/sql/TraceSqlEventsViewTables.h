#pragma once
// Constant tables of the events view ("unit/eventView"): the column list each lane kind
// announces, the lane kind of an imported process by its name, and the display names of the
// overlap-analysis type codes.
//
//   GetTextProcessKind("Python GC")  -> 5 (through "Python")
//   GetTextProcessKind("python")     -> 28 (shorter than "python3"; the match is case-sensitive)
//   EventsViewColumnsByType.at(3)  -> Name, Start, Duration(ns), Analysis Type, Rank ID
//   OverlapTypeNames.at("2")       -> "Communication(Not Overlapped)"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline::TraceSql {

using EventsViewColumn = Protocol::TableColumn;
using EventsViewColumnList = std::vector<EventsViewColumn>;

extern const EventsViewColumn NameColumn;
extern const EventsViewColumn StartColumn;
extern const EventsViewColumn DurationColumn;
extern const EventsViewColumn TidColumn;
extern const EventsViewColumn PidColumn;
extern const EventsViewColumn RankIdColumn;
extern const EventsViewColumn StreamNameColumn;
extern const EventsViewColumn GroupNameColumn;
extern const EventsViewColumn AnalysisTypeColumn;

// Lane kind -> its five columns. Exactly the kinds the profiler-database events view has a
// statement for: 0 to 5, 25, 26 and 32 (28 and 30 have none).
extern const std::map<int32_t, EventsViewColumnList> EventsViewColumnsByType;
// Process-name prefix (byte-wise, case-sensitive) -> lane kind. No key is a prefix of another.
extern const std::map<std::string, int32_t, std::less<>> ProcessTypeByNamePrefix;
// Overlap type code as text -> display name.
extern const std::map<std::string, std::string, std::less<>> OverlapTypeNames;

// Names the events-view code also uses for the same tables.
inline const auto& EventsViewColumns = EventsViewColumnsByType;
inline const auto& TextProcessKinds = ProcessTypeByNamePrefix;

// The lane kind whose prefix begins `processName`; 28 (unknown) when none does.
int32_t GetTextProcessKind(std::string_view processName);

// Host kinds (4, 5, 25, 26, 32) list host details (tid, pid); every other kind device
// details (threadName, rankId).
bool IsHostEventsKind(int32_t kind);

}  // namespace Vorn::Module::Timeline::TraceSql

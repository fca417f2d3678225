#pragma once
// Statements of the slice-name search over a profiler database. Every name column holds an
// id of STRING_IDS, so each text first selects the matching ids once (the table `ids`) and
// then joins the slice tables to them by integer id:
//
//   with ids as (select id from STRING_IDS where instr(casefold(value), casefold(?)) > 0)
//   , tasks as (...) ... select count(1) as count from ( select ... union ALL select name
//   from CCU where deviceId = ? ... ) allNames join ids on ids.id = allNames.name;
//
// The search text is always a bound value, matched literally (NameMatchSql). The
// whole-database texts read COMMUNICATION_OP without a device condition when the rank's
// database holds a single device, else one row per operator of the requested device; the
// caller binds the device id for it only in the second case. The builders only write text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/timeline/sql/SearchTrackFilter.h"
#include "protocol/TimelineRequests.h"

namespace Vorn::Module::FullDb::SliceSearchSql {

// The flags stand in the opposite order to the request records: copy them by name.
struct SliceSearchSqlOptions {
    bool isMatchExact = false;  // the whole name matches, else a name containing the text
    bool isMatchCase = false;   // compare case-sensitively, else lower-cased texts
    std::string order;          // "descend" sorts in decreasing order, anything else increasing
    std::string orderBy;        // a result column of the page; "timestamp" stands for startTime
    std::string rankId;         // asked whether the database holds a single device
    std::string nameFilter;     // a second, case-insensitive contained-text filter; empty for none
};

// The condition on STRING_IDS.value by the two flags, with the search text as its one
// placeholder: NameMatchSql::Condition over "value".
std::string MatchCondition(bool isMatchExact, bool isMatchCase);

// The condition that some device task may bear a name of `ids`: its compute name, else its schedule
// name, else its type, or the type of its communication task. Without one the whole-database
// texts read no task (the `tasks` rows are empty): a text that only names host calls would
// otherwise read and join every task of the device to find none.
std::string TaskNamesCanMatch();
// The same of communication tasks alone: without one the count, list and pages read no
// communication task, whose join to the device's tasks (an index built over every task) is
// most of a device text's list otherwise.
std::string CommunicationTypesCanMatch();

// The sort columns BuildPage accepts: its result columns, and "timestamp".
bool IsPageOrderColumn(const std::string& orderBy);

// How many slices of the whole database match: one row, column `count`. Placeholders: the
// search text; the name filter (only with one); the device id of the device tasks; of
// COMMUNICATION_OP (only with several devices); of CCU.
std::string BuildCount(const SliceSearchSqlOptions& options);

// One sorted page of the matching slices of the whole database. Columns deviceId, name, pid,
// metaType, tid, startTime, duration, depth, id, then id and value of the matching
// STRING_IDS row. Placeholders: the search text; the name filter (only with one); the time
// offset; the device id of the device tasks; of CCU; of COMMUNICATION_OP (only with several
// devices); the page size; the row offset. The empty text for a sort column that
// IsPageOrderColumn refuses (the column is written into the text, quoted).
std::string BuildPage(const SliceSearchSqlOptions& options);

// The n-th matching slice of the whole database by increasing start: columns name, pid,
// metaType, tid, startTime, duration, depth, id. Placeholders: the search text; the time
// offset; the device id of the device tasks; of CCU; of COMMUNICATION_OP (only with several
// devices); the zero-based index. `dbPath` is asked whether it holds a single device.
// With `startsBefore`, only the matches whose start time is below it or NULL, written into the
// text: the whole text's first matches, in its order (its sort keeps tied rows as it meets them,
// and the bound only skips rows, most of them before they are joined to their names).
std::string BuildByIndex(bool isMatchExact, bool isMatchCase, const std::string& dbPath,
                         std::optional<int64_t> startsBefore = std::nullopt);

// How many matching slices lie wholly inside the window of each listed track: one row with
// column `count` per track that has a piece. Placeholders: the search text; the name filter
// (only with one); then each piece's, in track order. Without any piece the text is only
// the opening tables, which is no statement.
std::string BuildTracksCount(const Protocol::SearchCountParams& params,
                             const std::vector<Timeline::SearchTrackFilter>& tracks);

// The count piece of one track by its kind; empty for a kind without one (also for a
// metaType that names no kind). Placeholders, as TraceSql::BindSearchLane binds them:
//   Zorbel Hardware  device id, stream, window start, window end
//   TRELL group lane (thread key ends in "group")  group name, window start, window end
//   TRELL plane lane  device id, group name, plane id, window start, window end
//   CCU  thread key (the CCU device), start, end    VRAX_API, DPU  process key, thread key, start, end
//   PYTORCH_API, OSRT_API, KVIX_EVENTS  process key, start, end
std::string BuildTrackCountPiece(const Protocol::SearchCountParams& params, const Timeline::SearchTrackFilter& track);

}  // namespace Vorn::Module::FullDb::SliceSearchSql

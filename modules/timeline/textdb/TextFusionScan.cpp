/*
 * Finds the kernels of one device whose operator types run as a fusion rule prescribes, using a
 * narrow read of all candidates and a full read of the matched ones. CollectTextFusionMatches
 * codes operator types as numbers, ReadSequence loads and sorts the kernels, FindFusionRuns
 * searches the numbers, and ReadMatches fetches the rows behind the hits. Both reads can be cut
 * into parts on separate connections, each part writing to its own containers, which are joined in
 * part order afterwards. Values that cannot be ordered here as SQLite would order them surface as
 * NotPlain, which tells the caller to run the statement instead.
 */
#include "modules/timeline/textdb/TextFusionScan.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

#include "common/StringUtil.h"
#include "database/PartedRead.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"
#include "modules/timeline/sql/SqlTextParts.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// The kernels the fusion statement numbers (same joins, device, cores and window), narrow.
constexpr std::string_view SEQUENCE_SQL =
    "SELECT kd.op_type AS op, s.track_id AS track, s.timestamp AS startKey, kd.ROWID AS kernelRow, s.id AS sliceRow "
    "FROM kernel_detail kd JOIN slice s ON kd.name = s.name AND kd.start_time = s.timestamp JOIN thread t ON "
    "s.track_id = t.track_id WHERE kd.deviceId = ? AND kd.accelerator_core NOT IN ('TRELL', 'COMMUNICATION') ";
// Keeps kernels that overlap the window, not just those inside it. The duration is scaled by 1000
// to fit the start: start 5000 with duration 3 ends at 8000, so bounds 7000 and 9000 keep it.
constexpr std::string_view SEQUENCE_WINDOW = " AND (kd.start_time + kd.duration * 1000) >= ? AND kd.start_time <= ? ";

// One matched kernel as the statement's row reads it; plain is 0 where a value the statement
// orders by is not of the type this road compares.
constexpr std::string_view DETAIL_SQL =
    "SELECT s.id AS id, kd.name AS name, kd.start_time - ? AS startTime, s.duration AS duration, t.pid AS pid, "
    "t.tid AS tid, s.depth AS depth, kd.start_time AS startKey, (typeof(kd.start_time) = 'integer' AND "
    "typeof(s.duration) = 'integer' AND typeof(t.pid) = 'text' AND typeof(t.tid) = 'text' AND typeof(kd.name) = "
    "'text') AS plain FROM kernel_detail kd JOIN slice s JOIN thread t ON s.track_id = t.track_id WHERE kd.ROWID = ? "
    "AND s.id = ? ";

constexpr int64_t NO_TYPE = -1;  // a NULL or non-text type: equal to no rule's step

// One kernel of the narrow read. Track and start give its place in the sequence, op is what the
// rules are compared with, and the two row ids lead ReadMatchRange back to the joined rows.
struct SequenceEntry {
    int64_t track = 0;
    int64_t start = 0;
    int64_t op = NO_TYPE;
    int64_t kernelRow = 0;
    int64_t sliceRow = 0;
};

// Failed is a database error and ends the request; NotPlain means the data was readable but cannot
// be ordered reliably here, so the statement has to answer.
enum class ReadOutcome { Read, Failed, NotPlain };

// Returns null after logging the failure, which callers turn into Failed.
std::unique_ptr<SqliteStatement> Prepare(Database& database, std::string_view sql)
{
    auto statement = database.CreatePreparedStatement(std::string(sql));
    if (!statement) {
        ServerLog::Error("Failed to prepare sql for query Fusionable Operator.", database.GetErrorMessage());
    }
    return statement;
}

// Operator types as small numbers, the rules' steps among them.
class TypeIds {
public:
    // Numbers are handed out from 0 in order of first appearance, without gaps. Merge relies on
    // that to use them as indexes, and it keeps them apart from NO_TYPE.
    int64_t Of(std::string_view text)
    {
        const auto found = ids.find(text);
        if (found != ids.end()) {
            return found->second;
        }
        const auto id = static_cast<int64_t>(ids.size());
        ids.emplace(std::string(text), id);
        return id;
    }

    // This table's number of each of `other`'s types, by `other`'s number.
    std::vector<int64_t> Merge(const TypeIds& other)
    {
        // This local vector hides the member map, while Of still works on the member. If `other`
        // has Add as 0 and Mul as 1, and this table knows just Mul, as 0, then Add becomes 1 here
        // and the result is {1, 0}.
        std::vector<int64_t> ids(other.ids.size());
        for (const auto& [text, id] : other.ids) {
            ids[static_cast<size_t>(id)] = Of(text);
        }
        return ids;
    }

    // Has to use the same table as the kernels, since numbers from different tables cannot be
    // compared. A type that no kernel has still gets a number, which then matches nothing.
    std::vector<FusionRuleIds> Rules(const std::vector<SqlFusionRule>& rules)
    {
        std::vector<FusionRuleIds> coded;
        for (const SqlFusionRule& rule : rules) {
            FusionRuleIds steps;
            for (const std::string& type : rule.originOps) {
                steps.push_back({Of(type)});
            }
            coded.push_back(std::move(steps));
        }
        return coded;
    }

private:
    // Together with std::equal_to<> this lets find take a string_view, so a string is built just
    // for a type not met before instead of for each row.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    std::unordered_map<std::string, int64_t, Hash, std::equal_to<>> ids;
};

// The device's kernels of `range` (every kernel without one), appended in scan order; NotPlain
// where a lane or start is not an integer. Operator types are the part's own numbers.
ReadOutcome ReadSequencePart(Database& database, const TextFusionRequest& request,
                             const std::optional<RowIdRange>& range, TypeIds& types,
                             std::vector<SequenceEntry>& entries)
{
    std::string sql(SEQUENCE_SQL);
    SqlText::AppendWindow(sql, request.params.startTime, request.params.endTime, SEQUENCE_WINDOW);
    if (range) {
        sql += " AND kd.ROWID BETWEEN ? AND ? ";
    }
    const auto statement = Prepare(database, sql);
    if (!statement) {
        return ReadOutcome::Failed;
    }
    // Parameters are bound by position, so the order here must follow the SQL text: device, window
    // bounds, then the row-id range appended last.
    TextQuery::OrderedBinder binder(*statement);
    binder.Text(request.deviceId).Window(request.minimum, request.params.startTime, request.params.endTime);
    if (range) {
        statement->BindInt64(statement->TakeNextParamIndex(), range->first);
        statement->BindInt64(statement->TakeNextParamIndex(), range->last);
    }
    const auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Failed to get result set for query Fuseable Operator.", statement->GetErrorMessage());
        return ReadOutcome::Failed;
    }
    while (rows->Next()) {
        // Track and start are compared as 64-bit integers later on, while SQLite sorts reals and
        // texts by other rules, so one such row is enough to give up this road.
        if (rows->GetTypeAt(1) != SQLITE_INTEGER || rows->GetTypeAt(2) != SQLITE_INTEGER) {
            return ReadOutcome::NotPlain;
        }
        SequenceEntry entry;
        // A kernel without a text type keeps its entry with NO_TYPE. Leaving it out would make its
        // neighbours adjacent and shift the row numbers of those behind it.
        if (rows->GetTypeAt(0) == SQLITE_TEXT) {
            entry.op = types.Of(rows->GetTextViewAt(0));
        }
        entry.track = rows->GetInt64At(1);
        entry.start = rows->GetInt64At(2);
        entry.kernelRow = rows->GetInt64At(3);
        entry.sliceRow = rows->GetInt64At(4);
        entries.push_back(entry);
    }
    // The loop also ends when a step fails; the result code tells a complete read from one cut
    // short.
    if (rows->GetResultCode() != SQLITE_DONE) {
        ServerLog::Error("Failed to get result set for query Fuseable Operator.", statement->GetErrorMessage());
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Read;
}

constexpr RowIdPartBudget KERNEL_PART_BUDGET{4, 32768};

// The device's kernels in the statement's numbering order, read in the kernel table's row-id
// parts side by side on readers of their own where they open; NotPlain where a lane or start is
// not an integer, or two kernels of one lane share a start.
ReadOutcome ReadSequence(Database& database, const TextFusionRequest& request, TypeIds& types,
                         std::vector<SequenceEntry>& entries)
{
    const std::string path = database.GetDbPath();
    const std::shared_ptr<Database> reader =
        path.empty() ? nullptr : std::shared_ptr<Database>(Database::OpenPrivateReader(path));
    const std::vector<RowIdRange> parts =
        reader ? SplitTableRowIds(*reader, "kernel_detail", KERNEL_PART_BUDGET) : std::vector<RowIdRange>();
    ReadOutcome outcome = ReadOutcome::Failed;
    // With no reader or too little to split, one pass without a row-id range reads everything
    // straight into the caller's table and entries.
    if (parts.size() < 2) {
        outcome = ReadSequencePart(reader ? *reader : database, request, std::nullopt, types, entries);
    } else {
        // Parts run at the same time, so each numbers types in a table of its own. The same type
        // may therefore have different numbers in two parts until they are merged below.
        std::vector<TypeIds> partTypes(parts.size());
        std::vector<std::vector<SequenceEntry>> partEntries(parts.size());
        std::vector<ReadOutcome> outcomes(parts.size(), ReadOutcome::Failed);
        const PartConnections connect = [path]() {
            return std::shared_ptr<Database>(Database::OpenPrivateReader(path));
        };
        const bool read = ReadRowIdParts(RowIdPlan{reader, parts}, connect, [&](Database& own, size_t part) {
            outcomes[part] = ReadSequencePart(own, request, parts[part], partTypes[part], partEntries[part]);
            return outcomes[part] == ReadOutcome::Read;
        });
        // NotPlain is looked for first because such a part also returns false from its callback;
        // going by `read` alone would report Failed and keep the statement from running.
        const bool notPlain = std::find(outcomes.begin(), outcomes.end(), ReadOutcome::NotPlain) != outcomes.end();
        outcome = notPlain ? ReadOutcome::NotPlain : (read ? ReadOutcome::Read : ReadOutcome::Failed);
        for (size_t part = 0; outcome == ReadOutcome::Read && part < parts.size(); ++part) {
            // Translates the part's numbers into those of the shared table, which already holds
            // the rules' types. NO_TYPE is no index and has to pass through unchanged.
            const std::vector<int64_t> ids = types.Merge(partTypes[part]);
            for (SequenceEntry entry : partEntries[part]) {
                entry.op = entry.op == NO_TYPE ? NO_TYPE : ids[static_cast<size_t>(entry.op)];
                entries.push_back(entry);
            }
        }
    }
    if (outcome != ReadOutcome::Read) {
        return outcome;
    }
    const auto before = [](const SequenceEntry& a, const SequenceEntry& b) {
        return a.track != b.track ? a.track < b.track : a.start < b.start;
    };
    std::sort(entries.begin(), entries.end(), before);
    // The sort leaves the order of equal entries open, so a tie makes the sequence ambiguous.
    // Track 1 at 50 and 80 with track 2 at 50 is fine; a second entry for track 1 at 80 gives
    // NotPlain. One kernel that joins two slices of the same name, start and track is such a tie
    // too.
    const auto tied = std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.track == b.track && a.start == b.start;
    });
    return tied == entries.end() ? ReadOutcome::Read : ReadOutcome::NotPlain;
}

// Places of `texts` in byte order, equal texts sharing one.
std::unordered_map<std::string, int64_t> TextPlaces(std::vector<std::string> texts)
{
    // Compared as text, not as numbers: "20", "3", "20" gives "20" place 0 and "3" place 1.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::unordered_map<std::string, int64_t> places;
    for (size_t i = 0; i < texts.size(); ++i) {
        places.emplace(texts[i], static_cast<int64_t>(i));
    }
    return places;
}

// The matches of hits [first, last) read in full on `database`, appended in hit order.
ReadOutcome ReadMatchRange(Database& database, const TextFusionRequest& request,
                           const std::vector<SequenceEntry>& entries, const std::vector<FusionHit>& hits,
                           const std::vector<SqlFusionRule>& rules, size_t first, size_t last,
                           std::vector<FusionMatch>& matches)
{
    const auto statement = Prepare(database, DETAIL_SQL);
    if (!statement) {
        return ReadOutcome::Failed;
    }
    constexpr auto largest = static_cast<uint64_t>(INT64_MAX);
    // The parameter is signed, so a larger minimum is capped at INT64_MAX instead of turning
    // negative.
    const auto minimum = static_cast<int64_t>(std::min(request.minimum, largest));
    // Bound once for all hits; the loop sets parameters 2 and 3 anew and relies on Reset leaving
    // this one in place.
    statement->BindInt64(1, minimum);
    for (size_t index = first; index < last; ++index) {
        const FusionHit& hit = hits[index];
        statement->Reset();
        statement->BindInt64(2, entries[hit.position].kernelRow);
        statement->BindInt64(3, entries[hit.position].sliceRow);
        const auto rows = statement->ExecuteQuery();
        if (!rows) {
            ServerLog::Error("Failed to get result set for query Fuseable Operator.", statement->GetErrorMessage());
            return ReadOutcome::Failed;
        }
        if (!rows->Next() || rows->GetInt64At(8) == 0) {
            return ReadOutcome::NotPlain;  // changed under us, or a value of another type
        }
        FusionMatch match;
        match.start = rows->GetInt64At(7);
        match.duration = rows->GetInt64At(3);
        int64_t difference = 0;
        // The difference itself is not used, just whether it fits: start -5 with minimum
        // 9223372036854775807 would fall below the 64-bit range. The displayed start time comes
        // from the statement's own subtraction.
        if (__builtin_sub_overflow(match.start, minimum, &difference) ||
            rows->GetUint64At(6) > static_cast<uint64_t>(INT32_MAX)) {
            return ReadOutcome::NotPlain;  // SQLite would go over to a real; the answer clamps depths
        }
        // Positions count from 0 and row numbers from 1, over the whole sorted sequence and not
        // per track.
        match.rowNum = hit.position + 1;
        FusionMatchRow& row = match.row;
        row.id = rows->GetString(0);
        row.name = rows->GetString(1);
        row.startTime = rows->GetUint64At(2);
        row.duration = rows->GetUint64At(3);
        row.pid = rows->GetString(4);
        row.tid = rows->GetString(5);
        row.depth = rows->GetUint64At(6);
        row.originOpList = StringUtil::Join(rules[hit.rule].originOps, ", ");
        row.fusedOp = rules[hit.rule].fusedOp;
        matches.push_back(std::move(match));
    }
    return ReadOutcome::Read;
}

constexpr size_t DETAIL_PARTS = 4;
constexpr size_t MIN_PART_HITS = 2048;

// Every hit's match in hit order: the hits cut into a few consecutive parts read side by side
// on readers of their own where they open.
ReadOutcome ReadMatches(Database& database, const TextFusionRequest& request,
                        const std::vector<SequenceEntry>& entries, const std::vector<FusionHit>& hits,
                        const std::vector<SqlFusionRule>& rules, std::vector<FusionMatch>& matches)
{
    const std::string path = database.GetDbPath();
    // One part per 2048 hits, between 1 and 4: 1000 hits give 1 part, 5000 give 2 and 20000 give
    // 4.
    const size_t parts = path.empty() ? 1 : std::clamp<size_t>(hits.size() / MIN_PART_HITS, 1, DETAIL_PARTS);
    std::vector<std::vector<FusionMatch>> partMatches(parts);
    std::vector<ReadOutcome> outcomes(parts, ReadOutcome::Failed);
    // Rounded up so that no hit is left over. 4097 hits in 2 parts give a step of 2049, hence [0,
    // 2049) and [2049, 4097); a step of 2048 would lose the last one.
    const size_t step = (hits.size() + parts - 1) / std::max<size_t>(parts, 1);
    const bool read = ReadPartsSideBySide(parts, [&](size_t part) {
        const size_t first = std::min(hits.size(), part * step);
        const size_t last = std::min(hits.size(), first + step);
        const std::unique_ptr<Database> reader = parts == 1 ? nullptr : Database::OpenPrivateReader(path);
        if (parts > 1 && !reader) {
            return false;
        }
        outcomes[part] = ReadMatchRange(reader ? *reader : database, request, entries, hits, rules, first, last,
                                        partMatches[part]);
        return outcomes[part] == ReadOutcome::Read;
    });
    if (std::find(outcomes.begin(), outcomes.end(), ReadOutcome::NotPlain) != outcomes.end()) {
        return ReadOutcome::NotPlain;
    }
    if (!read) {
        return ReadOutcome::Failed;
    }
    std::vector<std::string> processes;
    std::vector<std::string> threads;
    for (auto& part : partMatches) {
        for (FusionMatch& match : part) {
            // The texts of all parts are gathered before any place is given, because a place means
            // something only among all of them. They are copied before the match is moved away.
            processes.push_back(match.row.pid);
            threads.push_back(match.row.tid);
            matches.push_back(std::move(match));
        }
    }
    const auto processPlaces = TextPlaces(std::move(processes));
    const auto threadPlaces = TextPlaces(std::move(threads));
    // Looks up each match in the vector, so `matches` has to be empty on entry: at() throws for a
    // process or thread that was not gathered above.
    for (FusionMatch& match : matches) {
        match.process = processPlaces.at(match.row.pid);
        match.stream = threadPlaces.at(match.row.tid);
    }
    return ReadOutcome::Read;
}

FusionScanOutcome OutcomeOf(ReadOutcome read)
{
    switch (read) {
        case ReadOutcome::Read:
            return FusionScanOutcome::Answered;
        case ReadOutcome::Failed:
            return FusionScanOutcome::Failed;
        case ReadOutcome::NotPlain:
            break;
    }
    return FusionScanOutcome::RunStatement;
}

}  // namespace

// On Answered, `matches` holds one entry per hit in hit order. On any other outcome of the detail
// read it is cleared, so the caller can fill it from the statement.
FusionScanOutcome CollectTextFusionMatches(Database& database, const TextFusionRequest& request,
                                           const std::vector<SqlFusionRule>& rules, std::vector<FusionMatch>& matches)
{
    TypeIds types;
    const std::vector<FusionRuleIds> ruleIds = types.Rules(rules);
    std::vector<SequenceEntry> entries;
    const ReadOutcome sequence = ReadSequence(database, request, types, entries);
    if (sequence != ReadOutcome::Read) {
        return OutcomeOf(sequence);
    }
    std::vector<int64_t> opTypes;
    opTypes.reserve(entries.size());
    // Keeps one number per entry at the same index, which is what lets a hit's position address
    // `entries` when the details are read.
    for (const SequenceEntry& entry : entries) {
        opTypes.push_back(entry.op);
    }
    const std::vector<FusionHit> hits = FindFusionRuns(opTypes, ruleIds);
    const ReadOutcome read = ReadMatches(database, request, entries, hits, rules, matches);
    if (read != ReadOutcome::Read) {
        matches.clear();
    }
    return OutcomeOf(read);
}

}  // namespace Vorn::Module::Timeline

#include "modules/communication/TextClusterJoins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "common/WorkerThreads.h"
#include "database/Database.h"
#include "database/PartedRead.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

using Vorn::Server::ServerLog;

namespace {

constexpr double LARGEST_EXACT_INTEGER = 9007199254740992.0;  // 2^53: above it a double loses integers
constexpr uint32_t NO_ROW = UINT32_MAX;
constexpr int KEY_FIELDS = 4;  // iteration, rank, operator, group: result columns 1 to 4
constexpr size_t RANK_ORDER_THREADS = 6;

// ---- Reading slices ----

// One slice of a table's row ids read on a connection of its own; `read` takes each row and
// answers false for a value the join does not model, which ends the whole join.
struct SliceScan {
    std::string sql;  // binds the first and the last row id of the slice
    RowIdRange ids;
    std::function<bool(sqlite3_stmt*)> read;
};

// The count of commits other connections made to the file, as this connection has seen them.
std::optional<int64_t> DataVersion(Database& reader)
{
    const std::unique_ptr<SqliteStatement> statement = reader.CreateStatement();
    if (!statement || !statement->Prepare("PRAGMA data_version")) {
        return std::nullopt;
    }
    const std::unique_ptr<SqliteResultSet> result = statement->ExecuteQuery();
    if (!result || !result->Next()) {
        return std::nullopt;
    }
    return result->GetInt64At(0);
}

// The row ids of the tables (nullopt for an empty one), read on `reader` before the slices;
// nullopt when one cannot be read.
std::optional<std::vector<std::optional<RowIdRange>>> BoundsOf(Database& reader,
                                                               const std::vector<std::string>& tables)
{
    std::vector<std::optional<RowIdRange>> bounds;
    for (const std::string& table : tables) {
        const TableRowIds ids = ReadTableRowIds(reader, table);
        if (!ids.readable) {
            return std::nullopt;
        }
        bounds.push_back(ids.bounds);
    }
    return bounds;
}

// Whether every statement prepares on `reader`: a table without a column the scans read fails
// the join even when it is empty and has no slice to read.
bool ScansPrepare(Database& reader, const std::vector<const std::string*>& sqls)
{
    return std::all_of(sqls.begin(), sqls.end(), [&reader](const std::string* sql) {
        const std::unique_ptr<SqliteStatement> statement = reader.CreateStatement();
        return statement && statement->Prepare(*sql);
    });
}

// Reads every slice at once, each on its own read-only connection. False when a connection or a
// statement failed, a row was refused, or another connection committed to the file while the
// slices were read (they would not show one state of it).
bool RunScans(const std::string& path, std::vector<SliceScan>& scans)
{
    const PartConnections connect = PrivateReaders(path);
    // Kept open until every slice is read, so each tells whether the file changed meanwhile.
    std::vector<std::shared_ptr<Database>> readers(scans.size());
    std::vector<int64_t> versions(scans.size(), -1);
    const auto scan = [&](size_t index) {
        readers[index] = connect();
        if (!readers[index]) {
            return false;
        }
        const std::optional<int64_t> version = DataVersion(*readers[index]);
        const std::unique_ptr<SqliteStatement> statement = readers[index]->CreateStatement();
        if (!version || !statement || !statement->Prepare(scans[index].sql)) {
            return false;
        }
        versions[index] = *version;
        statement->BindInt64(statement->TakeNextParamIndex(), scans[index].ids.first);
        statement->BindInt64(statement->TakeNextParamIndex(), scans[index].ids.last);
        sqlite3_stmt* row = statement->GetRawStatement();
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(row)) == SQLITE_ROW) {
            if (!scans[index].read(row)) {
                return false;
            }
        }
        return code == SQLITE_DONE;
    };
    // The slice counts are the budget of this read: every slice has its connection at once.
    if (!ReadPartsSideBySide(scans.size(), scan, scans.size())) {
        return false;
    }
    for (size_t index = 0; index < scans.size(); ++index) {
        if (DataVersion(*readers[index]) != versions[index]) {
            return false;
        }
    }
    return true;
}

// The rows of one slice and the texts they refer to, kept one after another.
template <typename Row>
struct Slice {
    std::string text;
    std::vector<Row> rows;
};

// Adds the scans of `table`'s slices, read by `sql`, `count` of them at most; each slice's rows
// go to its own Slice through `read`. Nothing to read for an empty table.
template <typename Row>
void AddSlices(std::vector<SliceScan>& scans, std::vector<Slice<Row>>& slices, const std::optional<RowIdRange>& bounds,
               const std::string& sql, size_t count, bool (*read)(sqlite3_stmt*, Slice<Row>&))
{
    if (!bounds) {
        return;
    }
    const std::vector<RowIdRange> parts = SplitRowIds(*bounds, RowIdPartBudget{count, 1});
    slices.resize(parts.size());
    for (size_t index = 0; index < parts.size(); ++index) {
        scans.push_back(
            {sql, parts[index], [&slices, read, index](sqlite3_stmt* row) { return read(row, slices[index]); }});
    }
}

// ---- Join keys ----

// A row's join key in its slice's text: the four columns one after another, each behind its
// length, so two keys are equal exactly when their columns are.
struct KeyRef {
    uint64_t hash = 0;
    size_t offset = 0;
    size_t length = 0;

    std::string_view In(const std::string& text) const { return std::string_view(text).substr(offset, length); }
};

enum class KeyRead {
    MATCHES,   // every column a text
    NO_MATCH,  // a NULL column: the row matches nothing
    REFUSED,   // a column that is no text
};

KeyRead ReadJoinKey(sqlite3_stmt* row, std::string& text, KeyRef& key)
{
    key.offset = text.size();
    for (int column = 1; column <= KEY_FIELDS; ++column) {
        const int type = sqlite3_column_type(row, column);
        if (type != SQLITE_TEXT) {
            text.resize(key.offset);
            return type == SQLITE_NULL ? KeyRead::NO_MATCH : KeyRead::REFUSED;
        }
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
        const auto length = static_cast<uint32_t>(sqlite3_column_bytes(row, column));
        text.append(reinterpret_cast<const char*>(&length), sizeof(length));
        text.append(bytes, length);
    }
    key.length = text.size() - key.offset;
    key.hash = std::hash<std::string_view>{}(key.In(text));
    return KeyRead::MATCHES;
}

// Field `field` (0: iteration, 1: rank, 2: operator, 3: group) of a key.
std::string_view KeyField(std::string_view key, int field)
{
    for (int skipped = 0;; ++skipped) {
        uint32_t length = 0;
        std::memcpy(&length, key.data(), sizeof(length));
        key.remove_prefix(sizeof(length));
        if (skipped == field) {
            return key.substr(0, length);
        }
        key.remove_prefix(length);
    }
}

// The rows of one side of a join by key: chained buckets over every slice's rows.
template <typename Row>
class KeyTable {
public:
    explicit KeyTable(const std::vector<Slice<Row>>& slices)
    {
        size_t count = 0;
        for (const auto& slice : slices) {
            count += slice.rows.size();
        }
        size_t buckets = 1;
        while (buckets < 2 * count) {
            buckets *= 2;
        }
        mask = buckets - 1;
        heads.assign(buckets, NO_ROW);
        entries.reserve(count);
        for (const auto& slice : slices) {
            for (const Row& row : slice.rows) {
                const size_t bucket = row.key.hash & mask;
                entries.push_back({&row, row.key.In(slice.text), heads[bucket]});
                heads[bucket] = static_cast<uint32_t>(entries.size() - 1);
            }
        }
    }

    // Calls `match` with every row whose key is `key`.
    template <typename Match>
    void ForEach(const KeyRef& key, std::string_view keyText, Match&& match) const
    {
        for (uint32_t at = heads[key.hash & mask]; at != NO_ROW; at = entries[at].next) {
            const Entry& entry = entries[at];
            if (entry.row->key.hash == key.hash && entry.key == keyText) {
                match(*entry.row);
            }
        }
    }

private:
    struct Entry {
        const Row* row;
        std::string_view key;
        uint32_t next;
    };

    size_t mask = 0;
    std::vector<uint32_t> heads;
    std::vector<Entry> entries;
};

// ---- Rows of both joins ----

// MIN or MAX of numbers as the engine takes them: NULLs left out, NULL (read as 0) without any.
struct Extreme {
    bool any = false;
    double value = 0;

    void Take(const Extreme& other, bool smallest)
    {
        if (other.any && (!any || (smallest ? other.value < value : other.value > value))) {
            any = true;
            value = other.value;
        }
    }
};

// Column `column` as an Extreme; false for a value that is no number or an integer a double
// does not hold exactly.
bool ReadNumber(sqlite3_stmt* row, int column, Extreme& number)
{
    switch (sqlite3_column_type(row, column)) {
        case SQLITE_NULL:
            number = {};
            return true;
        case SQLITE_FLOAT:
            number = {true, sqlite3_column_double(row, column)};
            return true;
        case SQLITE_INTEGER: {
            const auto value = static_cast<double>(sqlite3_column_int64(row, column));
            number = {true, value};
            return std::fabs(value) <= LARGEST_EXACT_INTEGER;
        }
        default:
            return false;
    }
}

struct TimeRow {
    KeyRef key;
    int64_t id = 0;
    bool startIsNull = false;
    double start = 0;     // ms, rounded by the engine
    double duration = 0;  // us, rounded by the engine
    Extreme elapse;       // ms, as stored
};

// An SDMA row (with its bandwidth) or an RDMA row of an operator outside "Total Op Info" (with
// its transit time).
struct BandwidthRow {
    KeyRef key;
    int64_t id = 0;
    bool sdma = false;
    double bandwidth = 0;
    Extreme transit;
};

struct GroupRow {
    std::string hash;
    bool rankSetIsNull = false;
    std::string rankSet;
};

bool ReadTime(sqlite3_stmt* row, Slice<TimeRow>& slice)
{
    TimeRow time;
    const KeyRead key = ReadJoinKey(row, slice.text, time.key);
    if (key != KeyRead::MATCHES) {
        return key == KeyRead::NO_MATCH;
    }
    const int startType = sqlite3_column_type(row, 5);
    if ((startType != SQLITE_NULL && startType != SQLITE_FLOAT) || !ReadNumber(row, 7, time.elapse)) {
        return false;
    }
    time.id = sqlite3_column_int64(row, 0);
    time.startIsNull = startType == SQLITE_NULL;
    time.start = sqlite3_column_double(row, 5);
    time.duration = sqlite3_column_double(row, 6);
    slice.rows.push_back(time);
    return true;
}

bool ReadBandwidth(sqlite3_stmt* row, Slice<BandwidthRow>& slice)
{
    BandwidthRow bandwidth;
    const KeyRead key = ReadJoinKey(row, slice.text, bandwidth.key);
    if (key != KeyRead::MATCHES) {
        return key == KeyRead::NO_MATCH;
    }
    bandwidth.id = sqlite3_column_int64(row, 0);
    bandwidth.sdma = sqlite3_column_int64(row, 5) != 0;
    if (bandwidth.sdma) {
        bandwidth.bandwidth = sqlite3_column_double(row, 6);
    } else if (!ReadNumber(row, 7, bandwidth.transit)) {
        return false;
    }
    slice.rows.push_back(bandwidth);
    return true;
}

bool ReadGroup(sqlite3_stmt* row, Slice<GroupRow>& slice)
{
    const int hashType = sqlite3_column_type(row, 1);
    const int rankSetType = sqlite3_column_type(row, 2);
    if ((hashType != SQLITE_NULL && hashType != SQLITE_TEXT) ||
        (rankSetType != SQLITE_NULL && rankSetType != SQLITE_TEXT)) {
        return false;
    }
    if (hashType == SQLITE_TEXT) {
        slice.rows.push_back(
            {Database::GetColumnText(row, 1), rankSetType == SQLITE_NULL, Database::GetColumnText(row, 2)});
    }
    return true;
}

// ---- SDMA operators ----

// One result row with what orders it within its rank: NULL starts first, then start, time row,
// bandwidth row.
struct SdmaJoined {
    std::string_view opName;
    bool startIsNull = false;
    double start = 0;
    int64_t timeId = 0;
    int64_t bandwidthId = 0;
    double duration = 0;
    double bandwidth = 0;
};

bool SdmaBefore(const SdmaJoined& left, const SdmaJoined& right)
{
    return std::forward_as_tuple(!left.startIsNull, left.start, left.timeId, left.bandwidthId) <
           std::forward_as_tuple(!right.startIsNull, right.start, right.timeId, right.bandwidthId);
}

// The joined rows of one slice of bandwidth rows, by rank.
using SdmaByRank = std::unordered_map<std::string_view, std::vector<SdmaJoined>>;

// One rank's rows of every slice, in the statement's order.
std::vector<BandwidthContentionInfo> OrderRank(const std::vector<const std::vector<SdmaJoined>*>& parts)
{
    std::vector<SdmaJoined> joined;
    for (const auto* part : parts) {
        joined.insert(joined.end(), part->begin(), part->end());
    }
    std::sort(joined.begin(), joined.end(), SdmaBefore);
    std::vector<BandwidthContentionInfo> rows;
    rows.reserve(joined.size());
    for (const SdmaJoined& row : joined) {
        rows.push_back({std::string(row.opName), row.start, row.duration, row.bandwidth});
    }
    return rows;
}

// Every rank's rows, ranks in text order (the statement's), each rank ordered on one of a few
// threads.
std::map<std::string, std::vector<BandwidthContentionInfo>> OrderRanks(const std::vector<SdmaByRank>& slices)
{
    std::map<std::string_view, std::vector<const std::vector<SdmaJoined>*>> partsByRank;
    for (const SdmaByRank& slice : slices) {
        for (const auto& [rank, rows] : slice) {
            partsByRank[rank].push_back(&rows);
        }
    }
    std::vector<std::pair<std::string_view, const std::vector<const std::vector<SdmaJoined>*>*>> work;
    for (const auto& [rank, parts] : partsByRank) {
        work.emplace_back(rank, &parts);
    }
    std::vector<std::vector<BandwidthContentionInfo>> ordered(work.size());
    ForEachIndex(work.size(), WorkerThreadCount(RANK_ORDER_THREADS),
                 [&](size_t item) { ordered[item] = OrderRank(*work[item].second); });
    std::map<std::string, std::vector<BandwidthContentionInfo>> rowsByRank;
    for (size_t item = 0; item < work.size(); ++item) {
        rowsByRank.emplace_hint(rowsByRank.end(), std::string(work[item].first), std::move(ordered[item]));
    }
    return rowsByRank;
}

// ---- Retransmission ----

// The shortest elapse and the longest transit of one operator, keyed by its iteration, group and
// name.
using Extremes = std::pair<Extreme, Extreme>;
using ExtremesByOperator = std::unordered_map<std::string, Extremes>;

void TakeExtremes(Extremes& into, const Extremes& from)
{
    into.first.Take(from.first, true);
    into.second.Take(from.second, false);
}

// MIN and MAX take each value once however often the join repeats it: an RDMA row adds its
// transit and the elapse of its key's time rows to its operator.
void GatherRetransmission(std::string_view key, const Extremes& found, ExtremesByOperator& byOperator,
                          std::string& operatorKey)
{
    operatorKey.clear();
    for (const int field : {0, 3, 2}) {
        const std::string_view text = KeyField(key, field);
        const auto length = static_cast<uint32_t>(text.size());
        operatorKey.append(reinterpret_cast<const char*>(&length), sizeof(length));
        operatorKey.append(text);
    }
    const auto entry = byOperator.find(operatorKey);
    if (entry == byOperator.end()) {
        byOperator.emplace(operatorKey, found);
    } else {
        TakeExtremes(entry->second, found);
    }
}

// Per group rank set, in the engine's group order: iteration, rank set (NULL first), operator.
std::vector<RetransmissionInfo> GroupRetransmission(const std::vector<ExtremesByOperator>& slices,
                                                    const std::vector<Slice<GroupRow>>& groupSlices)
{
    std::multimap<std::string_view, const GroupRow*> groupsByHash;
    for (const auto& slice : groupSlices) {
        for (const GroupRow& group : slice.rows) {
            groupsByHash.emplace(group.hash, &group);
        }
    }
    using Group = std::tuple<std::string_view, bool, std::string_view, std::string_view>;
    std::vector<std::pair<Group, Extremes>> byGroup;
    for (const ExtremesByOperator& byOperator : slices) {
        for (const auto& [key, extremes] : byOperator) {
            const std::string_view iteration = KeyField(key, 0);
            const std::string_view opName = KeyField(key, 2);
            const auto [first, last] = groupsByHash.equal_range(KeyField(key, 1));
            for (auto group = first; group != last; ++group) {
                const GroupRow& row = *group->second;
                byGroup.emplace_back(Group{iteration, !row.rankSetIsNull, row.rankSet, opName}, extremes);
            }
        }
    }
    std::sort(byGroup.begin(), byGroup.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<RetransmissionInfo> rows;
    for (size_t at = 0; at < byGroup.size();) {
        const Group& group = byGroup[at].first;
        Extremes extremes = byGroup[at].second;
        for (++at; at < byGroup.size() && byGroup[at].first == group; ++at) {
            TakeExtremes(extremes, byGroup[at].second);
        }
        rows.push_back({std::string(std::get<0>(group)), std::string(std::get<2>(group)),
                        std::string(std::get<3>(group)), extremes.first.value, extremes.second.value});
    }
    return rows;
}

// ---- Matching ----

// What one slice of bandwidth rows gave: its SDMA rows joined by rank, its RDMA rows gathered per
// operator.
struct SliceMatches {
    SdmaByRank sdma;
    ExtremesByOperator retransmission;
};

SliceMatches MatchSlice(const Slice<BandwidthRow>& slice, const KeyTable<TimeRow>& times)
{
    SliceMatches matches;
    std::string operatorKey;
    for (const BandwidthRow& bandwidth : slice.rows) {
        const std::string_view key = bandwidth.key.In(slice.text);
        if (bandwidth.sdma) {
            std::vector<SdmaJoined>* rows = nullptr;
            times.ForEach(bandwidth.key, key, [&](const TimeRow& time) {
                if (rows == nullptr) {
                    rows = &matches.sdma[KeyField(key, 1)];
                }
                rows->push_back({KeyField(key, 2), time.startIsNull, time.start, time.id, bandwidth.id, time.duration,
                                 bandwidth.bandwidth});
            });
            continue;
        }
        Extremes found{{}, bandwidth.transit};
        bool matched = false;
        times.ForEach(bandwidth.key, key, [&](const TimeRow& time) {
            matched = true;
            found.first.Take(time.elapse, true);
        });
        if (matched) {
            GatherRetransmission(key, found, matches.retransmission, operatorKey);
        }
    }
    return matches;
}

}  // namespace

std::optional<ClusterAdvisorRows> JoinAdvisorRows(const std::string& databasePath, const JoinSlices& slices)
{
    static const std::string TIME_SCAN =
        "SELECT id, iteration_id, rank_id, op_name, op_suffix, ROUND(start_time / 1000.0, 3), ROUND(elapse_time * "
        "1000.0, 3), elapse_time FROM communication_time_info WHERE ROWID BETWEEN ? AND ?";
    static const std::string BANDWIDTH_SCAN =
        "SELECT id, iteration_id, rank_id, op_name, op_suffix, transport_type = 'SDMA' AND transit_size > 0, "
        "bandwidth_size, transit_time FROM communication_bandwidth_info WHERE ((transport_type = 'SDMA' AND "
        "transit_size > 0) OR (transport_type = 'RDMA' AND op_name != 'Total Op Info')) AND ROWID BETWEEN ? AND ?";
    static const std::string GROUP_SCAN = "SELECT id, group_id_hash, rank_set FROM group_id WHERE ROWID BETWEEN ? AND ?";
    std::optional<std::vector<std::optional<RowIdRange>>> bounds;
    {
        const std::shared_ptr<Database> reader = PrivateReaders(databasePath)();
        if (!reader || !ScansPrepare(*reader, {&TIME_SCAN, &BANDWIDTH_SCAN, &GROUP_SCAN})) {
            return std::nullopt;
        }
        bounds = BoundsOf(*reader, {"communication_time_info", "communication_bandwidth_info", "group_id"});
    }
    if (!bounds) {
        return std::nullopt;
    }
    std::vector<Slice<TimeRow>> timeSlices;
    std::vector<Slice<BandwidthRow>> bandwidthSlices;
    std::vector<Slice<GroupRow>> groupSlices;
    std::vector<SliceScan> scans;
    AddSlices(scans, timeSlices, (*bounds)[0], TIME_SCAN, slices.timeRows, ReadTime);
    AddSlices(scans, bandwidthSlices, (*bounds)[1], BANDWIDTH_SCAN, slices.bandwidthRows, ReadBandwidth);
    AddSlices(scans, groupSlices, (*bounds)[2], GROUP_SCAN, 1, ReadGroup);
    if (!RunScans(databasePath, scans)) {
        ServerLog::Info("[Communication] The advisor's rows of ", databasePath,
                        " read by their statements: the file changed while it was read or holds values the scans do "
                        "not model.");
        return std::nullopt;
    }
    const KeyTable<TimeRow> times(timeSlices);
    std::vector<SliceMatches> matches(bandwidthSlices.size());
    ForEachIndex(bandwidthSlices.size(), bandwidthSlices.size(),
                 [&](size_t index) { matches[index] = MatchSlice(bandwidthSlices[index], times); });
    std::vector<SdmaByRank> sdma;
    std::vector<ExtremesByOperator> byOperator;
    for (SliceMatches& slice : matches) {
        sdma.push_back(std::move(slice.sdma));
        byOperator.push_back(std::move(slice.retransmission));
    }
    ClusterAdvisorRows rows;
    ForEachIndex(2, 2, [&](size_t part) {
        if (part == 0) {
            rows.sdmaOperatorsByRank = OrderRanks(sdma);
        } else {
            rows.retransmission = GroupRetransmission(byOperator, groupSlices);
        }
    });
    return rows;
}

}  // namespace Vorn::Module

// Slice-name search over a profiler database: the count, the n-th match and the paged list,
// over the whole database or over locked tracks.

#include <algorithm>
#include <limits>

#include "common/StringUtil.h"
#include "database/PartedRead.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceSearchSql.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/tracedb/SearchMatchList.h"
#include "modules/timeline/repository/NpuInfoRepo.h"
#include "modules/timeline/sql/TraceSqlLaneKinds.h"
#include "modules/timeline/sql/TraceSqlSearch.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using Timeline::SearchTrackFilter;
namespace TraceSql = Timeline::TraceSql;

namespace {

constexpr const char* COUNT_PREPARE_FAILED = "Query slice name count failed!.";
constexpr const char* TRACK_COUNT_NO_RESULT = "Query slice name count. Failed to get result set.";
constexpr const char* COUNT_NO_RESULT = "Query_slice_name_count. Failed to get result set.";
constexpr const char* SEARCH_PREPARE_FAILED = "Query slice name failed!.";
constexpr const char* SLICE_NO_RESULT = "Query_slice_name. Failed to get result set.";
constexpr const char* PAGE_NO_RESULT = "search All slices details. Failed to get result set.";
constexpr const char* PYTHON_STACK_PREFIX = "python_stack:";
constexpr const char* DPU_LANE_PREFIX = "DPU_";

// The whole-database statements ask this of the rank id or path the builders were given.
bool IsSingleDevice(const std::string& id)
{
    return TraceSql::HasSingleNpu(id);
}

void BindText(SqliteStatement& statement, const std::string& text)
{
    statement.BindText(statement.TakeNextParamIndex(), text);
}

void BindUint64(SqliteStatement& statement, uint64_t value)
{
    statement.BindUint64(statement.TakeNextParamIndex(), value);
}

// Every device placeholder of a whole-database text takes the rank's device id (device
// tasks, CCU and, unless the file holds a single device, the operators), whatever their order.
void BindDeviceIds(SqliteStatement& statement, const std::string& deviceId, bool singleDevice)
{
    const int placeholders = singleDevice ? 2 : 3;
    for (int placeholder = 0; placeholder < placeholders; ++placeholder) {
        BindText(statement, deviceId);
    }
}

uint64_t PageLimit(int64_t pageSize)
{
    return pageSize > 0 ? static_cast<uint64_t>(pageSize) : 0;
}

// (current - 1) x pageSize; a page before the first, or past every possible row, reads no row.
uint64_t PageOffset(int64_t current, int64_t pageSize)
{
    if (current < 1) {
        return std::numeric_limits<uint64_t>::max();
    }
    uint64_t offset = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(current - 1), PageLimit(pageSize), &offset)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return offset;
}

uint64_t Difference(uint64_t later, uint64_t earlier)
{
    return later > earlier ? later - earlier : 0;
}

const std::string& MetaTypeName(int32_t kind)
{
    static const std::string none;
    const auto found = Protocol::MetaTypeNames.find(kind);
    return found == Protocol::MetaTypeNames.end() ? none : found->second;
}

// The lane kind a track-search row belongs to, by its thread and process keys.
std::string TrackRowMetaType(const std::string& tid, const std::string& pid)
{
    if (StringUtil::StartsWith(pid, DPU_LANE_PREFIX)) {
        return MetaTypeName(TraceSql::LaneKind::DPU);
    }
    return StringUtil::StartsWith(tid, PYTHON_STACK_PREFIX) ? MetaTypeName(TraceSql::LaneKind::PYTORCH_API_PYTHON_STACK)
                                                            : std::string();
}

SliceSearchSql::SliceSearchSqlOptions OptionsOf(const Protocol::SearchAllSlicesParams& params)
{
    SliceSearchSql::SliceSearchSqlOptions options;
    options.isMatchExact = params.isMatchExact;
    options.isMatchCase = params.isMatchCase;
    options.order = params.order;
    options.orderBy = params.orderBy;
    options.rankId = params.rankId;
    options.nameFilter = params.nameFilter;
    return options;
}

// Logs a search that could not run, with its reason. Always false.
bool SearchFailed(const char* text, const std::string& error)
{
    ServerLog::Error(text, error);
    return false;
}

// The first row of a by-index search into `out` by `read`; no row is no match, a failed step
// or statement gives its reason in `error`.
template <typename Read>
bool ReadMatch(SqliteStatement& statement, std::unique_ptr<SqliteResultSet> rows, std::string& error, Read read)
{
    if (!rows) {
        error = statement.GetErrorMessage();
        return SearchFailed(SLICE_NO_RESULT, error);
    }
    if (!rows->Next()) {
        if (rows->GetResultCode() != SQLITE_DONE) {
            error = rows->GetErrorMessage();
        }
        return SearchFailed(SLICE_NO_RESULT, error);
    }
    read(*rows);
    return true;
}

// The index-th match of the search `sql` states (its last placeholder the index, the others
// bound by `bind`, each row read by `read`): a look-up in the search's kept list (its head read
// through `windows`), else a scan.
template <typename Bind, typename Read>
bool FindMatch(DbTraceDataBase& database, const std::string& key, const std::string& rankId, const std::string& sql,
               const Bind& bind, const Read& read, uint32_t index, Protocol::SearchSliceResponse& out,
               std::string& error, const Timeline::HeadWindows& windows = {})
{
    if (const auto list = Timeline::FoundSliceList(database, key, Timeline::KeepsFoundSlices(rankId), sql, bind, read,
                                                   index, windows)) {
        return list->Fill(index, out) || SearchFailed(SLICE_NO_RESULT, error);
    }
    const std::unique_ptr<SqliteStatement> statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        error = database.GetErrorMessage();
        return SearchFailed(SEARCH_PREPARE_FAILED, error);
    }
    bind(*statement);
    statement->BindInt64(statement->TakeNextParamIndex(), index);
    return ReadMatch(*statement, statement->ExecuteQuery(), error,
                     [&out, &read](const SqliteResultSet& row) { read(row, out); });
}

// How many of the file's names match the search, and how many it holds.
std::optional<std::pair<uint64_t, uint64_t>> MatchingNames(DbTraceDataBase& database,
                                                           const Protocol::SearchSliceParams& params)
{
    const std::unique_ptr<SqliteStatement> statement = database.CreatePreparedStatement(
        "select count(case when " + SliceSearchSql::MatchCondition(params.isMatchExact, params.isMatchCase) +
        " then 1 end) as matching, count(1) as names from " + std::string(TableName::STRING_IDS));
    if (!statement) {
        return std::nullopt;
    }
    BindText(*statement, params.searchContent);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows || !rows->Next()) {
        return std::nullopt;
    }
    return std::make_pair(rows->GetUint64("matching"), rows->GetUint64("names"));
}

// The rows of the tables a search over the whole file reads, by their row ids' span (at most
// the largest count).
uint64_t SliceRows(DbTraceDataBase& database)
{
    uint64_t rows = 0;
    for (const char* table : {TableName::TASK, TableName::CCU, TableName::VRAX_API, TableName::KVIX_EVENTS,
                              TableName::PYTORCH_API, TableName::OSRT_API, TableName::DPU_TASK}) {
        if (database.CheckTableExist(table)) {
            if (const auto bounds = ReadRowIdBounds(database, table)) {
                const uint64_t spanned = RowIdCount(*bounds);
                rows = spanned > std::numeric_limits<uint64_t>::max() - rows ? std::numeric_limits<uint64_t>::max()
                                                                             : rows + spanned;
            }
        }
    }
    return rows;
}

// Whether the matches are likely many heads of `rows` (SearchMatchLists::WINDOWED_HEADS), by the
// share of the names that match, taken as naming the file's slices alike.
bool ManyHeadsLikely(DbTraceDataBase& database, const Protocol::SearchSliceParams& params, uint64_t rows)
{
    const auto names = MatchingNames(database, params);
    if (!names || names->first == 0) {
        return false;
    }
    const auto slices = static_cast<long double>(SliceRows(database));
    const auto heads = static_cast<long double>(Timeline::SearchMatchLists::WINDOWED_HEADS * rows);
    return slices * static_cast<long double>(names->first) >= heads * static_cast<long double>(names->second);
}

// What every step of a search over the whole database shares, handed to `use(key, sql, bind,
// read, windows)`: the kept list's key, the by-index statement, its binding (the device of
// `rankId`), the reading of a row and the statements over the first matches alone, bounded
// within the session `session()` gives (its start less the time offset, and its span).
template <typename Session, typename Use>
bool WithWholeDatabaseSearch(DbTraceDataBase& database, const Protocol::SearchSliceParams& params,
                             const std::string& rankId, uint64_t timeOffset, const Session& session, const Use& use)
{
    const std::string path = database.GetDbPath();
    const std::string sql = SliceSearchSql::BuildByIndex(params.isMatchExact, params.isMatchCase, path);
    const std::string deviceId = database.ResolveDeviceId(rankId);
    const bool singleDevice = IsSingleDevice(path);
    const auto bind = [&](SqliteStatement& statement) {
        BindText(statement, params.searchContent);
        BindUint64(statement, timeOffset);
        BindDeviceIds(statement, deviceId, singleDevice);
    };
    const auto read = [](const SqliteResultSet& row, Protocol::SearchSliceResponse& found) {
        found.pid = row.GetStringByName("pid");
        found.tid = row.GetStringByName("tid");
        found.id = row.GetStringByName("id");
        found.metaType = row.GetStringByName("metaType");
        found.startTime = row.GetUint64("startTime");
        found.duration = row.GetUint64("duration");
        found.depth = row.GetUint32("depth");
    };
    const std::string key = Timeline::SearchMatchLists::Key(
        path, {"whole", Timeline::SearchFlagsField(params.isMatchExact, params.isMatchCase), params.searchContent,
               deviceId, std::to_string(singleDevice), std::to_string(timeOffset)});
    // The first bound a thirty-second into the session; then, the matches taken as spread as
    // those the last window held, where twice a head would end. None after a window that held
    // no match, nor past half the session: the whole statement costs little more there; none
    // where the matches are likely few.
    std::optional<std::pair<int64_t, int64_t>> span;
    int64_t sixtyFourths = 2;
    const Timeline::HeadWindows windows = [&](uint64_t rows, std::optional<uint64_t> held) -> std::string {
        if (!held) {
            span = ManyHeadsLikely(database, params, rows) ? session() : std::nullopt;
            sixtyFourths = 2;
        } else if (*held == 0) {
            return {};
        } else {
            sixtyFourths *= static_cast<int64_t>((2 * rows + *held - 1) / *held);
        }
        if (!span || sixtyFourths >= 32) {
            return {};
        }
        const int64_t bound = span->first + span->second / 64 * sixtyFourths;
        return SliceSearchSql::BuildByIndex(params.isMatchExact, params.isMatchCase, path, bound);
    };
    return use(key, sql, bind, read, windows);
}

bool HasSlicePiece(const std::vector<SearchTrackFilter>& tracks)
{
    return std::any_of(tracks.begin(), tracks.end(),
                       [](const SearchTrackFilter& track) { return !TraceSql::BuildSearchLaneSql(track).empty(); });
}

bool HasCountPiece(const Protocol::SearchCountParams& params, const std::vector<SearchTrackFilter>& tracks)
{
    for (const SearchTrackFilter& track : tracks) {
        if (!SliceSearchSql::BuildTrackCountPiece(params, track).empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- The three searches: choice of scope ----

bool DbTraceDataBase::QuerySliceNameCount(const Protocol::SearchCountParams& params,
                                          const std::vector<SearchTrackFilter>& tracks, uint32_t& count,
                                          std::string& error)
{
    count = 0;
    // Names are searched in STRING_IDS: without it nothing could ever be found.
    if (error = MissingTablesNote({TableName::STRING_IDS}); !error.empty()) {
        return false;
    }
    if (tracks.empty()) {
        return !params.metadataList.empty() || CountMatchingSlices(params, count, error);
    }
    return CountTrackSlices(params, tracks, count, error);
}

bool DbTraceDataBase::QuerySliceName(const Protocol::SearchSliceParams& params, uint32_t index, uint64_t timeOffset,
                                     Protocol::SearchSliceResponse& out, const std::vector<SearchTrackFilter>& tracks,
                                     std::string& error)
{
    if (error = MissingTablesNote({TableName::STRING_IDS}); !error.empty()) {
        return false;
    }
    if (tracks.empty()) {
        return !params.metadataList.empty() || QueryMatchingSliceByIndex(params, index, timeOffset, out, error);
    }
    return QueryTrackSliceByIndex(params, index, timeOffset, out, tracks, error);
}

bool DbTraceDataBase::SearchAllSlicesDetails(const Protocol::SearchAllSlicesParams& params,
                                             Protocol::SearchAllSlicesResponse& out, uint64_t timeOffset,
                                             const std::vector<SearchTrackFilter>& tracks)
{
    if (tracks.empty()) {
        return params.metadataList.empty() ? SearchMatchingSlices(params, out, timeOffset) : true;
    }
    return SearchTrackSlices(params, out, timeOffset, tracks);
}

std::string DbTraceDataBase::DetailDeviceId(const std::string& hostKey, const std::string& rowDeviceId,
                                            const std::string& rankId)
{
    return rowDeviceId.empty() ? rankId : hostKey + rowDeviceId;
}

bool DbTraceDataBase::AppendSearchPage(SqliteResultSet& rows, const Protocol::SearchAllSlicesParams& params,
                                       Protocol::SearchAllSlicesResponse& out, const PageRowReader& readTimesAndKind)
{
    const std::string hostKey = GetHostName();
    std::vector<Protocol::SliceDetailItem> items;
    while (rows.Next()) {
        Protocol::SliceDetailItem& item = items.emplace_back();
        item.name = rows.GetStringByName("value");
        item.id = rows.GetStringByName("id");
        item.tid = rows.GetStringByName("tid");
        item.pid = rows.GetStringByName("pid");
        item.depth = rows.GetUint64("depth");
        readTimesAndKind(rows, item);
        item.rankId = params.rankId;
        item.deviceId = DetailDeviceId(hostKey, rows.GetStringByName("deviceId"), params.rankId);
        item.dbPath = params.resultDbPath;
    }
    if (rows.GetResultCode() != SQLITE_DONE) {
        ServerLog::Error(PAGE_NO_RESULT, rows.GetErrorMessage());
        return false;
    }
    out.searchAllSlicesDetails.insert(out.searchAllSlicesDetails.end(), std::make_move_iterator(items.begin()),
                                      std::make_move_iterator(items.end()));
    out.currentPage = static_cast<uint64_t>(params.current);
    out.pageSize = static_cast<uint64_t>(params.pageSize);
    return true;
}

// ---- Whole database ----

bool DbTraceDataBase::CountMatchingSlices(const Protocol::SearchCountParams& params, uint32_t& count,
                                          std::string& error)
{
    SliceSearchSql::SliceSearchSqlOptions options;
    options.isMatchExact = params.isMatchExact;
    options.isMatchCase = params.isMatchCase;
    options.rankId = params.rankId;
    const std::unique_ptr<SqliteStatement> statement = CreatePreparedStatement(SliceSearchSql::BuildCount(options));
    if (!statement) {
        error = GetErrorMessage();
        return SearchFailed(COUNT_PREPARE_FAILED, error);
    }
    const std::string deviceId = ResolveDeviceId(params.rankId);
    BindText(*statement, params.searchContent);
    BindDeviceIds(*statement, deviceId, IsSingleDevice(params.rankId));
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        error = statement->GetErrorMessage();
        return SearchFailed(COUNT_NO_RESULT, error);
    }
    return SumCountRows(*rows, count, error) || SearchFailed(COUNT_NO_RESULT, error);
}

bool DbTraceDataBase::QueryMatchingSliceByIndex(const Protocol::SearchSliceParams& params, uint32_t index,
                                                uint64_t timeOffset, Protocol::SearchSliceResponse& out,
                                                std::string& error)
{
    return WithWholeDatabaseSearch(
        *this, params, out.rankId, timeOffset, [&] { return SearchSession(timeOffset); },
        [&](const std::string& key, const std::string& sql, const auto& bind, const auto& read, const auto& windows) {
            return FindMatch(*this, key, params.rankId, sql, bind, read, index, out, error, windows);
        });
}

std::optional<std::pair<int64_t, int64_t>> DbTraceDataBase::SearchSession(uint64_t timeOffset)
{
    // Without either table the session's statement cannot run: nothing to log.
    if (!CheckTableExist(TableName::SESSION_TIME_INFO) && !CheckTableExist(TableName::PYTORCH_API)) {
        return std::nullopt;
    }
    const auto ranges = ReadSessionRanges();
    if (!ranges || ranges->empty() || timeOffset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
    }
    int64_t start = ranges->front().first;
    int64_t end = ranges->front().second;
    for (const auto& [rowStart, rowEnd] : *ranges) {
        start = std::min(start, rowStart);
        end = std::max(end, rowEnd);
    }
    if (end <= start) {
        return std::nullopt;
    }
    return std::make_pair(start - static_cast<int64_t>(timeOffset), end - start);
}

void DbTraceDataBase::ReadSliceMatchesAhead(const Protocol::SearchSliceParams& params, uint32_t index,
                                            uint64_t timeOffset)
{
    // Locked lanes and a file without names have no whole-database list.
    if (!params.metadataList.empty() || !MissingTablesNote({TableName::STRING_IDS}).empty()) {
        return;
    }
    WithWholeDatabaseSearch(
        *this, params, params.rankId, timeOffset, [&] { return SearchSession(timeOffset); },
        [&](const std::string& key, const std::string& sql, const auto& bind, const auto& read, const auto& windows) {
            return Timeline::FoundSliceList(*this, key, Timeline::KeepsFoundSlices(params.rankId), sql, bind, read,
                                            index, windows) != nullptr;
        });
}

bool DbTraceDataBase::SearchMatchingSlices(const Protocol::SearchAllSlicesParams& params,
                                           Protocol::SearchAllSlicesResponse& out, uint64_t timeOffset)
{
    const SliceSearchSql::SliceSearchSqlOptions options = OptionsOf(params);
    // The sort column is written into the text: anything but a result column is refused.
    const std::string sql = SliceSearchSql::BuildPage(options);
    const std::unique_ptr<SqliteStatement> statement = sql.empty() ? nullptr : CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error(SEARCH_PREPARE_FAILED);
        return false;
    }
    const std::string deviceId = ResolveDeviceId(params.rankId);
    const bool singleDevice = IsSingleDevice(params.rankId);
    BindText(*statement, params.searchContent);
    if (!params.nameFilter.empty()) {
        BindText(*statement, params.nameFilter);
    }
    BindUint64(*statement, timeOffset);
    BindDeviceIds(*statement, deviceId, singleDevice);
    BindUint64(*statement, PageLimit(params.pageSize));
    BindUint64(*statement, PageOffset(params.current, params.pageSize));
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error(PAGE_NO_RESULT, statement->GetErrorMessage());
        return false;
    }
    const auto readTimesAndKind = [](const SqliteResultSet& row, Protocol::SliceDetailItem& item) {
        item.timestamp = row.GetUint64("startTime");
        item.duration = row.GetUint64("duration");
        item.metaType = row.GetStringByName("metaType");
    };
    if (!AppendSearchPage(*rows, params, out, readTimesAndKind)) {
        return false;
    }

    // The total, unlogged: a failure only leaves it 0.
    out.count = 0;
    SqliteStatement total(db.get());
    if (!total.Prepare(SliceSearchSql::BuildCount(options))) {
        return true;
    }
    BindText(total, params.searchContent);
    if (!params.nameFilter.empty()) {
        BindText(total, params.nameFilter);
    }
    BindDeviceIds(total, deviceId, singleDevice);
    const std::unique_ptr<SqliteResultSet> totalRows = total.ExecuteQuery();
    if (totalRows && totalRows->Next()) {
        out.count = totalRows->GetUint64("count");
    }
    return true;
}

// ---- Locked tracks ----

bool DbTraceDataBase::CountTrackSlices(const Protocol::SearchCountParams& params,
                                       const std::vector<SearchTrackFilter>& tracks, uint32_t& count,
                                       std::string& error)
{
    // Without any piece the text is only its opening tables.
    if (!HasCountPiece(params, tracks)) {
        return true;
    }
    const std::unique_ptr<SqliteStatement> statement =
        CreatePreparedStatement(SliceSearchSql::BuildTracksCount(params, tracks));
    if (!statement) {
        error = GetErrorMessage();
        return SearchFailed(COUNT_PREPARE_FAILED, error);
    }
    TraceSql::BindSearchCount(params, tracks, *statement, ResolveDeviceId(params.rankId));
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        error = statement->GetErrorMessage();
        return SearchFailed(TRACK_COUNT_NO_RESULT, error);
    }
    return SumCountRows(*rows, count, error) || SearchFailed(TRACK_COUNT_NO_RESULT, error);
}

bool DbTraceDataBase::QueryTrackSliceByIndex(const Protocol::SearchSliceParams& params, uint32_t index,
                                             uint64_t timeOffset, Protocol::SearchSliceResponse& out,
                                             const std::vector<SearchTrackFilter>& tracks, std::string& error)
{
    // Lanes of kinds no search reads hold no match (the text would have no piece).
    if (!HasSlicePiece(tracks)) {
        return false;
    }
    const std::string sql = TraceSql::SearchSliceIds(params, tracks);
    const std::string deviceId = ResolveDeviceId(params.rankId);
    const auto bind = [&](SqliteStatement& statement) {
        TraceSql::BindSearchSlice(params, tracks, statement, deviceId);
    };
    const auto read = [timeOffset](const SqliteResultSet& row, Protocol::SearchSliceResponse& found) {
        const uint64_t start = row.GetUint64("timestamp");
        found.pid = row.GetStringByName("pid");
        found.tid = row.GetStringByName("tid");
        found.startTime = Difference(start, timeOffset);
        found.duration = Difference(row.GetUint64("endTime"), start);
        found.id = row.GetStringByName("id");
        found.metaType = row.GetStringByName("metaType");
        found.depth = row.GetUint32("depth");
    };
    const std::string key = Timeline::SearchMatchLists::Key(
        GetDbPath(), {"lanes", Timeline::SearchFlagsField(params.isMatchExact, params.isMatchCase),
                      params.searchContent, deviceId, std::to_string(timeOffset), Timeline::LanesKeyField(tracks)});
    return FindMatch(*this, key, params.rankId, sql, bind, read, index, out, error);
}

bool DbTraceDataBase::SearchTrackSlices(const Protocol::SearchAllSlicesParams& params,
                                        Protocol::SearchAllSlicesResponse& out, uint64_t timeOffset,
                                        const std::vector<SearchTrackFilter>& tracks)
{
    // The track pages always run newest first: the requested order does not apply here.
    Protocol::SearchAllSlicesParams newestFirst = params;
    newestFirst.orderBy.clear();
    newestFirst.order.clear();
    const std::unique_ptr<SqliteStatement> statement =
        CreatePreparedStatement(TraceSql::SearchSliceIdsByPage(newestFirst, tracks));
    if (!statement) {
        ServerLog::Error(SEARCH_PREPARE_FAILED);
        return false;
    }
    TraceSql::BindSearchAllSlices(params, tracks, *statement, ResolveDeviceId(params.rankId));
    BindUint64(*statement, PageLimit(params.pageSize));
    BindUint64(*statement, PageOffset(params.current, params.pageSize));
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error(PAGE_NO_RESULT, statement->GetErrorMessage());
        return false;
    }
    const auto readTimesAndKind = [timeOffset](const SqliteResultSet& row, Protocol::SliceDetailItem& item) {
        const uint64_t start = row.GetUint64("timestamp");
        item.timestamp = Difference(start, timeOffset);
        item.duration = Difference(row.GetUint64("endTime"), start);
        item.metaType = TrackRowMetaType(row.GetStringByName("tid"), row.GetStringByName("pid"));
    };
    if (!AppendSearchPage(*rows, params, out, readTimesAndKind)) {
        return false;
    }

    Protocol::SearchCountParams countParams;
    countParams.isMatchCase = params.isMatchCase;
    countParams.isMatchExact = params.isMatchExact;
    countParams.rankId = params.rankId;
    countParams.searchContent = params.searchContent;
    countParams.nameFilter = params.nameFilter;
    // A total that cannot be had would page a wrong count.
    uint32_t count = 0;
    std::string error;
    const bool counted = QuerySliceNameCount(countParams, tracks, count, error);
    out.count = count;
    return counted;
}

}  // namespace Vorn::Module::FullDb

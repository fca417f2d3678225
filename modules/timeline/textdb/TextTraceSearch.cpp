// Slice-name search over an imported trace: the count and the N-th match ("search/count",
// "search/slice"), the paged list ("search/all/slices") and the light cache behind it.
//
// The search text is always bound and matched literally (NameMatchSql).
// A lane window keeps the slices that lie wholly inside it, and its python-function flag
// splits one thread's slices between its python-function lane and its plain lane.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ServerLog.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "modules/timeline/textdb/TextTraceQuerySupport.h"
#include "modules/timeline/tracedb/SearchMatchList.h"
#include "modules/timeline/tracedb/SliceDetailsInPageOrder.h"
#include "modules/timeline/sql/NameMatchSql.h"
#include "modules/timeline/sql/TextTraceSqlBuilder.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// The WHERE is left open for the caller's name condition. The result names must stay equal to
// those in PAGE_ORDER_COLUMNS, because the page is sorted by result column.
constexpr const char* SEARCH_PAGE_SELECT =
    "SELECT s.name as name, s.timestamp as timestamp, s.duration as duration, s.id as id, t.tid as tid, t.pid as "
    "pid, s.depth as depth FROM slice s JOIN thread t on s.track_id = t.track_id WHERE ";
// The placeholder in the select list comes before those of the condition added after it, so
// `minTimestamp` has to be bound first, ahead of the search text.
constexpr const char* MATCH_SELECT =
    "SELECT id, pid, tid, timestamp - ? as startTime, duration, track_id AS trackId, cat, depth FROM slice JOIN "
    "thread USING (track_id) WHERE ";
// The order of the matches alone: the list of a search keeps their ids, a step reads its row.
constexpr const char* ORDER_SELECT =
    "SELECT id, timestamp - ? as startTime, track_id FROM slice JOIN thread USING (track_id) WHERE ";
// Gives the same columns as MATCH_SELECT, so FillFoundSlice can read a row of either. It takes
// `minTimestamp` first and the slice's id second.
constexpr const char* ROW_OF_ID =
    "SELECT id, pid, tid, timestamp - ? as startTime, duration, track_id AS trackId, cat, depth FROM slice JOIN "
    "thread USING (track_id) WHERE id = ?";
constexpr const char* PYTHON_FUNCTION_CATEGORY = "python_function";
// A column name cannot be bound and has to be spliced into the statement, so only the names listed
// here get there.
constexpr std::array<std::string_view, 7> PAGE_ORDER_COLUMNS = {"name", "timestamp", "duration", "id",
                                                                "tid",  "pid",       "depth"};

// The name filter on the page's slice alias "s".
std::string NameFilterCondition()
{
    // The condition holds one placeholder, for the name filter. It follows the name condition in
    // the statements, so the filter is bound right after the search text.
    return NameMatchSql::ContainsIgnoringCase("s.name");
}

std::string MatchCondition(bool matchExact, bool matchCase, const std::string& alias = "")
{
    // The condition has one placeholder, for the search text. Statements that call the slice table
    // "s" in their other conditions pass that alias; the rest leave it empty.
    return TextTraceSqlBuilder::BuildNameMatchCondition(matchExact, matchCase, alias);
}

// " ORDER BY "<column>" ASC|DESC" for a result column of the page ("s." or "t." in front is
// the same column); empty for any other column, which refuses the page.
std::string PageOrderClause(const Protocol::SearchAllSlicesParams& params)
{
    // The view points into `params.orderBy` and is cut without a copy: "s.duration" becomes
    // "duration". The prefix has to go because a sort over joined lane selects can only name
    // result columns, not a table alias inside one member.
    std::string_view column = params.orderBy;
    if (column.starts_with("s.") || column.starts_with("t.")) {
        column.remove_prefix(2);
    }
    // Both page queries take the empty clause as a refusal and prepare no statement.
    if (std::find(PAGE_ORDER_COLUMNS.begin(), PAGE_ORDER_COLUMNS.end(), column) == PAGE_ORDER_COLUMNS.end()) {
        return {};
    }
    // Only the exact text "descend" sorts downwards; any other order, the empty one included,
    // sorts upwards. "s.duration" with "descend" gives ORDER BY "duration" DESC.
    return " ORDER BY \"" + std::string(column) + "\"" + (params.order == "descend" ? " DESC" : " ASC");
}

void BindSearchPage(TextQuery::OrderedBinder& binder, const Protocol::SearchAllSlicesParams& params)
{
    // These are the last two placeholders, limit before offset, so this runs after all the
    // conditions are bound. Page 3 of size 20 binds 20 and 40. A page size of 0 or less binds 0 as
    // the limit, which gives an empty page.
    binder.Uint64(TextQuery::RequestTime(params.pageSize)).Uint64(TextQuery::PageOffset(params.current, params.pageSize));
}

void SetPage(const Protocol::SearchAllSlicesParams& params, Protocol::SearchAllSlicesResponse& out)
{
    // The response repeats the requested page, with a negative number shown as 0, the same way
    // BindSearchPage reads the page size.
    out.currentPage = TextQuery::RequestTime(params.current);
    out.pageSize = TextQuery::RequestTime(params.pageSize);
}

// The found slice of a match statement's current row.
void FillFoundSlice(const SqliteResultSet& row, Protocol::SearchSliceResponse& out)
{
    // The category decides both the thread id and the meta type below, so the two agree on whether
    // the slice belongs to the python-function lane or the plain one.
    const bool pythonFunction = row.GetStringByName("cat") == PYTHON_FUNCTION_CATEGORY;
    out.id = std::to_string(row.GetUint64("id"));
    out.pid = row.GetStringByName("pid");
    out.tid = TextTraceDatabase::MakePythonStackThreadId(row.GetStringByName("tid"), pythonFunction);
    out.metaType = TextTraceDatabase::GetTextMetaTypeName(pythonFunction);
    out.startTime = row.GetUint64("startTime");
    out.duration = row.GetUint64("duration");
    // The clamp comes before the cast: a depth of -1 would otherwise turn into 4294967295.
    out.depth = static_cast<uint32_t>(std::max<int64_t>(row.GetInt64("depth"), 0));
}

// Logs a search that could not run, with its reason. Always false.
bool SearchFailed(const char* text, const std::string& error)
{
    ServerLog::Error(text, error);
    return false;
}

// The same for a statement the connection refused: its reason goes to `error`.
bool StatementFailed(Database& database, const char* text, std::string& error)
{
    // The message is read at once, because it belongs to the connection and a later call on the
    // connection can replace it.
    error = database.GetErrorMessage();
    return SearchFailed(text, error);
}

// Steps once; a row fills `out`. No row is no match; a failed step sets `error`.
bool ReadFirstMatch(Database& database, std::unique_ptr<SqliteResultSet> rows, Protocol::SearchSliceResponse& out,
                    std::string& error)
{
    // Rows are null when a bind failed as well as when the statement could not be executed, since
    // OrderedBinder::Execute gives null for the first case.
    if (!rows) {
        return StatementFailed(database, "Query slice name. Failed to get result set.", error);
    }
    if (!rows->Next()) {
        // Next() gives false both at the end of the rows and on a failure, and only the result
        // code tells them apart. After SQLITE_DONE the function returns false with `error`
        // untouched, which is how a caller recognises a search without a match.
        if (rows->GetResultCode() != SQLITE_DONE) {
            error = rows->GetErrorMessage();
            return SearchFailed("Query slice name failed: ", error);
        }
        return false;
    }
    FillFoundSlice(*rows, out);
    return true;
}

// The list of the search's matches that answers the index-th one (their ids, read by
// `orderSql`, bound by `bind` but for its last placeholder, the index); null where none can be
// kept.
SearchMatchLists::Shared FoundIdList(TextTraceDatabase& database, const std::string& key,
                                     const Protocol::SearchSliceParams& params, const std::string& orderSql,
                                     const std::function<void(SqliteStatement&)>& bind, uint32_t index)
{
    // The order statement selects no more than the id and the sort columns, so nothing else of the
    // found slice can be filled here. FindMatch reads the full row later by this id.
    const auto readId = [](const SqliteResultSet& row, Protocol::SearchSliceResponse& found) {
        found.id = std::to_string(row.GetUint64("id"));
    };
    return FoundSliceList(database, key, KeepsFoundSlices(params.rankId), orderSql, bind, readId, index);
}

// The index-th match of the search `sql` states (its last placeholder the index, the others
// bound by `bind`): the id at the index of the search's kept list, read by `orderSql` (the same
// statement selecting only what orders the matches), then its row; else a scan.
bool FindMatch(TextTraceDatabase& database, const std::string& key, const Protocol::SearchSliceParams& params,
               const std::string& sql, const std::string& orderSql, const std::function<void(SqliteStatement&)>& bind,
               uint32_t index, uint64_t minTimestamp, Protocol::SearchSliceResponse& out, std::string& error)
{
    // With a list at hand, a step costs one lookup by id instead of a sorted scan of all matches
    // up to the index.
    if (const auto list = FoundIdList(database, key, params, orderSql, bind, index)) {
        Protocol::SearchSliceResponse found;
        // An index the list cannot fill counts as no match: false is returned and `error` stays as
        // it was, as in ReadFirstMatch.
        if (!list->Fill(index, found)) {
            return false;
        }
        auto statement = database.CreatePreparedStatement(ROW_OF_ID);
        if (!statement) {
            return StatementFailed(database, "Query slice name failed!. ", error);
        }
        // The id text was written from an unsigned number in FoundIdList, so std::stoull can read
        // it back. The binding follows ROW_OF_ID: first the time that is subtracted, then the id.
        return ReadFirstMatch(
            database, TextQuery::OrderedBinder(*statement).Uint64(minTimestamp).Uint64(std::stoull(found.id)).Execute(),
            out, error);
    }
    // Reached only when no list could be had. The full statement then does the sorting and
    // skipping itself.
    auto statement = database.CreatePreparedStatement(sql);
    if (!statement) {
        return StatementFailed(database, "Query slice name failed!. ", error);
    }
    // `bind` has to run first, since each bind takes the next free placeholder and the index
    // belongs to the last one, the OFFSET. The index counts from 0: index 4 skips four matches and
    // gives the fifth.
    bind(*statement);
    statement->BindUint64(statement->TakeNextParamIndex(), index);
    return ReadFirstMatch(database, statement->ExecuteQuery(), out, error);
}

// What every step of a search over every lane shares: the kept list's key, the by-index
// statement, the same statement selecting only what orders the matches, and their binding.
struct AllTracksSearch {
    // The key leaves out the index, so that all steps of one search share one list.
    std::string key;
    std::string sql;
    std::string orderSql;
    // Binds everything but the index, and works for `sql` and `orderSql` alike because both have
    // the same placeholders in the same order.
    std::function<void(SqliteStatement&)> bind;
};

// Builds the search in one place for QuerySliceNameInAllTracks and ReadSliceMatchesAhead. Both
// must arrive at the same key and the same order, or a list read ahead would not be the one the
// step looks for.
template <typename Use>
bool WithAllTracksSearch(const std::string& file, const Protocol::SearchSliceParams& params, uint64_t minTimestamp,
                         const Use& use)
{
    // The track and the id break ties between slices that start together, so that an index means
    // the same match at every step. Of two slices at time 100 on tracks 2 and 1, the one on track
    // 1 comes first. Without the tie-breaks the two could change places between steps, and one
    // could be shown twice while the other is missed.
    const std::string condition = MatchCondition(params.isMatchExact, params.isMatchCase) +
                                  " ORDER BY timestamp ASC, track_id ASC, id ASC LIMIT 1 OFFSET ?";
    AllTracksSearch search;
    // Every input that shapes the statement or its binding, apart from the index, is in the key. A
    // new condition or bound value has to be added here too, or two different searches would share
    // a list. The "whole" field keeps this key apart from the "lanes" one of QuerySliceName.
    search.key = SearchMatchLists::Key(file, {"whole", SearchFlagsField(params.isMatchExact, params.isMatchCase),
                                              params.searchContent, std::to_string(minTimestamp)});
    search.sql = MATCH_SELECT + condition;
    search.orderSql = ORDER_SELECT + condition;
    // `params` is captured by reference, so the search must be used up inside `use` and not be
    // kept after this call. `minTimestamp` goes first because its placeholder stands in the select
    // list.
    search.bind = [&params, minTimestamp](SqliteStatement& statement) {
        TextQuery::OrderedBinder(statement).Uint64(minTimestamp).Text(params.searchContent);
    };
    return use(search);
}

std::string JoinMembers(const std::vector<std::string>& members)
{
    // UNION ALL keeps equal rows, which the counts depend on: two lanes with 3 matches each must
    // give two rows and a sum of 6, where a plain UNION would merge them into one row of 3. An
    // empty list gives an empty text, and callers handle a request without lanes before they get
    // here.
    std::string sql;
    for (const std::string& member : members) {
        sql += (sql.empty() ? "" : " UNION ALL ") + member;
    }
    return sql;
}

}  // namespace

// ---- Count and N-th match ----

bool TextTraceDatabase::QuerySliceNameCount(const Protocol::SearchCountParams& params,
                                            const std::vector<SearchTrackFilter>& tracks, uint32_t& count,
                                            std::string& error)
{
    // Set before anything can return, so the early exits leave 0 and not the caller's old value.
    count = 0;
    if (tracks.empty()) {
        // Lock entries without windows: the locked lanes are not in this rank.
        return !params.metadataList.empty() || QuerySliceNameCountInAllTracks(params, count, error);
    }
    const bool filtered = !params.nameFilter.empty();
    std::vector<std::string> members;
    for (const SearchTrackFilter& track : tracks) {
        if (filtered) {
            // The order of the placeholders is search text, name filter, track, start, end. The
            // binding loop below has to follow it.
            members.push_back("SELECT count(1) as count FROM " + sliceTable + " s WHERE " +
                              MatchCondition(params.isMatchExact, params.isMatchCase, "s") + " AND " +
                              NameFilterCondition() + " AND s.track_id = ? AND s.timestamp >= ? AND s.end_time <= ?" +
                              BuildPythonFunctionCondition(track.isPythonStack, "s"));
        } else {
            members.push_back("SELECT count(*) as count FROM " + sliceTable + " WHERE " +
                              MatchCondition(params.isMatchExact, params.isMatchCase) +
                              " AND track_id = ? AND timestamp >= ? AND end_time <= ? " +
                              BuildPythonFunctionCondition(track.isPythonStack, ""));
        }
    }
    // One statement counts all lanes and gives one row per lane, which SumCountRows adds up: lanes
    // with 3 and 5 matches give 8.
    auto statement = CreatePreparedStatement(JoinMembers(members));
    if (!statement) {
        return StatementFailed(*this, "Query slice name count failed!. ", error);
    }
    TextQuery::OrderedBinder binder(*statement);
    // Walks the lanes in the order in which their members were built. The filter is bound only
    // when the members have a placeholder for it; one value too many or too few would shift all
    // later ones to the wrong place.
    for (const SearchTrackFilter& track : tracks) {
        binder.Text(params.searchContent);
        if (filtered) {
            binder.Text(params.nameFilter);
        }
        // The window's ends are compared with the stored times as they are, without adding a
        // minimum timestamp, and both ends belong to it. In a window from 100 to 200, a slice from
        // 100 to 200 counts and one from 150 to 201 does not.
        binder.Uint64(track.trackId).Uint64(track.lockStart).Uint64(track.lockEnd);
    }
    auto rows = binder.Execute();
    if (!rows) {
        return StatementFailed(*this, "Query slice name count. Failed to get result set.", error);
    }
    // SearchFailed runs only when the sum could not be read, and its false is then the result.
    return SumCountRows(*rows, count, error) || SearchFailed("Query slice name count failed: ", error);
}

bool TextTraceDatabase::QuerySliceNameCountInAllTracks(const Protocol::SearchCountParams& params, uint32_t& count,
                                                       std::string& error)
{
    auto statement =
        CreatePreparedStatement(TextTraceSqlBuilder::BuildSliceNameCountSql(params.isMatchExact, params.isMatchCase));
    if (!statement) {
        return StatementFailed(*this, "Query slice name count failed!. ", error);
    }
    // The whole-trace count binds the search text alone; `params.nameFilter` plays no part in it.
    auto rows = TextQuery::OrderedBinder(*statement).Text(params.searchContent).Execute();
    if (!rows) {
        return StatementFailed(*this, "Query slice name count. Failed to get result set.", error);
    }
    return SumCountRows(*rows, count, error) || SearchFailed("Query slice name count failed: ", error);
}

bool TextTraceDatabase::QuerySliceName(const Protocol::SearchSliceParams& params, uint32_t index,
                                       uint64_t minTimestamp, Protocol::SearchSliceResponse& out,
                                       const std::vector<SearchTrackFilter>& tracks, std::string& error)
{
    if (tracks.empty()) {
        return QuerySliceNameInAllTracks(params, index, minTimestamp, out, error);
    }
    std::vector<std::string> members;
    std::vector<std::string> orderMembers;
    // Each lane adds the same condition to the full statement and to the order statement, so the
    // kept list and the scan find the same matches in the same order.
    for (const SearchTrackFilter& track : tracks) {
        const std::string condition = MatchCondition(params.isMatchExact, params.isMatchCase) +
                                      " AND track_id = ? AND timestamp >= ? AND end_time <= ?" +
                                      BuildPythonFunctionCondition(track.isPythonStack, "");
        members.push_back(MATCH_SELECT + condition);
        orderMembers.push_back(ORDER_SELECT + condition);
    }
    // The order and the offset stand after the last member and so apply to all lanes together:
    // index 1 is the second earliest match of the locked lanes, not the second of one lane. The
    // sort uses `startTime` because a joined select can only be ordered by its result columns. As
    // in the whole-trace search, track and id settle ties.
    const std::string order = " ORDER BY startTime ASC, track_id ASC, id ASC LIMIT 1 OFFSET ?";
    const std::string sql = JoinMembers(members) + order;
    const std::string orderSql = JoinMembers(orderMembers) + order;
    // Binds five values per lane in the members' order, beginning with `minTimestamp` from the
    // select list. The index is left for FindMatch, which needs it as the last placeholder. The
    // lambda refers to locals and parameters of this method, so it must not outlive the call.
    const auto bind = [&](SqliteStatement& statement) {
        TextQuery::OrderedBinder binder(statement);
        for (const SearchTrackFilter& track : tracks) {
            binder.Uint64(minTimestamp)
                .Text(params.searchContent)
                .Uint64(track.trackId)
                .Uint64(track.lockStart)
                .Uint64(track.lockEnd);
        }
    };
    // The lanes are part of the key, so the same text searched in other windows gets a list of its
    // own.
    const std::string key =
        SearchMatchLists::Key(GetDbPath(), {"lanes", SearchFlagsField(params.isMatchExact, params.isMatchCase),
                                            params.searchContent, std::to_string(minTimestamp), LanesKeyField(tracks)});
    return FindMatch(*this, key, params, sql, orderSql, bind, index, minTimestamp, out, error);
}

bool TextTraceDatabase::QuerySliceNameInAllTracks(const Protocol::SearchSliceParams& params, uint32_t index,
                                                  uint64_t minTimestamp, Protocol::SearchSliceResponse& out,
                                                  std::string& error)
{
    return WithAllTracksSearch(GetDbPath(), params, minTimestamp, [&](const AllTracksSearch& search) {
        return FindMatch(*this, search.key, params, search.sql, search.orderSql, search.bind, index, minTimestamp,
                         out, error);
    });
}

// Prepares the list for a coming step of QuerySliceNameInAllTracks, under the same key. The result
// is dropped and nothing is returned, so a caller cannot tell whether a list was made and must not
// depend on it. Searches in lane windows are not covered here.
void TextTraceDatabase::ReadSliceMatchesAhead(const Protocol::SearchSliceParams& params, uint32_t index,
                                              uint64_t minTimestamp)
{
    // Only the lists: where none can be kept, the step scans for itself.
    WithAllTracksSearch(GetDbPath(), params, minTimestamp, [&](const AllTracksSearch& search) {
        return FoundIdList(*this, search.key, params, search.orderSql, search.bind, index) != nullptr;
    });
}

// ---- The paged list ----

bool TextTraceDatabase::SearchAllSlicesDetails(const Protocol::SearchAllSlicesParams& params,
                                               Protocol::SearchAllSlicesResponse& out, uint64_t minTimestamp,
                                               const std::vector<SearchTrackFilter>& tracks)
{
    if (tracks.empty()) {
        // Without windows, the lock entries decide: none means a search over the whole trace,
        // while entries that matched no lane of this rank give an empty page with a total of 0,
        // which is a success.
        if (params.metadataList.empty()) {
            return SearchAllSlicesDetailsInAllTracks(params, out, minTimestamp);
        }
        SetPage(params, out);
        out.count = 0;
        return true;
    }
    const std::string sql = BuildLockedSearchAllSlicesSql(params, tracks);
    // An empty text means that the sort column was refused, so nothing is prepared and the request
    // fails below.
    auto statement = sql.empty() ? nullptr : CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("Search all slices details failed!.");
        return false;
    }
    TextQuery::OrderedBinder binder(*statement);
    // The values of all lanes come first, in the order of the members, and the limit and offset
    // after them, as they stand once at the end of the joined statement.
    for (const SearchTrackFilter& track : tracks) {
        binder.Text(params.searchContent);
        if (!params.nameFilter.empty()) {
            binder.Text(params.nameFilter);
        }
        binder.Uint64(track.trackId).Uint64(track.lockStart).Uint64(track.lockEnd);
    }
    BindSearchPage(binder, params);
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Search all slices details. Failed to get result set.", GetErrorMessage());
        return false;
    }
    ReadSearchSliceDetails(params, out, minTimestamp, *rows);
    SetPage(params, out);
    // The page holds at most `pageSize` rows, so the total needs a count of its own. It takes over
    // the text, flags and filter and gets the same windows, so that it describes the set being
    // paged.
    Protocol::SearchCountParams countParams;
    countParams.isMatchCase = params.isMatchCase;
    countParams.isMatchExact = params.isMatchExact;
    countParams.rankId = params.rankId;
    countParams.searchContent = params.searchContent;
    countParams.nameFilter = params.nameFilter;
    // A total that cannot be had would page a wrong count.
    uint32_t count = 0;
    // The reason is not passed on, as this method has no place for it. QuerySliceNameCount has
    // logged it by then.
    std::string error;
    const bool counted = QuerySliceNameCount(countParams, tracks, count, error);
    out.count = count;
    return counted;
}

std::string TextTraceDatabase::BuildLockedSearchAllSlicesSql(const Protocol::SearchAllSlicesParams& params,
                                                             const std::vector<SearchTrackFilter>& tracks)
{
    const std::string order = PageOrderClause(params);
    if (order.empty()) {
        return {};
    }
    std::vector<std::string> members;
    for (const SearchTrackFilter& track : tracks) {
        // The placeholders per lane match those of the filtered and unfiltered count, so both
        // binding loops have the same shape. A change here has to be made in
        // SearchAllSlicesDetails as well.
        std::string member = SEARCH_PAGE_SELECT + MatchCondition(params.isMatchExact, params.isMatchCase, "s");
        if (!params.nameFilter.empty()) {
            member += std::string(" AND ") + NameFilterCondition();
        }
        // The window's category test keeps the page in step with the count.
        member += " AND s.track_id = ? AND s.timestamp >= ? AND s.end_time <= ?" +
                  BuildPythonFunctionCondition(track.isPythonStack, "s");
        members.push_back(std::move(member));
    }
    // Sorting and paging follow the last member and so work on all lanes together: with two lanes
    // and a page size of 20 the page has at most 20 rows, not 20 per lane.
    return JoinMembers(members) + order + " limit ? offset ?";
}

bool TextTraceDatabase::SearchAllSlicesDetailsInAllTracks(const Protocol::SearchAllSlicesParams& params,
                                                          Protocol::SearchAllSlicesResponse& out,
                                                          uint64_t minTimestamp)
{
    const std::string order = PageOrderClause(params);
    const bool filtered = !params.nameFilter.empty();
    // A refused sort column gives no statement and ends in the same failure as a text that does
    // not prepare.
    auto statement = order.empty() ? nullptr
                                   : CreatePreparedStatement(
                                         SEARCH_PAGE_SELECT + MatchCondition(params.isMatchExact, params.isMatchCase) +
                                         (filtered ? std::string(" AND ") + NameFilterCondition() : "") + order +
                                         " limit ? offset ?");
    if (!statement) {
        ServerLog::Error("Search all slices details failed!.");
        return false;
    }
    // The binding order is search text, then the filter if the statement has one, then limit and
    // offset.
    TextQuery::OrderedBinder binder(*statement);
    binder.Text(params.searchContent);
    if (filtered) {
        binder.Text(params.nameFilter);
    }
    BindSearchPage(binder, params);
    auto rows = binder.Execute();
    if (!rows) {
        ServerLog::Error("Search all slices details. Failed to get result set.", GetErrorMessage());
        return false;
    }
    ReadSearchSliceDetails(params, out, minTimestamp, *rows);
    SetPage(params, out);
    // The shared count knows no name filter on the whole-trace path, so it can only give the total
    // of an unfiltered page. The filtered one is counted by the statement further down.
    if (!filtered) {
        Protocol::SearchCountParams countParams;
        countParams.isMatchCase = params.isMatchCase;
        countParams.isMatchExact = params.isMatchExact;
        countParams.rankId = params.rankId;
        countParams.searchContent = params.searchContent;
        uint32_t count = 0;
        std::string error;
        // The empty lane list together with the empty `metadataList` of `countParams` leads the
        // count to QuerySliceNameCountInAllTracks. With lock entries set it would return 0
        // instead.
        const bool counted = QuerySliceNameCount(countParams, {}, count, error);
        out.count = count;
        return counted;
    }
    // Repeats the page's two name conditions without its sort and limit, with the search text
    // bound before the filter.
    auto count = CreatePreparedStatement("SELECT count(1) as count FROM " + sliceTable + " s WHERE " +
                                         MatchCondition(params.isMatchExact, params.isMatchCase, "s") + " AND " +
                                         NameFilterCondition());
    auto countRows =
        count ? TextQuery::OrderedBinder(*count).Text(params.searchContent).Text(params.nameFilter).Execute() : nullptr;
    if (countRows && countRows->Next()) {
        out.count = countRows->GetUint64("count");
    }
    return true;
}

void TextTraceDatabase::ReadSearchSliceDetails(const Protocol::SearchAllSlicesParams& params,
                                               Protocol::SearchAllSlicesResponse& out, uint64_t minTimestamp,
                                               SqliteResultSet& rows)
{
    while (rows.Next()) {
        const uint64_t timestamp = rows.GetUint64("timestamp");
        // The times are unsigned, so subtracting a later minimum would wrap: 90 - 100 would give a
        // start close to the largest 64-bit value.
        if (timestamp < minTimestamp) {
            continue;
        }
        Protocol::SliceDetailItem item;
        item.name = rows.GetStringByName("name");
        // The page statements select the stored time, and it is made relative only here. The
        // cache's statements already subtract in SQL, so their rows must not go through this
        // method.
        item.timestamp = timestamp - minTimestamp;
        item.duration = rows.GetUint64("duration");
        item.id = rows.GetStringByName("id");
        item.tid = rows.GetStringByName("tid");
        item.pid = rows.GetStringByName("pid");
        item.depth = static_cast<uint32_t>(std::max<int64_t>(rows.GetInt64("depth"), 0));
        item.rankId = params.rankId;
        item.deviceId = params.rankId;
        item.dbPath = params.resultDbPath;
        out.searchAllSlicesDetails.push_back(std::move(item));
    }
}

// ---- The light cache ----

bool TextTraceDatabase::LoadSliceCache(LightSliceCache& cache, const Protocol::SearchAllSlicesParams& params,
                                       uint64_t minTimestamp)
{
    // Old rows go first, so a load that fails below leaves an empty cache for the new search and
    // no mix of two searches.
    cache.Clear();
    cache.rankId = params.rankId;
    cache.searchContent = params.searchContent;
    // The minimum timestamp is spliced in as a number, which leaves the search text as the only
    // placeholder. There is no limit, so every match is loaded. The ROWID is what
    // QuerySliceDetailsByRowIds later uses to read the rest of a row.
    auto statement = CreatePreparedStatement("SELECT ROWID as rowId, name, timestamp - " +
                                             std::to_string(minTimestamp) + " as startTime, duration FROM " +
                                             sliceTable + " WHERE " +
                                             MatchCondition(params.isMatchExact, params.isMatchCase));
    if (!statement) {
        ServerLog::Error("LoadSliceCache: Failed to prepare sql.");
        return false;
    }
    auto rows = TextQuery::OrderedBinder(*statement).Text(params.searchContent).Execute();
    if (!rows) {
        ServerLog::Error("LoadSliceCache: Failed to execute query.");
        return false;
    }
    // This number is the row's position in all the lists filled below. Each pass has to add one
    // entry to every list, or the positions would no longer fit together.
    int32_t row = 0;
    while (rows->Next()) {
        // Each row gets a name entry of its own, even when names repeat, so the name index equals
        // the row number. The third row has number 2, its name under key 2, and 2 as both name
        // index and display position.
        cache.names.emplace(row, rows->GetStringByName("name"));
        cache.sourceKinds.push_back(0);
        cache.nameIndexes.push_back(row);
        cache.rowIds.push_back(rows->GetUint64("rowId"));
        cache.startTimes.push_back(rows->GetUint64("startTime"));
        cache.durations.push_back(rows->GetUint64("duration"));
        // The display order starts as the order in which the rows were read: 0, 1, 2 and so on.
        cache.displayOrder.push_back(static_cast<uint32_t>(row));
        ++row;
    }
    // A search without a match also returns false, like a failed load, but without a log line.
    return row > 0;
}

bool TextTraceDatabase::QuerySliceDetailsByRowIds(const LightSliceCache& /* cache */,
                                                  const std::vector<SliceRowRef>& rows,
                                                  const Protocol::SearchAllSlicesParams& params,
                                                  std::vector<Protocol::SliceDetailItem>& out, uint64_t minTimestamp)
{
    // An empty page is a success: no statement is run and `out` stays as it is.
    if (rows.empty()) {
        return true;
    }
    // One table holds every row: a reference's source kind says nothing here.
    std::vector<SliceRowRef> page = rows;
    std::string ids;
    // The kind is set to 0 in the copy because the details below are stored under kind 0, and the
    // references have to carry the same key. Rows 7 and 3 give the list "7,3".
    for (SliceRowRef& row : page) {
        row.sourceKind = 0;
        ids += (ids.empty() ? "" : ",") + std::to_string(row.rowId);
    }
    // Every spliced value is a number formatted here.
    auto statement = CreatePreparedStatement(
        "SELECT s.ROWID as rowId, s.name, s.timestamp - " + std::to_string(minTimestamp) +
        " as startTime, s.duration, s.depth, t.tid, t.pid FROM " + sliceTable + " s JOIN " + threadTable +
        " t ON s.track_id = t.track_id WHERE s.ROWID IN (" + ids + ")");
    auto details = statement ? statement->ExecuteQuery() : nullptr;
    if (!details) {
        return false;
    }
    // The statement gives the rows in its own order; the page's order is the cache's sort.
    SliceDetailsByRow found;
    // The details are collected first and appended afterwards, as a row's place in the page is not
    // known from the order in which it arrives. The start time is already relative here, so
    // nothing is subtracted.
    while (details->Next()) {
        Protocol::SliceDetailItem item;
        const uint64_t rowId = details->GetUint64("rowId");
        item.name = details->GetStringByName("name");
        item.timestamp = details->GetUint64("startTime");
        item.duration = details->GetUint64("duration");
        item.id = std::to_string(rowId);
        item.tid = details->GetStringByName("tid");
        item.pid = details->GetStringByName("pid");
        item.depth = details->GetUint64("depth");
        item.rankId = params.rankId;
        item.deviceId = params.rankId;
        item.dbPath = params.resultDbPath;
        // The key is the pair of kind 0 and the ROWID, the same pair that the references in `page`
        // hold.
        found.emplace(std::make_pair(uint8_t{0}, rowId), std::move(item));
    }
    AppendInPageOrder(page, found, out);
    return true;
}

}  // namespace Vorn::Module::Timeline

// The shared executors of the memory type, the resource type, the component tables and the
// memory-usage view.

#include <algorithm>
#include <iterator>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/memory/MemoryCurveBuilder.h"
#include "modules/memory/VirtualMemoryDataBase.h"

namespace Vorn::Module::Memory {

using Server::ServerLog;

namespace {

// A floor for the sample vector's capacity, not a cap on the rows: a longer result still grows the
// vector as usual.
constexpr size_t RESERVED_SAMPLES = 2000000;

// Reads by column position, so each statement handed to the component queries must select the name
// first, the reserved size second and the time third. The time is kept as text here, unlike in the
// memory view, where it is read as a number.
Protocol::MemoryComponent ReadComponent(sqlite3_stmt* row)
{
    Protocol::MemoryComponent component;
    component.component = Database::GetColumnText(row, 0);
    component.totalReserved = sqlite3_column_double(row, 1);
    component.timestamp = Database::GetColumnText(row, 2);
    return component;
}

// The time order of ORDER BY on the time column: NULL first, then by number; a stable sort, so
// that equal times keep the order they were read in.
bool EarlierTime(const MemoryViewSample& one, const MemoryViewSample& other)
{
    // A NULL time reads as 0 in the timestamp field, so the flag has to decide before the numbers
    // are compared; otherwise such a row would tie with a real time of 0. Two samples without a
    // time give false both ways round, which the sort needs to treat them as equal.
    if (one.noTime || other.noTime) {
        return one.noTime && !other.noTime;
    }
    return one.timestamp < other.timestamp;
}

void SortByTime(std::vector<MemoryViewSample>& samples)
{
    // One linear pass spares the sort when the rows were already recorded in time order. Equal
    // neighbours count as sorted, so times 1, 1, 3 return here, while 1, 3, 2 go on to the sort.
    if (std::is_sorted(samples.begin(), samples.end(), EarlierTime)) {
        return;
    }
    std::stable_sort(samples.begin(), samples.end(), EarlierTime);
}

// The streams of the samples in order of first appearance, none empty.
void AppendStreams(const std::vector<MemoryViewSample>& samples, std::vector<std::string>& streams)
{
    for (const MemoryViewSample& sample : samples) {
        // A name already in the list is skipped, including one the caller put there: streams "7",
        // "", "7", "2" add "7" and then "2". The search is linear for each sample, so the cost
        // grows with samples times distinct streams.
        if (!sample.stream.empty() && std::find(streams.begin(), streams.end(), sample.stream) == streams.end()) {
            streams.push_back(sample.stream);
        }
    }
}

}  // namespace

// Reports "dynamic" and leaves the graph ids alone when static_op holds no data; otherwise reports
// "static" and appends the distinct ids. The type is written before the query runs, so it already
// says "static" when a later step fails.
bool VirtualMemoryDataBase::ExecuteMemoryTypeQuery(std::string& type, std::vector<std::string>& graphIds)
{
    if (!HasTableData("static_op")) {
        type = "dynamic";
        return true;
    }
    type = "static";
    auto statement = PrepareMemoryQuery("SELECT DISTINCT graphId as graphId FROM static_op;",
                                        "Query memory type. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    // Ids are gathered locally and appended only after the last row was read, so a failed read
    // adds nothing to the caller's list.
    std::vector<std::string> ids;
    if (!StepRows(*statement, "Query memory type",
                  [&ids](sqlite3_stmt* row) { ids.push_back(GetColumnText(row, 0)); })) {
        return false;
    }
    graphIds.insert(graphIds.end(), ids.begin(), ids.end());
    return true;
}

// The given statement must return a number in its first column. With several rows the last one
// decides, and with none the count stays 0, which selects the same type as a count of 0.
bool VirtualMemoryDataBase::ExecuteResourceTypeQuery(std::string& type, const std::string& sql)
{
    auto statement = PrepareMemoryQuery(sql, "Query memory resource type. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    int32_t count = 0;
    if (!StepRows(*statement, "Query memory resource type",
                  [&count](sqlite3_stmt* row) { count = sqlite3_column_int(row, 0); })) {
        return false;
    }
    type = count > 0 ? "Ferrow" : "Pytorch";
    return true;
}

// Reads one page of components. The statement must take the device as parameter 1, the limit as 2
// and the offset as 3. Rows and column headings are both appended only after a complete read, so a
// failure leaves both lists as they were.
bool VirtualMemoryDataBase::ExecuteComponentDetailQuery(const Protocol::MemoryComponentParams& params,
                                                        std::vector<Protocol::MemoryColumnAttr>& columns,
                                                        std::vector<Protocol::MemoryComponent>& rows,
                                                        const std::string& sql)
{
    Page page;
    if (!ResolveLimitedPage(params.pageSize, params.currentPage, page)) {
        return false;
    }
    auto statement = PrepareMemoryQuery(sql, "Query component detail. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    BindDeviceId(*statement, 1, params.deviceId);
    statement->BindInt64(2, page.limit);
    statement->BindInt64(3, page.offset);
    std::vector<Protocol::MemoryComponent> read;
    if (!StepRows(*statement, "Query component detail",
                  [&read](sqlite3_stmt* row) { read.push_back(ReadComponent(row)); })) {
        return false;
    }
    std::move(read.begin(), read.end(), std::back_inserter(rows));
    columns.insert(columns.end(), componentColumns.begin(), componentColumns.end());
    return true;
}

// The unpaged counterpart of the detail query: same column order and same all-or-nothing append,
// but the statement takes the device as its only bound parameter.
bool VirtualMemoryDataBase::ExecuteEntireComponentTableQuery(const Protocol::MemoryComponentParams& params,
                                                             std::vector<Protocol::MemoryComponent>& rows,
                                                             const std::string& sql)
{
    auto statement = PrepareMemoryQuery(sql, "Query entire component table. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    BindDeviceId(*statement, 1, params.deviceId);
    std::vector<Protocol::MemoryComponent> read;
    if (!StepRows(*statement, "Query entire component table",
                  [&read](sqlite3_stmt* row) { read.push_back(ReadComponent(row)); })) {
        return false;
    }
    std::move(read.begin(), read.end(), std::back_inserter(rows));
    return true;
}

bool VirtualMemoryDataBase::ExecuteComponentsTotalNumQuery(const Protocol::MemoryComponentParams& params,
                                                           int64_t& count, const std::string& sql)
{
    auto statement = PrepareMemoryQuery(sql, "Query components total num. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    BindDeviceId(*statement, 1, params.deviceId);
    // Starting from the caller's value means a statement that returns no row leaves the count
    // unchanged, while still reporting success.
    int64_t read = count;
    if (!StepRows(*statement, "Query components total num",
                  [&read](sqlite3_stmt* row) { read = sqlite3_column_int(row, 0); })) {
        return false;
    }
    count = read;
    return true;
}

// Extends the caller's statement in place, so the text must already end inside a WHERE clause,
// with the device as parameter 1 and no ORDER BY of its own. It must select component, time,
// allocated, reserved, active and stream in that order.
bool VirtualMemoryDataBase::ExecuteMemoryViewQuery(const Protocol::MemoryViewParams& params,
                                                   std::vector<MemoryViewSample>& samples,
                                                   std::vector<std::string>& streams, std::string& sql,
                                                   SampleOrder order)
{
    // A type other than these two gets no extra condition and so reads every component the given
    // statement selects.
    if (params.type == "Overall") {
        sql += std::string(" AND component != '") + zevkComponent + "' ";
    } else if (params.type == "Stream") {
        sql += std::string(" AND stream <> '' AND component = '") + zevkQormComponent + "'";
    }
    // Reading by id leaves the time sort to SortByTime below, where rows of equal time keep their
    // id order. ORDER BY timestamp alone promises no order among equal times.
    sql += order == SampleOrder::BY_RECORD ? " ORDER BY id ASC" : " ORDER BY timestamp ASC";
    auto statement = PrepareMemoryQuery(sql, "Query memory view. Failed to prepare sql. Error: ");
    if (statement == nullptr) {
        return false;
    }
    BindDeviceId(*statement, 1, params.deviceId);
    // Reserving up front avoids repeated regrowth, which would move every sample read so far
    // together with its strings.
    if (samples.capacity() < RESERVED_SAMPLES) {
        samples.reserve(RESERVED_SAMPLES);
    }
    bool onlyQorm = true;
    const bool read = StepRows(*statement, "Query memory view", [&](sqlite3_stmt* row) {
        MemoryViewSample& sample = samples.emplace_back();
        AssignColumnText(row, 0, sample.component);
        // The type is asked for before the value is read as a double, because SQLite leaves the
        // reported type undefined once a conversion has taken place.
        sample.noTime = sqlite3_column_type(row, 1) == SQLITE_NULL;
        sample.timestamp = sqlite3_column_double(row, 1);
        sample.totalAllocated = sqlite3_column_double(row, 2);
        sample.totalReserved = sqlite3_column_double(row, 3);
        sample.totalActive = sqlite3_column_double(row, 4);
        AssignColumnText(row, 5, sample.stream);
        onlyQorm = onlyQorm && sample.component == qormComponent;
    });
    // Rows are written straight into the caller's vector, so a failed read would leave part of a
    // result there; both lists are emptied, including anything they held before the call.
    if (!read) {
        samples.clear();
        streams.clear();
        return false;
    }
    if (order == SampleOrder::BY_RECORD) {
        SortByTime(samples);
    }
    // Runs after the sort, so streams are listed by their earliest time rather than by record id.
    AppendStreams(samples, streams);
    if (onlyQorm) {
        allQormRows.store(true);
    }
    return true;
}

// Chooses the curves by the same type names the query filters on, so both calls need the same
// params. It reads the flag the query may have set, and therefore has to run after it.
bool VirtualMemoryDataBase::BuildMemoryView(const Protocol::MemoryViewParams& params,
                                            const std::vector<MemoryViewSample>& samples,
                                            const std::vector<std::string>& streams,
                                            Protocol::MemoryViewData& result) const
{
    MemoryCurveBuilder builder(samples, streams, allQormRows.load());
    if (params.type == "Overall") {
        builder.BuildOverall(result);
    } else if (params.type == "Stream") {
        builder.BuildStreams(result);
    } else {
        builder.BuildComponents(result);
    }
    return true;
}

// Takes the statement by value because the query appends to it. The short circuit means that the
// result is not touched when the query fails.
bool VirtualMemoryDataBase::RunMemoryView(const Protocol::MemoryViewParams& params, Protocol::MemoryViewData& result,
                                          std::string sql, SampleOrder order)
{
    std::vector<MemoryViewSample> samples;
    std::vector<std::string> streams;
    return ExecuteMemoryViewQuery(params, samples, streams, sql, order) &&
           BuildMemoryView(params, samples, streams, result);
}

}  // namespace Vorn::Module::Memory

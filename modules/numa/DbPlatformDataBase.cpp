/*
 * Serves NUMA metrics from read-only SQLite databases: levels, titles, scaling maxima, metric
 * values and the counter curve of a single level. Each query prepares a statement, steps through
 * its rows and reports failure through its return value. Stored timestamps are absolute, while
 * counter requests and the points returned for them are relative to the smallest stored timestamp,
 * which is computed once and cached under a lock. A counter request passes through that origin,
 * the sample query and the unit lookup before it becomes JSON points. The free functions at the
 * end find an open trace database that holds the NUMA tables.
 */
#include "modules/numa/DbPlatformDataBase.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "modules/numa/PlatformDatabases.h"
#include "database/ReadOnlyFile.h"
#include "database/SqliteHandle.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/numa/PlatformRows.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::FullDb {

using Platform::ReadAllRows;
using Server::ServerLog;

namespace {

// The rowid serves as the level id; the joins and the unit lookup below match metrics against that
// same rowid.
constexpr const char* LEVELS_SQL =
    "SELECT rowid AS level_id, title0_id, title1_id, title2_id FROM NUMA_LEVELS_HIERARCHY_NAMES";
constexpr const char* TITLES_SQL =
    "SELECT unique_id AS id, name, description, measurement_unit, summary_flag FROM NUMA_TITLES_NAMES";
constexpr const char* SCALING_SQL = "SELECT level_id, max_value FROM NUMA_SCALING_VALUES";
// The inner join supplies each value's top title, and also drops metrics whose level has no row in
// the hierarchy table.
constexpr const char* VALUES_SQL =
    "SELECT m.ts, m.levels_id, m.value, l.title0_id FROM NUMA_METRICS m JOIN NUMA_LEVELS_HIERARCHY_NAMES l ON "
    "m.levels_id = l.rowid ORDER BY m.ts ASC";
constexpr const char* TIME_ORIGIN_SQL = "SELECT MIN(ts) AS min_ts FROM NUMA_METRICS";
// Picks the deepest title a level has, since 0 stands for no title: ids 3, 7, 0 look up title 7,
// and ids 3, 0, 0 look up title 3. A level with no title, or one whose title is absent from the
// titles table, yields no row.
constexpr const char* UNIT_SQL =
    "SELECT titles.measurement_unit FROM NUMA_LEVELS_HIERARCHY_NAMES as levels JOIN NUMA_TITLES_NAMES as titles ON "
    "titles.unique_id = COALESCE( NULLIF(levels.title2_id, 0), NULLIF(levels.title1_id, 0), "
    "NULLIF(levels.title0_id, 0)) WHERE levels.rowid = ?";
// The counter statement is joined from these three pieces. The range piece adds two parameters
// after the level id, so it may be included only when both bounds are bound as well.
constexpr const char* COUNTER_SQL = "SELECT metrics.ts, metrics.value FROM NUMA_METRICS metrics WHERE metrics.levels_id = ? ";
constexpr const char* COUNTER_RANGE_SQL = " AND metrics.ts >= ? AND metrics.ts <= ? ";
constexpr const char* COUNTER_ORDER_SQL = " ORDER BY metrics.ts ASC";

constexpr const char* DEFAULT_UNIT = "Value";
constexpr int64_t NO_LEVEL = -1;

// The level id a "threadId" names, read as the C library's decimal text-to-long-long reads
// it: leading white space and one sign, then digits up to the first other character. None
// when no digit follows, or when the number leaves the signed 64-bit range.
std::optional<int64_t> ReadLevelId(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    uint64_t magnitude = 0;
    // Unsigned reading refuses a second sign, as the C library does.
    const auto [next, error] = std::from_chars(text.data() + at, text.data() + text.size(), magnitude);
    constexpr uint64_t largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further than the positive: a magnitude of 2^63 passes with a
    // minus sign and is refused without one. Text such as "12abc" gives 12, and an empty or
    // sign-only text fails in the reading itself.
    if (error != std::errc() || magnitude > largest + (negative ? 1U : 0U)) {
        return std::nullopt;
    }
    // The subtraction is done unsigned because negating 2^63 as a signed number would overflow;
    // for "-5" it wraps to 2^64 - 5, which converts to -5.
    return negative ? static_cast<int64_t>(0U - magnitude) : static_cast<int64_t>(magnitude);
}

// The text as a JSON string value, quotes included.
std::string JsonStringOf(const std::string& text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The explicit length keeps an embedded zero byte from cutting the text short, and the writer
    // escapes quotes and control characters, so the result can stand as an object key.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

// The value as C's "%f" prints it.
std::string FixedText(double value)
{
    // The first call only measures, as a large double can print to hundreds of digits. The second
    // writes the text, with its closing zero landing on the string's own terminator: 1.5 becomes
    // "1.500000".
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

}  // namespace

DbPlatformDataBase::DbPlatformDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Platform::VirtualPlatformDataBase(std::move(lock))
{
}

DbPlatformDataBase::~DbPlatformDataBase() = default;

// Opens a file at most once: a second call on an open object fails and keeps the current
// connection. The clear request and the path are checked before the state lock is taken, so a
// refused call never waits for it.
bool DbPlatformDataBase::OpenDb(const std::string& path, bool clear)
{
    if (clear) {
        ServerLog::Error("[Platform] The platform database is read-only and is never cleared: ", path);
        return false;
    }
    if (!FileUtil::CheckPathSecurity(path, FileUtil::MODE_DATABASE).passed) {
        ServerLog::Error("[Platform] This db path is illegal. Db path: ", path);
        return false;
    }
    auto lock = LockState();
    if (isOpen) {
        ServerLog::Error("The db file has been opened.");
        return false;
    }
    std::string cause;
    // The connection stays in a local handle until it is known to be valid, so a failed open
    // leaves the member, the open flag and the stored path unchanged.
    SqliteConnectionHandle handle = OpenReadOnlyFile(path, cause);
    if (!handle) {
        ServerLog::Error("[Platform] Failed to open the database read-only: ", path, ", cause: ", cause);
        return false;
    }
    db = std::move(handle);
    isOpen = true;
    dbPath = path;
    return true;
}

// Closes the platform databases of this class first and only then clears the manager's platform
// entries. Databases of another class are not closed here, but the clearing call still covers the
// whole platform kind.
void DbPlatformDataBase::Reset()
{
    ServerLog::Info("DbPlatformDataBase::Reset - started");
    auto& manager = Timeline::DataBaseManager::Instance();
    for (const auto& database : Timeline::GetAllPlatformDatabases()) {
        const auto platform = std::dynamic_pointer_cast<DbPlatformDataBase>(database);
        if (!platform) {
            continue;
        }
        // Caught per database, so one that throws while closing does not keep the rest from being
        // closed or the entries from being cleared.
        try {
            platform->Close();
        } catch (...) {
            ServerLog::Error("CloseDB failed during DbPlatformDataBase::Reset");
        }
    }
    ServerLog::Info("DbPlatformDataBase::Reset - DBs closed");
    manager.ClearDatabases(Timeline::DatabaseKind::PLATFORM);
    ServerLog::Info("DbPlatformDataBase::Reset - completed");
}

// Fills the map by level id; an entry already there under the same id is overwritten. Rows stored
// before a read error stay in the map, so the contents are complete only when the call returns
// true.
bool DbPlatformDataBase::QueryLevelsHierarchy(std::map<int64_t, Platform::PlatformLevel>& levels)
{
    const auto statement = CreatePreparedStatement(LEVELS_SQL);
    // A statement that could not be prepared becomes a null result here, so the single check of
    // rows covers both failures.
    const auto rows = statement ? statement->ExecuteQuery() : nullptr;
    return rows && ReadAllRows(*rows, "QueryLevelsHierarchy", [&levels](const SqliteResultSet& row) {
               const Platform::PlatformLevel level{row.GetInt64("level_id"), row.GetInt64("title0_id"),
                                                   row.GetInt64("title1_id"), row.GetInt64("title2_id")};
               levels[level.levelId] = level;
           });
}

bool DbPlatformDataBase::QueryMetricDefinitions(std::map<int64_t, Platform::PlatformTitle>& titles)
{
    const auto statement = CreatePreparedStatement(TITLES_SQL);
    const auto rows = statement ? statement->ExecuteQuery() : nullptr;
    return rows && ReadAllRows(*rows, "QueryMetricDefinitions", [&titles](const SqliteResultSet& row) {
               Platform::PlatformTitle title{row.GetInt64("id"), row.GetStringByName("name"),
                                             row.GetStringByName("description"),
                                             row.GetStringByName("measurement_unit"), row.GetInt64("summary_flag")};
               // Several rows with the same id leave the last one read in the map.
               titles[title.titleId] = std::move(title);
           });
}

// Maps each level to its maximum. A level without a scaling row gets no entry, so a caller has to
// expect ids that are missing from the map.
bool DbPlatformDataBase::QueryScalingValuesData(std::map<int64_t, double>& maxima)
{
    const auto statement = CreatePreparedStatement(SCALING_SQL);
    if (!statement) {
        ServerLog::Error("QueryScalingValuesData - CreatPreparedStatement failed");
        return false;
    }
    const auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("QueryScalingValuesData - ExecuteQuery failed");
        return false;
    }
    return ReadAllRows(*rows, "QueryScalingValuesData", [&maxima](const SqliteResultSet& row) {
        maxima[row.GetInt64("level_id")] = row.GetDouble("max_value");
    });
}

// Appends in time order and does not empty the vector first; the timestamps are the stored ones,
// with no origin subtracted.
bool DbPlatformDataBase::QueryMetricValues(std::vector<Platform::PlatformMetricValue>& values)
{
    const auto statement = CreatePreparedStatement(VALUES_SQL);
    const auto rows = statement ? statement->ExecuteQuery() : nullptr;
    return rows && ReadAllRows(*rows, "QueryMetricValues", [&values](const SqliteResultSet& row) {
               values.push_back({row.GetInt64("ts"), row.GetInt64("levels_id"), row.GetDouble("value"),
                                 row.GetInt64("title0_id")});
           });
}

// Gives the smallest stored timestamp, the zero point of counter requests. Only a successful read
// is cached, so after a failure the next call tries again.
bool DbPlatformDataBase::QueryMetricTimeOrigin(int64_t& origin)
{
    // Held across the query, so concurrent first calls compute the origin once.
    const auto lock = LockPath();
    if (timeOriginCached) {
        origin = timeOrigin;
        return true;
    }
    const auto statement = CreatePreparedStatement(TIME_ORIGIN_SQL);
    if (!statement) {
        ServerLog::Error("QueryMetricTimeOrigin - CreatPreparedStatement failed");
        return false;
    }
    const auto rows = statement->ExecuteQuery();
    if (!rows || !rows->Next()) {
        ServerLog::Error("QueryMetricTimeOrigin - ExecuteQuery failed");
        return false;
    }
    // An empty table gives NULL, read as 0.
    timeOrigin = std::max<int64_t>(rows->GetInt64("min_ts"), 0);
    timeOriginCached = true;
    origin = timeOrigin;
    return true;
}

// Looks up the unit through the deepest title of the level. The output is written only on success,
// and a level without a matching title counts as failure.
bool DbPlatformDataBase::QueryMeasurementUnit(int64_t levelId, std::string& unit)
{
    const auto statement = CreatePreparedStatement(UNIT_SQL);
    if (!statement) {
        ServerLog::Error("QueryMeasurementUnit - CreatPreparedStatement failed");
        return false;
    }
    statement->BindInt64(statement->TakeNextParamIndex(), levelId);
    const auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("QueryMeasurementUnit - ExecuteQuery failed");
        return false;
    }
    if (!rows->Next()) {
        // No row can mean an empty result or a read error. Only the error is logged here, though
        // both return false.
        if (rows->GetResultCode() != SQLITE_DONE) {
            ServerLog::Error("QueryMeasurementUnit - reading rows failed: ", rows->GetErrorMessage());
        }
        return false;
    }
    unit = rows->GetStringByName("measurement_unit");
    return true;
}

// Takes times relative to the origin but appends samples with their stored timestamps, so the
// caller has to subtract the origin itself. With origin 1000, a request for 50 to 80 reads
// timestamps 1050 to 1080, both ends included.
bool DbPlatformDataBase::QueryPlatformCounterData(int64_t levelId, uint64_t startTime, uint64_t endTime,
                                                  std::vector<Platform::PlatformCounterSample>& samples)
{
    int64_t signedOrigin = 0;
    if (!QueryMetricTimeOrigin(signedOrigin)) {
        ServerLog::Error("QueryPlatformCounterData - QueryMetricTimeOrigin failed");
        return false;
    }
    const auto origin = static_cast<uint64_t>(signedOrigin);
    // Checking the larger bound covers both additions below; without it a sum could wrap round to
    // a small timestamp and select the wrong range.
    if (std::max(startTime, endTime) > std::numeric_limits<uint64_t>::max() - origin) {
        ServerLog::Error("QueryPlatformCounterData - time range overflows timestamp origin");
        return false;
    }
    // Equal bounds mean no time filter at all, so 0 to 0 reads the whole curve of the level.
    const bool ranged = startTime != endTime;
    std::string sql = COUNTER_SQL;
    if (ranged) {
        sql += COUNTER_RANGE_SQL;
    }
    sql += COUNTER_ORDER_SQL;
    const auto statement = CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("QueryPlatformCounterData - CreatPreparedStatement failed");
        return false;
    }
    // Parameters are taken in the order the pieces were joined: level, then start, then end.
    statement->BindInt64(statement->TakeNextParamIndex(), levelId);
    if (ranged) {
        statement->BindUint64(statement->TakeNextParamIndex(), startTime + origin);
        statement->BindUint64(statement->TakeNextParamIndex(), endTime + origin);
    }
    const auto rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Error("QueryPlatformCounterData - ExecuteQuery failed");
        return false;
    }
    const bool complete = ReadAllRows(*rows, "QueryPlatformCounterData", [&samples](const SqliteResultSet& row) {
        samples.push_back({row.GetInt64("ts"), row.GetDouble("value")});
    });
    ServerLog::Info("QueryPlatformCounterData - got ", samples.size(), " rows");
    return complete;
}

// Turns one level's samples into points with relative times and a small JSON text, such as
// {"Value":1.500000}. Any point already in the output list is kept, since new ones are appended.
bool DbPlatformDataBase::QueryUnitCounter(const Protocol::UnitCounterParams& params, uint64_t /* minTimestamp */,
                                          std::vector<Protocol::UnitCounterPoint>& points)
{
    const auto startTime = static_cast<uint64_t>(params.startTime);
    const auto endTime = static_cast<uint64_t>(params.endTime);
    ServerLog::Info("DbPlatformDataBase::QueryUnitCounter - metric: ", params.threadName,
                    ", threadId: ", params.threadId, ", startTime: ", startTime, ", endTime: ", endTime);
    int64_t levelId = NO_LEVEL;
    if (!params.threadId.empty()) {
        const auto read = ReadLevelId(params.threadId);
        if (!read.has_value()) {
            ServerLog::Info("DbPlatformDataBase::QueryUnitCounter - invalid threadId, treating as ALL: ",
                            params.threadId);
            return false;
        }
        levelId = *read;
    }
    // Needed again here because the samples come back with stored timestamps; the counter query
    // below then finds this value in the cache.
    int64_t origin = 0;
    if (!QueryMetricTimeOrigin(origin)) {
        ServerLog::Error("DbPlatformDataBase::QueryUnitCounter - QueryMetricTimeOrigin failed");
        return false;
    }
    std::vector<Platform::PlatformCounterSample> samples;
    if (!QueryPlatformCounterData(levelId, startTime, endTime, samples)) {
        ServerLog::Error("DbPlatformDataBase::QueryUnitCounter - QueryPlatformCounterData failed");
        return false;
    }
    std::string unit;
    // A missing unit does not fail the request: the points are still built, with the default unit
    // as their key.
    if (!QueryMeasurementUnit(levelId, unit)) {
        ServerLog::Error("DbPlatformDataBase::QueryUnitCounter - QueryMeasurementUnit failed");
        unit.clear();
    }
    // Built once before the loop, as the key is the same for every point.
    const std::string key = JsonStringOf(unit.empty() ? DEFAULT_UNIT : unit);
    bool emitted = false;
    double last = 0;
    for (const auto& sample : samples) {
        // An infinite sample has no JSON number ("%f" prints "inf"): it is drawn as 0, as the
        // NUMA overview counts a value it cannot show.
        const double value = std::isfinite(sample.value) ? sample.value : 0;
        // Runs of equal values keep only their first sample: 5, 5, 7, 7, 5 gives three points, 5,
        // 7 and 5. The flag is needed because the remembered value starts at 0, and a first sample
        // of 0 would otherwise be dropped. The comparison uses the replaced value, so an infinite
        // sample after a 0 adds nothing.
        if (emitted && value == last) {
            continue;
        }
        // Signed: a sample before the origin (stored below 0) sits at 0, not at 2^64 - x.
        const uint64_t timestamp = sample.ts < origin ? 0 : static_cast<uint64_t>(sample.ts - origin);
        points.push_back({timestamp, "{" + key + ":" + FixedText(value) + "}"});
        last = value;
        emitted = true;
    }
    ServerLog::Info("DbPlatformDataBase::QueryUnitCounter - returned ", points.size(), " data points");
    return true;
}

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Numa {

// Built on the first call and shared from then on; the returned reference stays valid because the
// list is static.
const std::vector<std::string>& NumaTableNames()
{
    static const std::vector<std::string> names = {"NUMA_TITLES_NAMES", "NUMA_LEVELS_HIERARCHY_NAMES", "NUMA_METRICS",
                                                   "NUMA_SCALING_VALUES"};
    return names;
}

// The order of the checks matters: a null pointer or a closed database ends the test before its
// tables are looked up.
bool HasNumaMetricsTable(const std::shared_ptr<Timeline::VirtualTraceDatabase>& database)
{
    // Most profiler databases carry no platform metrics: their absence is no error to log.
    return database && database->IsOpen() && database->FindMissingTable(NumaTableNames()) == std::string();
}

// Tries the rank first and the file second. A rank whose database lacks the NUMA tables does not
// end the search, so the file still gets its turn; the result is null when neither one fits, and
// callers have to check for that.
std::shared_ptr<Timeline::VirtualTraceDatabase> GetNumaDatabase(const RankId& rank, const DbPath& file)
{
    if (!rank.Empty()) {
        if (auto database = Timeline::GetTraceDatabase(rank); HasNumaMetricsTable(database)) {
            return database;
        }
    }
    if (!file.Empty()) {
        if (auto database = Timeline::GetTraceDatabase(file); HasNumaMetricsTable(database)) {
            return database;
        }
    }
    return nullptr;
}

}  // namespace Vorn::Module::Numa

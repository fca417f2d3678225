#include "modules/numa/NumaMetricRepository.h"

#include <string>
#include <utility>

#include "framework/ServerLog.h"
#include "modules/numa/PlatformRows.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"

namespace Vorn::Module::Numa {

using Server::ServerLog;

namespace {

// The samples are aggregated per level in one pass before they meet the level and title
// joins: joining every sample to its level would make SQLite index all samples first (the
// profiler's file has no index on NUMA_METRICS), at several times the cost of the scan.
// Without a range the same pass yields the origin (the smallest time of all samples).
constexpr const char* WHOLE_RANGE_SAMPLES_SQL =
    "WITH samples AS (SELECT levels_id, COUNT(value) AS sample_count, SUM(value) AS value_sum, AVG(value) AS "
    "value_avg, MIN(ts) AS first_ts, MAX(ts) AS last_ts FROM NUMA_METRICS GROUP BY levels_id), metric_origin AS "
    "(SELECT MIN(first_ts) AS min_ts FROM samples) ";
// With a range the origin comes first: the range is relative to it.
constexpr const char* RANGED_SAMPLES_SQL =
    "WITH metric_origin AS (SELECT MIN(ts) AS min_ts FROM NUMA_METRICS), samples AS (SELECT metrics.levels_id AS "
    "levels_id, COUNT(metrics.value) AS sample_count, SUM(metrics.value) AS value_sum, AVG(metrics.value) AS "
    "value_avg, MIN(metrics.ts) AS first_ts, MAX(metrics.ts) AS last_ts FROM NUMA_METRICS metrics CROSS JOIN "
    "metric_origin WHERE metrics.ts - metric_origin.min_ts >= ? AND metrics.ts - metric_origin.min_ts <= ? GROUP "
    "BY metrics.levels_id) ";
// One row per level whose first title exists; a level without samples (in the range) too.
// Rates ('gb/s', 'gops/s' after trimming and lower-casing) are summed, the rest averaged.
constexpr const char* LEVELS_SQL =
    "SELECT levels.rowid AS level_id, CASE WHEN title2.unique_id IS NOT NULL THEN 2 WHEN title1.unique_id IS NOT "
    "NULL THEN 1 ELSE 0 END AS hierarchy_depth, title0.name AS socket_name, COALESCE(title1.name, '') AS "
    "numa_name, COALESCE(title2.name, title1.name, title0.name) AS metric_name, "
    "COALESCE(NULLIF(title2.description, ''), NULLIF(title1.description, ''), title0.description, '') AS "
    "description, COALESCE(NULLIF(title2.measurement_unit, ''), NULLIF(title1.measurement_unit, ''), "
    "title0.measurement_unit, '') AS measurement_unit, COALESCE(samples.sample_count, 0) AS sample_count, CASE "
    "WHEN LOWER(TRIM(COALESCE(NULLIF(title2.measurement_unit, ''), NULLIF(title1.measurement_unit, ''), "
    "title0.measurement_unit, ''))) IN ('gb/s', 'gops/s') THEN samples.value_sum ELSE samples.value_avg END AS "
    "metric_value, samples.first_ts - metric_origin.min_ts AS min_ts, samples.last_ts - metric_origin.min_ts AS "
    "max_ts FROM NUMA_LEVELS_HIERARCHY_NAMES levels CROSS JOIN metric_origin JOIN NUMA_TITLES_NAMES title0 ON "
    "title0.unique_id = levels.title0_id LEFT JOIN NUMA_TITLES_NAMES title1 ON title1.unique_id = "
    "NULLIF(levels.title1_id, 0) LEFT JOIN NUMA_TITLES_NAMES title2 ON title2.unique_id = NULLIF(levels.title2_id, "
    "0) LEFT JOIN samples ON samples.levels_id = levels.rowid "
    "WHERE COALESCE(title2.name, title1.name, title0.name) NOT IN ('External Traffic Impact', 'Total External "
    "Traffic Impact') GROUP BY levels.rowid ORDER BY levels.rowid";

NumaMetricRow ReadRow(const SqliteResultSet& row)
{
    NumaMetricRow metric;
    metric.levelId = row.GetInt64("level_id");
    metric.hierarchyDepth = static_cast<int32_t>(row.GetInt64("hierarchy_depth"));
    metric.socketName = row.GetStringByName("socket_name");
    metric.numaName = row.GetStringByName("numa_name");
    metric.metricName = row.GetStringByName("metric_name");
    metric.description = row.GetStringByName("description");
    metric.measurementUnit = row.GetStringByName("measurement_unit");
    metric.sampleCount = row.GetUint64("sample_count");
    metric.hasValue = metric.sampleCount != 0;
    metric.metricValue = row.GetDouble("metric_value");
    // Never below 0 for numeric times; a text where a time belongs must not wrap to 2^64 - x.
    metric.minTs = row.GetUint64("min_ts");
    metric.maxTs = row.GetUint64("max_ts");
    return metric;
}

}  // namespace

NumaMetricRepository::NumaMetricRepository(std::shared_ptr<Timeline::VirtualTraceDatabase> database)
    : database(std::move(database))
{
}

bool NumaMetricRepository::QueryMetrics(uint64_t startTime, uint64_t endTime, std::vector<NumaMetricRow>& rows)
{
    if (!database) {
        ServerLog::Error("NumaMetricRepository: database is null");
        return false;
    }
    const bool ranged = startTime < endTime;
    const std::string sql = std::string(ranged ? RANGED_SAMPLES_SQL : WHOLE_RANGE_SAMPLES_SQL) + LEVELS_SQL;
    const auto statement = database->CreatePreparedStatement(sql);
    if (!statement) {
        ServerLog::Error("NumaMetricRepository: failed to create prepared statement");
        return false;
    }
    if (ranged) {
        statement->BindUint64(statement->TakeNextParamIndex(), startTime);
        statement->BindUint64(statement->TakeNextParamIndex(), endTime);
    }
    const auto result = statement->ExecuteQuery();
    if (!result) {
        ServerLog::Error("NumaMetricRepository: failed to execute metric query");
        return false;
    }
    return Platform::ReadAllRows(*result, "NumaMetricRepository",
                                 [&rows](const SqliteResultSet& row) { rows.push_back(ReadRow(row)); });
}

}  // namespace Vorn::Module::Numa

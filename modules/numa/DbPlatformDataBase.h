#pragma once
// The platform database: a second, read-only connection to a profiler database that carries
// the host's platform metrics in four tables (NUMA_TITLES_NAMES, NUMA_LEVELS_HIERARCHY_NAMES,
// NUMA_METRICS, NUMA_SCALING_VALUES), found through the file's platform file id. It answers
// the project import (levels, titles, scaling maxima, samples: the "Platform Metrics" tracks)
// and the timeline's "unit/counter" requests of those tracks.
//
// A level is the title path title0 -> title1 -> title2 (0: no title at that depth); its
// deepest non-zero title names the metric and gives the unit. Counter times are relative to
// the time origin, the smallest sample time (0 when negative or when there are no samples).
//   samples of level 3 at 100, 110, 120 with 5, 5, 7 in "GB/s"
//   -> points {0, {"GB/s":5.000000}}, {20, {"GB/s":7.000000}}

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/RankIds.h"
#include "database/PlatformFileId.h"
#include "modules/numa/VirtualPlatformDataBase.h"

namespace Vorn::Module::Timeline {
class VirtualTraceDatabase;
}  // namespace Vorn::Module::Timeline

namespace Vorn::Module::Platform {

// One level of the metric hierarchy: up to three titles, 0 meaning none at that depth.
struct PlatformLevel {
    int64_t levelId = 0;
    int64_t title0Id = 0;
    int64_t title1Id = 0;
    int64_t title2Id = 0;
};

struct PlatformTitle {
    int64_t titleId = 0;
    std::string name;
    std::string description;
    std::string measurementUnit;
    int64_t summaryFlag = 0;  // handed on, not interpreted
};

struct PlatformMetricValue {
    int64_t ts = 0;
    int64_t levelId = 0;
    double value = 0.0;
    int64_t title0Id = 0;
};

// One sample of a counter track, its time as stored.
struct PlatformCounterSample {
    int64_t ts = 0;
    double value = 0.0;
};

}  // namespace Vorn::Module::Platform

namespace Vorn::Module::FullDb {

class DbPlatformDataBase : public Platform::VirtualPlatformDataBase {
public:
    explicit DbPlatformDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbPlatformDataBase() override;

    // Opens the profiler file read-only: this connection never writes, and the user's file
    // is never created or cleared through it (`clear` is refused).
    bool OpenDb(const std::string& path, bool clear) override;

    // Closes and forgets every platform database.
    static void Reset();

    // The reads of the metric tables. Each fills its output without clearing it first (a
    // repeated key is overwritten by the later row). False when the statement cannot be
    // made or run, or when reading ends in an SQLite error; the rows read before stay.
    bool QueryLevelsHierarchy(std::map<int64_t, Platform::PlatformLevel>& levels);
    bool QueryMetricDefinitions(std::map<int64_t, Platform::PlatformTitle>& titles);
    bool QueryScalingValuesData(std::map<int64_t, double>& maxima);
    // Samples whose level exists, earliest first.
    bool QueryMetricValues(std::vector<Platform::PlatformMetricValue>& values);
    // The smallest sample time (0 when negative or without samples), read once and kept.
    bool QueryMetricTimeOrigin(int64_t& origin);
    // The unit of the level's deepest non-zero title; false when the level or title is missing.
    bool QueryMeasurementUnit(int64_t levelId, std::string& unit);
    // The level's samples, earliest first; with `startTime` != `endTime` only those inside
    // [origin + startTime, origin + endTime]. False when that range passes 2^64 - 1.
    bool QueryPlatformCounterData(int64_t levelId, uint64_t startTime, uint64_t endTime,
                                  std::vector<Platform::PlatformCounterSample>& samples);

    // "threadId" is the level id in decimal (empty: level -1). One point per change of
    // value, relative to the time origin, valued {"<unit>":<value>} ("Value" without unit).
    bool QueryUnitCounter(const Protocol::UnitCounterParams& params, uint64_t minTimestamp,
                          std::vector<Protocol::UnitCounterPoint>& points) override;

private:
    bool timeOriginCached = false;
    int64_t timeOrigin = 0;
};

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Numa {

// The four tables a profiler database carries its platform metrics in.
const std::vector<std::string>& NumaTableNames();

// True when the connection is open and holds all four NUMA tables.
bool HasNumaMetricsTable(const std::shared_ptr<Timeline::VirtualTraceDatabase>& database);
// The trace connection of the rank (as the request's project means it) when it holds the NUMA
// tables, else that of the file (direct lookup, then by normalised path); null when neither
// does. Empty ids are skipped.
std::shared_ptr<Timeline::VirtualTraceDatabase> GetNumaDatabase(const RankId& rank, const DbPath& file);

}  // namespace Vorn::Module::Numa

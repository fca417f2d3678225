#pragma once
// The one query behind the NUMA overview: per level of the NUMA level hierarchy, its names,
// description and unit and the aggregate of its samples in a time range, in level-id order.
// Rate units ("GB/s", "GOps/s", any case, blanks around) are summed, every other unit is
// averaged. Times are relative to the smallest sample time of the whole table.
//   level 4 "Socket 0" / "NUMA 1" / "DRAM Read Bandwidth" in GB/s, samples 2 and 3 at 10 and 30
//   -> {levelId 4, depth 2, "Socket 0", "NUMA 1", "DRAM Read Bandwidth", unit "GB/s",
//       sampleCount 2, metricValue 5, minTs 10 - origin, maxTs 30 - origin}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vorn::Module::Timeline {
class VirtualTraceDatabase;
}  // namespace Vorn::Module::Timeline

namespace Vorn::Module::Numa {

struct NumaMetricRow {
    int64_t levelId = 0;
    // 2 when the level's third title exists, else 1 when its second does, else 0.
    int32_t hierarchyDepth = 0;
    std::string socketName;
    std::string numaName;    // empty without a second title
    std::string metricName;  // the deepest existing title's name
    std::string description;
    std::string measurementUnit;
    bool hasValue = false;  // sampleCount != 0
    uint64_t sampleCount = 0;
    double metricValue = 0;
    uint64_t minTs = 0;
    uint64_t maxTs = 0;
};

class NumaMetricRepository {
public:
    explicit NumaMetricRepository(std::shared_ptr<Timeline::VirtualTraceDatabase> database);

    // Appends one row per level. The range applies only when `startTime` < `endTime`; a
    // level without samples in it still gives its row. False when the connection is missing,
    // the statement cannot be made or run, or reading ends in an SQLite error (the rows read
    // until then stay appended).
    bool QueryMetrics(uint64_t startTime, uint64_t endTime, std::vector<NumaMetricRow>& rows);

private:
    std::shared_ptr<Timeline::VirtualTraceDatabase> database;
};

}  // namespace Vorn::Module::Numa

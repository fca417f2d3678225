#pragma once
// The platform database over a profiler database read in place, and the ids its data goes
// by: the platform data of a profiler file is kept under "<first rank id>#platform".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "database/Database.h"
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
    int64_t summaryFlag = 0;
};

struct PlatformMetricValue {
    int64_t ts = 0;
    int64_t levelId = 0;
    double value = 0.0;
    int64_t title0Id = 0;
};

}  // namespace Vorn::Module::Platform

namespace Vorn::Module::FullDb {

class DbPlatformDataBase : public Platform::VirtualPlatformDataBase {
public:
    explicit DbPlatformDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbPlatformDataBase() override;

    // Closes and forgets every platform database.
    static void Reset();

    // The reads of the metric tables. Each fills its output without clearing it first (a
    // repeated key is overwritten by the later row); false when the statement cannot be
    // prepared or stepping fails.
    bool QueryLevelsHierarchy(std::map<int64_t, Platform::PlatformLevel>& levels);
    bool QueryMetricDefinitions(std::map<int64_t, Platform::PlatformTitle>& titles);
    bool QueryScalingValuesData(std::map<int64_t, double>& maxima);
    // Samples whose level exists, earliest first.
    bool QueryMetricValues(std::vector<Platform::PlatformMetricValue>& values);
};

}  // namespace Vorn::Module::FullDb

namespace Vorn::Module::Platform {

// "<fileId>#platform".
std::string MakePlatformFileId(const std::string& fileId);

}  // namespace Vorn::Module::Platform

namespace Vorn::Module::Numa {

// True when the first database is open and holds the table NUMA_METRICS.
bool HasNumaMetricsTable(const std::vector<std::shared_ptr<Database>>& databases);
// The trace database of the first id of the pair that holds NUMA_METRICS, else of the
// second; null when neither does. Empty ids are skipped.
std::shared_ptr<Timeline::VirtualTraceDatabase> GetNumaDatabase(const std::pair<std::string, std::string>& ids);

}  // namespace Vorn::Module::Numa

#pragma once
// Slice depths: the lane, counted from 0, in which a bar is drawn under its thread or stream,
// so that no two bars of one lane overlap. Computed once per database inside one transaction;
// the status entry "OPERATOR_DEPTH" reads "FINISH" afterwards and later runs do nothing.
//
//   one track: [0,10] [1,5] [6,9] -> depths 0 1 1;  [0,5] [5,8] -> 0 0 (touching is no overlap)
//   rows sharing a non-empty group_id on one track form one unit from their earliest start
//   to their latest end and all get the unit's depth
//
// Imported traces lay out python_function slices and all other slices separately; profiler
// databases get one pass per table (VRAX_API, PYTORCH_API, KVIX_EVENTS, DPU_TASK, TASK).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/Database.h"
#include "database/SqliteStatement.h"

namespace Vorn::Module::FullDb {
class DbTraceDataBase;
}

namespace Vorn::Module::Timeline {

class TextTraceDatabase;

struct DepthRecord {
    uint64_t id = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t depth = 0;
    std::string groupKey;
};

class OperatorDepthPersistenceService {
public:
    // Runs `work` once under the path lock, the "OPERATOR_DEPTH" marker and one immediate
    // transaction; a marker already "FINISH" skips it. A throwing work counts as false.
    static bool RunWithStatusAndTransaction(Database& database, const std::function<bool()>& work);
    static bool CalculateAndPersistTextDepth(TextTraceDatabase& database, const std::string& rankId);
    static bool CalculateAndPersistDbDepth(FullDb::DbTraceDataBase& database, const std::string& dbId);

    // Visible for testing: fills `depth` of the records of one partition, read in start order.
    static void AssignDepths(std::vector<DepthRecord>& records);

private:
    static bool PersistTextDepthPass(TextTraceDatabase& database, bool pythonFunctions);
    // One pass over a profiler table whose query selects `partitionColumns` partition
    // columns, then ROWID, start and end.
    static bool PersistTableDepth(Database& database, const std::string& table, const std::string& query,
                                  int32_t partitionColumns);
    static bool FlushDepthBatch(std::vector<DepthRecord>& buffer, SqliteStatement& update, const std::string& table,
                                bool textTable);
    static bool PersistAllTableDepths(Database& database);
    static bool CheckKvixDomainOwnership(Database& database);
};

}  // namespace Vorn::Module::Timeline

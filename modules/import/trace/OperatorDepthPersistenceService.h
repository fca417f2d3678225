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
// databases get one pass per table (VRAX_API, PYTORCH_API, KVIX_EVENTS, DPU_TASK, TASK), read
// side by side, and only the rows whose stored depth is not the laid-out one are written.
//
// An imported trace's rows come from the collector its writer filled while the rank was
// imported (SliceDepthCollector), or from one plain scan when it holds a different number of
// rows than the table; tracks are sorted and laid out in parallel. The import wrote its rows
// with guessed depths, so only the rows guessed wrong are written again; rows of a scan are
// all written.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/Database.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/textdb/SliceDepthCollector.h"

namespace Vorn::Module::FullDb {
class DbTraceDataBase;
}

namespace Vorn::Module::Timeline {

class TextTraceDatabase;
class SliceDepthCollector;
struct CollectedTrack;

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

    // Visible for testing: fills `depth` of the records of one partition, read in start order,
    // by `rule` (a profiler table's rows pack; an imported trace's slices nest).
    static void AssignDepths(std::vector<DepthRecord>& records, LaneRule rule = LaneRule::PACK);

private:
    // The rows of the slice table: the connection's collector when it holds all of them,
    // else a scan into `scanned`. Null after a failed scan.
    static SliceDepthCollector* TextDepthInput(TextTraceDatabase& database, SliceDepthCollector& scanned);
    static bool ScanTextSlices(TextTraceDatabase& database, SliceDepthCollector& into);
    // (row id, depth) of rows a pass has laid out.
    using DepthUpdates = std::vector<std::pair<uint64_t, uint32_t>>;
    // Sorts every track by (start, id) and lays out each partition, several at once; `changed`
    // gets the rows whose laid-out depth is not the collected one.
    static bool LayOutTracks(std::vector<CollectedTrack>& tracks, DepthUpdates& changed);
    static bool PersistTextDepths(TextTraceDatabase& database);

    // Gives slices their depths: `others` (any order) holds the rows to write. With
    // `onlyChanged` the other rows hold their depths already and are left as they are; else
    // they are set to 0.
    static bool WriteTextDepths(TextTraceDatabase& database, DepthUpdates& others, bool onlyChanged);
    // The passes over the profiler tables (OperatorDepthDbTables.cpp): read side by side, laid
    // out, and only rows whose stored depth differs written.
    static bool PersistAllTableDepths(FullDb::DbTraceDataBase& database);
};

}  // namespace Vorn::Module::Timeline

/*
 * Folds the task ids of TASK_PMU_INFO, met in row order, into runs of rows and turns a list of
 * tasks back into an SQL condition on those runs. Scan and FromRows both feed Add row by row and
 * then call Finish, whose sort the lookups rely on. The background scan does the same on a
 * connection of its own and leaves the map in a shared result, from which Wait fetches it.
 */
#include "modules/operator/PmuTaskRows.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "database/StoppableReader.h"

namespace Vorn::Module::Summary {

// A row extends the last run only with the same task and a higher row id, so rows 1, 2 and 5 of
// task 7 give one run [1,5], even if Scan skipped 3 and 4 for a null task id. The limit is checked
// afterwards, so a full map of 4000000 runs (96 MB) can still extend its last one.
bool PmuTaskRows::Add(int64_t row, int64_t taskId)
{
    if (!runs_.empty() && runs_.back().taskId == taskId && runs_.back().lastRow < row) {
        runs_.back().lastRow = row;
        return true;
    }
    if (runs_.size() >= MAX_RUNS) {
        return false;
    }
    runs_.push_back({taskId, row, row});
    return true;
}

void PmuTaskRows::Finish()
{
    // Stable, so that the runs of one task keep the row order in which Add appended them.
    std::stable_sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.taskId < b.taskId; });
    runs_.shrink_to_fit();
}

std::optional<PmuTaskRows> PmuTaskRows::FromRows(const std::vector<std::pair<int64_t, int64_t>>& rowTasks)
{
    PmuTaskRows map;
    for (const auto& [row, taskId] : rowTasks) {
        if (!map.Add(row, taskId)) {
            return std::nullopt;
        }
    }
    map.Finish();
    return map;
}

std::optional<PmuTaskRows> PmuTaskRows::Scan(sqlite3* db)
{
    const SqliteStatementHandle statement =
        PrepareStatement(db, "SELECT rowid, globalTaskId FROM TASK_PMU_INFO ORDER BY rowid");
    if (!statement) {
        return std::nullopt;
    }
    sqlite3_stmt* raw = statement.get();
    PmuTaskRows map;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(raw)) == SQLITE_ROW) {
        const int type = sqlite3_column_type(raw, 1);
        if (type == SQLITE_NULL) {
            continue;
        }
        if (type != SQLITE_INTEGER || !map.Add(sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1))) {
            return std::nullopt;
        }
    }
    // A read ended early by an error or an interrupt would give a map lacking rows, so it gives
    // nothing.
    if (stepped != SQLITE_DONE) {
        return std::nullopt;
    }
    map.Finish();
    return map;
}

namespace {

// Logs nothing: the waiter reports the answer, in the order of its request's own lines.
PmuTaskRowsScan::Map ScanFile(const std::string& path, const std::atomic<bool>& stopped)
{
    const SqliteConnectionHandle connection = OpenStoppableReader(path, stopped);
    if (!connection) {
        return nullptr;
    }
    std::optional<PmuTaskRows> scanned = PmuTaskRows::Scan(connection.get());
    // A scan that completed although a stop was asked for is dropped too.
    if (stopped.load() || !scanned) {
        return nullptr;
    }
    return std::make_shared<const PmuTaskRows>(std::move(*scanned));
}

}  // namespace

std::shared_ptr<PmuTaskRowsScan> PmuTaskRowsScan::Start(const std::string& path, std::shared_ptr<ReadAhead::Scheduler> reads)
{
    auto scan = std::make_shared<PmuTaskRowsScan>(StartToken{});
    scan->reads_ = std::move(reads);
    // The body owns the path and the result but not the scan, so a queued read does not keep the
    // scan alive and its destructor can run.
    auto body = [path, scanned = scan->scanned_](const std::atomic<bool>& stopped) {
        scanned->Set(ScanFile(path, stopped));
    };
    scan->read_ = std::make_shared<ReadAhead::Read>(std::move(body));
    scan->reads_->Queue(scan->read_);
    return scan;
}

PmuTaskRowsScan::~PmuTaskRowsScan()
{
    read_->StopAndWait();
}

PmuTaskRowsScan::Map PmuTaskRowsScan::Wait() const
{
    read_->RunOrWait();
    return scanned_->Get();
}

bool PmuTaskRowsScan::ReportOnce()
{
    return !reported_.exchange(true);
}

void PmuTaskRowsScan::Stop()
{
    read_->Stop();
}

std::vector<int64_t> PmuTaskRows::TaskIds() const
{
    std::vector<int64_t> tasks;
    for (const Run& run : runs_) {
        if (tasks.empty() || tasks.back() != run.taskId) {
            tasks.push_back(run.taskId);
        }
    }
    return tasks;
}

std::string PmuTaskRows::RowCondition(const std::vector<int64_t>& taskIds, const std::string& rowColumn) const
{
    std::vector<int64_t> tasks = taskIds;
    std::sort(tasks.begin(), tasks.end());
    // A repeated id would repeat its ranges in the condition.
    tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());
    std::string condition;
    for (const int64_t taskId : tasks) {
        auto run = std::lower_bound(runs_.begin(), runs_.end(), taskId,
                                    [](const Run& item, int64_t id) { return item.taskId < id; });
        for (; run != runs_.end() && run->taskId == taskId; ++run) {
            condition += (condition.empty() ? "(" : " OR ") + rowColumn + " BETWEEN " + std::to_string(run->firstRow) +
                         " AND " + std::to_string(run->lastRow);
        }
    }
    return condition.empty() ? "0" : condition + ")";
}

}  // namespace Vorn::Module::Summary

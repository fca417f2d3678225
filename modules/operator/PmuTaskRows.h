#pragma once
// Where each task's counter rows lie in TASK_PMU_INFO, found by one narrow scan of the table in
// row order: the user's file has no index on globalTaskId, so without it the counters of a page
// of ten tasks cost a scan of every counter row. Profilers write a task's counters together, so
// the rows of a task are a few row ranges ("runs"); the map keeps the runs, not the rows.
//
//   rows 1-8 task 7, rows 9-16 task 9, rows 17-18 task 7  ->  7: [1,8] [17,18]; 9: [9,16]

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/ReadAhead.h"

namespace Vorn::Module::Summary {

class PmuTaskRows {
public:
    struct Run {
        int64_t taskId = 0;
        int64_t firstRow = 0;
        int64_t lastRow = 0;
    };
    // Beyond this many runs the table is not stored by task and the map would cost more than
    // the scans it saves (24 bytes a run).
    static constexpr size_t MAX_RUNS = 4000000;

    // The runs of TASK_PMU_INFO read from `db`; nothing when the table cannot be read by row,
    // holds a task id that is not an integer (the scan could not place it exactly) or has too
    // many runs. Rows without a task id belong to no task and are left out.
    static std::optional<PmuTaskRows> Scan(sqlite3* db);
    // Built from (row, task id) pairs in row order, as Scan reads them.
    static std::optional<PmuTaskRows> FromRows(const std::vector<std::pair<int64_t, int64_t>>& rowTasks);

    // A condition on `rowColumn` that holds for every counter row of `taskIds` and as few others
    // as it can: "(i.rowid BETWEEN 1 AND 8 OR i.rowid BETWEEN 17 AND 18)", "0" for none.
    std::string RowCondition(const std::vector<int64_t>& taskIds, const std::string& rowColumn) const;
    // Every task with counter rows, ascending.
    std::vector<int64_t> TaskIds() const;
    size_t RunCount() const { return runs_.size(); }
    uint64_t Bytes() const { return runs_.capacity() * sizeof(Run); }

private:
    bool Add(int64_t row, int64_t taskId);
    void Finish();

    std::vector<Run> runs_;  // by task id, then row (after Finish)
};

// The map of one file scanned on a connection of its own, queued on the shared scheduler of
// reads ahead when the file is opened, so that the first detail page finds it built, waits for
// it or (still queued) scans it at once, instead of scanning again.
//
//   auto scan = PmuTaskRowsScan::Start(path);   // at the opening
//   auto map = scan->Wait();                    // a page: null when the table cannot be mapped
//   scan->Stop();                               // a new opening: whoever waits gets null
//
// The scan holds nothing of its starter: a file that goes while it runs ends it with a failed
// read, and the last holder's release stops it and waits for it to end.
class PmuTaskRowsScan {
public:
    using Map = std::shared_ptr<const PmuTaskRows>;

    static std::shared_ptr<PmuTaskRowsScan> Start(const std::string& path,
                                                  std::shared_ptr<ReadAhead::Scheduler> reads = ReadAhead::Scheduler::Shared());
    struct StartToken {};
    explicit PmuTaskRowsScan(StartToken /*only Start makes one*/) {}
    ~PmuTaskRowsScan();
    PmuTaskRowsScan(const PmuTaskRowsScan&) = delete;
    PmuTaskRowsScan& operator=(const PmuTaskRowsScan&) = delete;

    Map Wait() const;
    // True for the first caller only: who reports the answer in the log.
    bool ReportOnce();
    void Stop();

private:
    std::shared_ptr<ReadAhead::Scheduler> reads_;
    std::shared_ptr<ReadAhead::Result<PmuTaskRows>> scanned_ = std::make_shared<ReadAhead::Result<PmuTaskRows>>();
    std::shared_ptr<ReadAhead::Read> read_;
    std::atomic<bool> reported_{false};
};

}  // namespace Vorn::Module::Summary

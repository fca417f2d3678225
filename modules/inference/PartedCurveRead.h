#pragma once
// The sorted read of a curve view ("SELECT <columns> FROM <view> ORDER BY <first>") cut by
// ranges of its first column and read side by side, each range on a connection of its own: a
// view over a service's merged counters reads their JSON arguments, which takes a second and
// more for 10^6 rows on one thread.
//
//   first column 10 .. 90, four parts: NULL or < 30 | 30 .. < 50 | 50 .. < 70 | >= 70
//
// Only a view that SQLite reads as one scan of one table, sorted after, is cut: each range then
// scans that table in the same order and the sort keeps rows that tie in the order scanned, so
// the ranges' rows one after another are the statement's rows in its own order. A line curve as
// the timeline's curve command writes it reads every slice of its lane for its mean before its
// first row: its ranges read the lane's slices themselves, beside its mean worked out once.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "modules/inference/CurveRows.h"

namespace Vorn::Module::QLV {

// The rows of the sorted read of `view` (its columns `quoted`, the first orders); none when the
// view is not cut (too few rows, no numeric first column, a plan other than one scan), a range
// fails, or `stopped` is set meanwhile: the caller then reads it whole.
std::optional<CurveRows> ReadSortedCurveInParts(const std::string& dbPath, const std::string& view,
                                                const std::vector<std::string>& quoted,
                                                const std::atomic<bool>* stopped);

}  // namespace Vorn::Module::QLV

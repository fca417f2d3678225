#pragma once
// The last memory-usage curves the Memory module computed, answered per time window without a
// new query. A window of more than 1000 rows is thinned: it is cut into 1000 equal slices and
// each slice keeps, per curve, its rows with the smallest and the largest value.
//
//   cache.Set(key, curves);             // columns: time, then one per curve
//   cache.Query(0, 0, key);             // the whole time range
//   cache.Query(100.5, 200, key);       // rows with 100.5 <= time <= 200
// Values become the texts the front end shows (FormatCurveValue).

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

// The memory-usage curves: `values` holds the rows one after another, as many numbers per row
// as there are legends (column 0 the time); `lines` the same rows as texts.
using MemoryViewData = Vorn::Protocol::MemoryViewData;

class MemoryViewCache {
public:
    static constexpr size_t MAX_FULL_ROWS = 1000;
    static constexpr size_t SLICE_COUNT = 1000;

    // Keeps key, title, legends and values of `data` (not its lines), replacing what was kept.
    void Set(const std::string& key, const MemoryViewData& data);
    // The key equals the kept one, byte for byte (the empty key on an empty cache too).
    bool IsCached(const std::string& key);
    void Clear();
    // Clear, when one of the "@@@@"-separated parts of the kept key (its rank, its baseline)
    // is one of `ids`: the file behind them is read anew.
    void ClearIfKeyNames(const std::set<std::string>& ids);
    // The kept title and legends with the rows of the window [start, end] as texts; an empty
    // record for another key or when nothing is kept. A window of 0 to 0 is the whole range.
    MemoryViewData Query(double start, double end, const std::string& key);

private:
    void ClearLocked();  // with the mutex held
    // Rows of one slice of the selection that hold a curve's minimum or maximum.
    std::vector<size_t> SelectExtremeRows(const std::vector<size_t>& slice) const;
    void AppendRows(const std::vector<size_t>& rows, MemoryViewData& result) const;

    std::mutex mutex;
    std::string key;
    std::string title;
    std::vector<std::string> legends;
    std::vector<double> values;
};

// The text of a curve value: "NULL" for NaN, "" below 0 or above 2147483647, otherwise the
// integer part with up to three fraction digits, trailing zeros dropped:
//   12.3456 -> "12.346", 12.5 -> "12.5", 0.9996 -> "1", 7 -> "7"
std::string FormatCurveValue(double value);

}  // namespace Vorn::Module::Memory

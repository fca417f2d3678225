/*
 * Keeps one set of curves as a flat array of numbers, row after row, and turns the rows of a time
 * window into texts on request. Set replaces the whole set under its key; Query answers only for
 * that key, picks the rows by time, thins them when there are too many and formats what is left.
 * Each public method takes the mutex itself and the private helpers expect it held. The mutex is
 * not recursive, so a public method must not call another one.
 */
#include "modules/memory/MemoryViewCache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace Vorn::Module::Memory {

namespace {

constexpr double WINDOW_EPSILON = 1e-9;
constexpr double LARGEST_SHOWN = 2147483647.0;

}  // namespace

std::string FormatCurveValue(double value)
{
    // Tested first because NaN compares false with everything: it would pass the range check below
    // and reach the integer cast, which is undefined for it.
    if (std::isnan(value)) {
        return "NULL";
    }
    if (value < 0 || value > LARGEST_SHOWN) {
        return "";
    }
    auto integer = static_cast<int64_t>(value);
    auto thousandths = static_cast<int64_t>(std::round((value - static_cast<double>(integer)) * 1000));
    // The fraction can round up to a whole: 0.9996 gives 999.6, rounded 1000, so the result is 1.
    // Without the carry the four digits would make 3 - size wrap around in the padding below.
    if (thousandths == 1000) {
        ++integer;
        thousandths = 0;
    }
    std::string text = std::to_string(integer);
    if (thousandths != 0) {
        std::string fraction = std::to_string(thousandths);
        // Zeros lost in front are put back before those at the end go: 5.05 gives 50, then "050",
        // then "05", so "5.05".
        fraction.insert(0, 3 - fraction.size(), '0');
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

void MemoryViewCache::Set(const std::string& newKey, const MemoryViewData& data)
{
    std::lock_guard<std::mutex> lock(mutex);
    key = newKey;
    title = data.title;
    legends = data.legends;
    values = data.values;
}

// The answer can be outdated once the lock is released; Query therefore compares the key again
// itself.
bool MemoryViewCache::IsCached(const std::string& candidate)
{
    std::lock_guard<std::mutex> lock(mutex);
    return candidate == key;
}

void MemoryViewCache::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    ClearLocked();
}

void MemoryViewCache::ClearLocked()
{
    key.clear();
    title.clear();
    legends.clear();
    values.clear();
}

// Compares whole parts, not substrings: the key "a@@@@b" is cut at 0..1 and 5..6, so "a" or "b"
// clears the cache and "a@" does not.
void MemoryViewCache::ClearIfKeyNames(const std::set<std::string>& ids)
{
    constexpr std::string_view SEPARATOR = "@@@@";
    std::lock_guard<std::mutex> lock(mutex);
    const std::string_view kept = key;
    // The <= lets an empty last part be tested too; after the last part, begin lies past the end
    // and the loop stops.
    for (size_t begin = 0; begin <= kept.size();) {
        const size_t end = std::min(kept.find(SEPARATOR, begin), kept.size());
        if (ids.count(std::string(kept.substr(begin, end - begin))) != 0) {
            // Empties the string that `kept` looks into, so the loop must not go on after it.
            ClearLocked();
            return;
        }
        begin = end + SEPARATOR.size();
    }
}

MemoryViewData MemoryViewCache::Query(double start, double end, const std::string& candidate)
{
    std::lock_guard<std::mutex> lock(mutex);
    MemoryViewData result;
    // No legends means no columns, which would make the division below one by zero.
    if (candidate != key || legends.empty()) {
        return result;
    }
    const size_t columns = legends.size();
    const size_t rows = values.size() / columns;
    // The whole range is taken from the first and the last row's time, which relies on rows kept
    // in ascending time. Without rows there is no first value to read.
    if (rows > 0 && std::fabs(start - end) < WINDOW_EPSILON && std::fabs(start) < WINDOW_EPSILON) {
        start = values.front();
        end = values[(rows - 1) * columns];
    }
    result.title = title;
    result.legends = legends;
    std::vector<size_t> selection;
    for (size_t row = 0; row < rows; ++row) {
        const double time = values[row * columns];
        if (start <= time && time <= end) {
            selection.push_back(row);
        }
    }
    if (selection.size() <= MAX_FULL_ROWS) {
        AppendRows(selection, result);
        return result;
    }
    // Rounded up, so the slices cover every row: 2500 rows make slices of 3, of which 834 are
    // used, the last with one row. The loop then ends early.
    const size_t sliceSize = (selection.size() + SLICE_COUNT - 1) / SLICE_COUNT;
    for (size_t slice = 0; slice < SLICE_COUNT; ++slice) {
        const size_t first = slice * sliceSize;
        if (first >= selection.size()) {
            break;
        }
        const size_t last = std::min(selection.size(), first + sliceSize);
        const std::vector<size_t> rowsOfSlice(selection.begin() + static_cast<std::ptrdiff_t>(first),
                                              selection.begin() + static_cast<std::ptrdiff_t>(last));
        AppendRows(SelectExtremeRows(rowsOfSlice), result);
    }
    return result;
}

// Goes curve by curve, skipping the time in column 0, and collects row numbers. A row that is an
// extreme of several curves is taken once.
std::vector<size_t> MemoryViewCache::SelectExtremeRows(const std::vector<size_t>& slice) const
{
    const size_t columns = legends.size();
    std::vector<size_t> picked;
    const auto pick = [&picked](size_t row) {
        if (std::find(picked.begin(), picked.end(), row) == picked.end()) {
            picked.push_back(row);
        }
    };
    for (size_t column = 1; column < columns; ++column) {
        const size_t* lowest = nullptr;
        const size_t* highest = nullptr;
        for (const size_t& row : slice) {
            const double value = values[row * columns + column];
            if (std::isnan(value)) {
                continue;
            }
            // Strict comparisons keep the first of equal values, so a flat curve has the same row
            // as lowest and highest and adds just one.
            if (lowest == nullptr || value < values[*lowest * columns + column]) {
                lowest = &row;
            }
            if (highest == nullptr || value > values[*highest * columns + column]) {
                highest = &row;
            }
        }
        if (lowest == nullptr) {
            continue;  // every value of the curve is NaN here
        }
        pick(std::min(*lowest, *highest));
        pick(std::max(*lowest, *highest));
    }
    return picked;
}

void MemoryViewCache::AppendRows(const std::vector<size_t>& rows, MemoryViewData& result) const
{
    const size_t columns = legends.size();
    for (const size_t row : rows) {
        std::vector<std::string> line;
        line.reserve(columns);
        for (size_t column = 0; column < columns; ++column) {
            line.push_back(FormatCurveValue(values[row * columns + column]));
        }
        result.lines.push_back(std::move(line));
    }
}

}  // namespace Vorn::Module::Memory

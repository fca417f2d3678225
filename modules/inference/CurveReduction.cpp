/*
 * Thins a curve of more than CURVE_MAX_BUCKETS lines to rows that still show its peaks and dips.
 * Both ReduceCurve forms hand a cell lookup to EnvelopeRows, which turns texts into numbers with
 * CurveValue, while CurveEnvelopeRows takes numbers directly. Both ways meet in EnvelopeOf, which
 * cuts the rows into buckets and has SelectExtremes pick from each series. Only row numbers are
 * chosen there; the ReduceCurve forms move the chosen lines out afterwards.
 */
#include "modules/inference/CurveReduction.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <optional>
#include <utility>

namespace Vorn::Module::QLV {

double CurveValue(const std::string& text)
{
    if (text.empty() || text == "NULL") {
        return 0.0;
    }
    // strtod sets errno on a range error but does not clear it, so an older ERANGE would turn a
    // good number into 0.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Trailing characters are accepted: "12ms" gives 12, while "ms" reads nothing and "1e999"
    // overflows, so both give 0.
    if (end == text.c_str() || errno == ERANGE) {
        return 0.0;
    }
    return value;
}

namespace {

// Appends the positions of the first minimum and first maximum of the series in [first, last);
// `value(row)` is the series' value of the row, none where the row has no such series.
template <typename Value>
void SelectExtremes(const Value& value, size_t first, size_t last, std::vector<size_t>& selected)
{
    // A flag marks the first usable cell, so a bucket without one selects nothing.
    bool found = false;
    size_t minimumAt = first;
    size_t maximumAt = first;
    double minimum = 0.0;
    double maximum = 0.0;
    for (size_t row = first; row < last; ++row) {
        const std::optional<double> read = value(row);
        if (!read || std::isnan(*read)) {
            continue;
        }
        if (!found) {
            found = true;
            minimum = maximum = *read;
            minimumAt = maximumAt = row;
            continue;
        }
        // Strict comparisons keep the first of equal values: 4, 1, 9, 1, 9 selects positions 1 and
        // 2.
        if (*read < minimum) {
            minimum = *read;
            minimumAt = row;
        }
        if (*read > maximum) {
            maximum = *read;
            maximumAt = row;
        }
    }
    if (found) {
        // A flat series pushes the same row twice; EnvelopeOf removes the repeat.
        selected.push_back(std::min(minimumAt, maximumAt));
        selected.push_back(std::max(minimumAt, maximumAt));
    }
}

// The rows of the envelope of `count` rows of `width` cells, in row order; `value(row, series)`
// is none where a row has no such series.
template <typename Value>
std::vector<size_t> EnvelopeOf(size_t count, size_t width, const Value& value)
{
    // Rounding up keeps the bucket count within the limit: 1001 rows give buckets of 2, hence 501
    // buckets, the last with one row. Up to two rows per series and bucket survive, so the result
    // can exceed 1000 lines.
    const size_t bucket = (count + CURVE_MAX_BUCKETS - 1) / CURVE_MAX_BUCKETS;
    std::vector<size_t> selected;
    for (size_t first = 0, buckets = 0; first < count && buckets < CURVE_MAX_BUCKETS; first += bucket, ++buckets) {
        const size_t last = std::min(count, first + bucket);
        for (size_t series = 1; series < width; ++series) {
            SelectExtremes([&value, series](size_t row) { return value(row, series); }, first, last, selected);
        }
    }
    // Series are scanned one after another within a bucket, so rows can arrive out of order and
    // repeated. std::unique drops only neighbours, hence the sort before it.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
}

// The same over texts, null where a row has no such series.
template <typename Text>
std::vector<size_t> EnvelopeRows(size_t count, size_t width, const Text& text)
{
    return EnvelopeOf(count, width, [&text](size_t row, size_t series) -> std::optional<double> {
        const std::string* cell = text(row, series);
        return cell == nullptr ? std::nullopt : std::optional<double>(CurveValue(*cell));
    });
}

}  // namespace

std::vector<size_t> CurveEnvelopeRows(size_t count, size_t width, const std::function<double(size_t, size_t)>& value)
{
    if (count <= CURVE_MAX_BUCKETS) {
        std::vector<size_t> every(count);
        std::iota(every.begin(), every.end(), size_t{0});
        return every;
    }
    return EnvelopeOf(count, width,
                      [&value](size_t row, size_t series) -> std::optional<double> { return value(row, series); });
}

std::vector<std::vector<std::string>> ReduceCurve(std::vector<std::vector<std::string>> lines)
{
    const size_t count = lines.size();
    if (count <= CURVE_MAX_BUCKETS) {
        return lines;
    }
    // `front()` exists because there are over 1000 lines; its width sets the series count, and a
    // shorter line simply lacks the later series.
    const auto rows = EnvelopeRows(count, lines.front().size(), [&lines](size_t row, size_t series) {
        return series < lines[row].size() ? &lines[row][series] : nullptr;
    });
    std::vector<std::vector<std::string>> reduced;
    reduced.reserve(rows.size());
    for (const size_t row : rows) {
        reduced.push_back(std::move(lines[row]));
    }
    return reduced;
}

std::vector<std::vector<std::string>> ReduceCurve(CurveCells cells)
{
    const size_t count = cells.Lines();
    const size_t width = cells.width;
    // Moves a row's texts out of `cells`, so it may run once per row and only after the envelope
    // is worked out.
    const auto line = [&cells, width](size_t row) {
        const auto begin = cells.texts.begin() + static_cast<std::ptrdiff_t>(row * width);
        return std::vector<std::string>(std::make_move_iterator(begin),
                                        std::make_move_iterator(begin + static_cast<std::ptrdiff_t>(width)));
    };
    std::vector<std::vector<std::string>> reduced;
    if (count <= CURVE_MAX_BUCKETS) {
        reduced.reserve(count);
        for (size_t row = 0; row < count; ++row) {
            reduced.push_back(line(row));
        }
        return reduced;
    }
    const auto rows = EnvelopeRows(count, width, [&cells, width](size_t row, size_t series) {
        return &cells.texts[row * width + series];
    });
    reduced.reserve(rows.size());
    for (const size_t row : rows) {
        reduced.push_back(line(row));
    }
    return reduced;
}

}  // namespace Vorn::Module::QLV

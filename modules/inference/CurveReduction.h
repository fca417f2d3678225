#pragma once
// The reduction of a long curve to the envelope of its series. Lines are rows of texts; the
// first text is the horizontal value and is never read.
//
//   2500 lines -> buckets of 3 (ceil(2500 / 1000)); per bucket and series the first minimum
//   and the first maximum are kept; the kept lines come out in row order.
//
// Values: "" and "NULL" count as 0, other texts as strtod reads them (0 when nothing reads or
// the value is out of range); a text that reads as not-a-number is ignored.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Vorn::Module::QLV {

inline constexpr size_t CURVE_MAX_BUCKETS = 1000;

// Lines kept in one flat list of texts, `width` a line: no allocation per line.
struct CurveCells {
    size_t width = 0;
    std::vector<std::string> texts;

    size_t Lines() const { return width == 0 ? 0 : texts.size() / width; }
};

// The lines themselves when there are at most CURVE_MAX_BUCKETS, else their envelope.
std::vector<std::vector<std::string>> ReduceCurve(std::vector<std::vector<std::string>> lines);
std::vector<std::vector<std::string>> ReduceCurve(CurveCells cells);

// The rows the reduction keeps of `count` lines of `width` cells, in row order (every row when
// there are at most CURVE_MAX_BUCKETS); `value(row, series)` is a cell's value as CurveValue
// reads its text.
std::vector<size_t> CurveEnvelopeRows(size_t count, size_t width, const std::function<double(size_t, size_t)>& value);

// Visible for testing: the value of one cell in the reduction.
double CurveValue(const std::string& text);

}  // namespace Vorn::Module::QLV

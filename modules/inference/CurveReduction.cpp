#include "modules/inference/CurveReduction.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace Vorn::Module::QLV {

double CurveValue(const std::string& text)
{
    if (text.empty() || text == "NULL") {
        return 0.0;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE) {
        return 0.0;
    }
    return value;
}

namespace {

// Appends the positions of the first minimum and first maximum of the series in [first, last).
void SelectExtremes(const std::vector<std::vector<std::string>>& lines, size_t series, size_t first, size_t last,
                    std::vector<size_t>& selected)
{
    bool found = false;
    size_t minimumAt = first;
    size_t maximumAt = first;
    double minimum = 0.0;
    double maximum = 0.0;
    for (size_t row = first; row < last; ++row) {
        if (series >= lines[row].size()) {
            continue;
        }
        const double value = CurveValue(lines[row][series]);
        if (std::isnan(value)) {
            continue;
        }
        if (!found) {
            found = true;
            minimum = maximum = value;
            minimumAt = maximumAt = row;
            continue;
        }
        if (value < minimum) {
            minimum = value;
            minimumAt = row;
        }
        if (value > maximum) {
            maximum = value;
            maximumAt = row;
        }
    }
    if (found) {
        selected.push_back(std::min(minimumAt, maximumAt));
        selected.push_back(std::max(minimumAt, maximumAt));
    }
}

}  // namespace

std::vector<std::vector<std::string>> ReduceCurve(std::vector<std::vector<std::string>> lines)
{
    const size_t count = lines.size();
    if (count <= CURVE_MAX_BUCKETS) {
        return lines;
    }
    const size_t bucket = (count + CURVE_MAX_BUCKETS - 1) / CURVE_MAX_BUCKETS;
    const size_t width = lines.front().size();
    std::vector<size_t> selected;
    for (size_t first = 0, buckets = 0; first < count && buckets < CURVE_MAX_BUCKETS; first += bucket, ++buckets) {
        const size_t last = std::min(count, first + bucket);
        for (size_t series = 1; series < width; ++series) {
            SelectExtremes(lines, series, first, last, selected);
        }
    }
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::vector<std::vector<std::string>> reduced;
    reduced.reserve(selected.size());
    for (const size_t row : selected) {
        reduced.push_back(std::move(lines[row]));
    }
    return reduced;
}

}  // namespace Vorn::Module::QLV

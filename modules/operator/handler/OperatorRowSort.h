#pragma once
// Sorting comparison rows in the order of the module's sort tables, with each row's key read
// once instead of on every comparison: numbers by value (a text that is no number after every
// number, in both directions), texts in byte order. Rows whose keys are equal keep the order
// they come in, so that every road that sorts the same rows gives the same page.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/NumberUtil.h"
#include "modules/operator/OperatorTables.h"

namespace Vorn::Module::Operator {

// The places of `rows` in the order of the field `column` reads from `part(row)`.
template <typename Row, typename PartRow, typename Part>
std::vector<size_t> RowOrderByColumn(const std::vector<Row>& rows, const SortColumn<PartRow>& column, bool descending,
                                     Part part)
{
    struct Key {
        bool missing = false;  // a numeric column whose text is no number
        double number = 0;
        std::string text;
        size_t index = 0;
    };
    std::vector<Key> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& value = part(rows[i]).*column.field;
        keys[i].index = i;
        if (!column.numeric) {
            keys[i].text = value;
        } else if (StringUtil::IsNumber(value)) {
            keys[i].number = StringUtil::StringToFloat<double>(value);
        } else {
            keys[i].missing = true;
        }
    }
    std::stable_sort(keys.begin(), keys.end(), [&column, descending](const Key& a, const Key& b) {
        if (column.numeric) {
            if (a.missing != b.missing) {
                return b.missing;
            }
            return !a.missing && (descending ? a.number > b.number : a.number < b.number);
        }
        const int order = a.text.compare(b.text);
        return descending ? order > 0 : order < 0;
    });
    std::vector<size_t> order;
    order.reserve(keys.size());
    for (const Key& key : keys) {
        order.push_back(key.index);
    }
    return order;
}

// Sorts `rows` by the field `column` reads from `part(row)`.
template <typename Row, typename PartRow, typename Part>
void SortRowsByColumn(std::vector<Row>& rows, const SortColumn<PartRow>& column, bool descending, Part part)
{
    const std::vector<size_t> order = RowOrderByColumn(rows, column, descending, part);
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (const size_t at : order) {
        sorted.push_back(std::move(rows[at]));
    }
    rows = std::move(sorted);
}

// The column of `orderBy` among `columns`, or `fallback` when it names none of them.
template <typename PartRow>
const SortColumn<PartRow>& FindSortColumn(const std::vector<SortColumn<PartRow>>& columns, const std::string& orderBy,
                                          const std::string& fallback)
{
    const auto found = std::find_if(columns.begin(), columns.end(),
                                    [&orderBy](const SortColumn<PartRow>& column) { return orderBy == column.key; });
    if (found != columns.end()) {
        return *found;
    }
    return *std::find_if(columns.begin(), columns.end(),
                         [&fallback](const SortColumn<PartRow>& column) { return fallback == column.key; });
}

// (offset, end) of the page of `count` sorted rows: pages from 1 of `pageSize` rows (10 below
// 1); a page past the end gives the last page, a full one when `count` divides evenly.
inline std::pair<size_t, size_t> LastPageRule(size_t count, int64_t current, int64_t pageSize)
{
    const size_t size = pageSize < 1 ? 10 : static_cast<size_t>(pageSize);
    size_t offset = current < 1 ? 0 : static_cast<size_t>(current - 1);
    offset = offset > count / size ? count : offset * size;
    if (offset >= count) {
        const size_t remainder = count % size;
        offset = remainder != 0 ? count - remainder : (count >= size ? count - size : 0);
    }
    return {offset, std::min(count, offset + size)};
}

}  // namespace Vorn::Module::Operator

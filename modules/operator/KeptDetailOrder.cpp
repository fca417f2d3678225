#include "modules/operator/KeptDetailOrder.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Vorn::Module::Summary {

namespace {

int CompareNumbers(const SortValue& left, const SortValue& right)
{
    if (left.isInteger && right.isInteger) {
        return left.integer < right.integer ? -1 : (left.integer > right.integer ? 1 : 0);
    }
    // Long double holds every 64-bit integer exactly, as SQLite's own mixed comparison does.
    const long double a = left.isInteger ? static_cast<long double>(left.integer) : left.real;
    const long double b = right.isInteger ? static_cast<long double>(right.integer) : right.real;
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareBytes(const std::string& left, const std::string& right)
{
    const size_t common = std::min(left.size(), right.size());
    const int bytes = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
    if (bytes != 0) {
        return bytes;
    }
    return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
}

}  // namespace

SortValue ReadSortValue(sqlite3_stmt* statement, int column)
{
    SortValue value;
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            value.kind = SortValue::NUMBER;
            value.isInteger = true;
            value.integer = sqlite3_column_int64(statement, column);
            break;
        case SQLITE_FLOAT:
            value.kind = SortValue::NUMBER;
            value.real = sqlite3_column_double(statement, column);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const bool text = sqlite3_column_type(statement, column) == SQLITE_TEXT;
            value.kind = text ? SortValue::TEXT : SortValue::BLOB;
            const void* data = text ? static_cast<const void*>(sqlite3_column_text(statement, column))
                                    : sqlite3_column_blob(statement, column);
            const int size = sqlite3_column_bytes(statement, column);
            if (data != nullptr && size > 0) {
                value.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(size));
            }
            break;
        }
        default:
            break;
    }
    return value;
}

int CompareSortValues(const SortValue& left, const SortValue& right)
{
    if (left.kind != right.kind) {
        return left.kind < right.kind ? -1 : 1;
    }
    switch (left.kind) {
        case SortValue::NUMBER:
            return CompareNumbers(left, right);
        case SortValue::TEXT:
        case SortValue::BLOB:
            return CompareBytes(left.bytes, right.bytes);
        default:
            return 0;
    }
}

std::vector<int64_t> OrderDetailIds(std::vector<DetailScanRow> rows, const DetailOrder& order)
{
    std::vector<uint32_t> positions(rows.size());
    std::iota(positions.begin(), positions.end(), 0U);
    std::sort(positions.begin(), positions.end(), [&rows](uint32_t a, uint32_t b) {
        const int byDuration = CompareSortValues(rows[a].duration, rows[b].duration);
        return byDuration != 0 ? byDuration > 0 : rows[a].id < rows[b].id;
    });
    if (order.topK >= 0 && static_cast<uint64_t>(order.topK) < positions.size()) {
        positions.resize(static_cast<size_t>(order.topK));
    }
    positions.erase(std::remove_if(positions.begin(), positions.end(), [&rows](uint32_t at) { return !rows[at].kept; }),
                    positions.end());
    if (order.byKey) {
        std::stable_sort(positions.begin(), positions.end(), [&rows, &order](uint32_t a, uint32_t b) {
            const int byKey = CompareSortValues(rows[a].key, rows[b].key);
            return order.ascending ? byKey < 0 : byKey > 0;
        });
    }
    std::vector<int64_t> ids;
    ids.reserve(positions.size());
    for (const uint32_t at : positions) {
        ids.push_back(rows[at].id);
    }
    return ids;
}

}  // namespace Vorn::Module::Summary

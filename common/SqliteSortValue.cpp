/*
 * Reads single columns of a SQLite row into small values and compares two of them in the order
 * ORDER BY would give. Reading copies a text's or blob's bytes into the caller's shared list and
 * keeps just the index, so two values can be compared only with the list that both were read into.
 * Comparing looks at the kind first and at the content only where the kinds agree.
 */
#include "common/SqliteSortValue.h"

#include <algorithm>
#include <cstring>

namespace Vorn::Module {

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
    // memcmp goes by unsigned bytes over the shared length, so 0xC3 sorts after 'z'. With that
    // part equal the shorter text comes first: "ab" before "abc".
    const size_t common = std::min(left.size(), right.size());
    const int bytes = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
    if (bytes != 0) {
        return bytes;
    }
    return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
}

}  // namespace

SortValue ReadSortValue(sqlite3_stmt* statement, int column, SortTexts& texts)
{
    SortValue value;
    const int type = sqlite3_column_type(statement, column);
    switch (type) {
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
            value.kind = type == SQLITE_TEXT ? SortValue::TEXT : SortValue::BLOB;
            const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement, column))
                                                   : sqlite3_column_blob(statement, column);
            // Asked after the pointer was fetched: sqlite3_column_text may convert the value, and
            // the size must be that of the converted bytes.
            const int size = sqlite3_column_bytes(statement, column);
            value.text = static_cast<uint32_t>(texts.size());
            texts.emplace_back(data == nullptr ? "" : static_cast<const char*>(data),
                               data == nullptr ? 0 : static_cast<size_t>(size));
            break;
        }
        default:
            break;
    }
    return value;
}

int CompareSortValues(const SortValue& left, const SortValue& right, const SortTexts& texts)
{
    // The enum's numbers are the sort order of the kinds, so renumbering them would reorder rows.
    // Past this check both sides are of one kind, and two NULLs compare equal.
    if (left.kind != right.kind) {
        return left.kind < right.kind ? -1 : 1;
    }
    switch (left.kind) {
        case SortValue::NUMBER:
            return CompareNumbers(left, right);
        case SortValue::TEXT:
        case SortValue::BLOB:
            return CompareBytes(texts[left.text], texts[right.text]);
        default:
            return 0;
    }
}

}  // namespace Vorn::Module

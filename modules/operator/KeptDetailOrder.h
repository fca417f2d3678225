#pragma once
// The order of a detail query worked out in memory from one narrow scan of the device's kernels,
// so that the first page needs no sort of whole rows: values compare as SQLite orders them
// (NULL, then numbers, then texts byte by byte, then blobs) and the sorts keep the order of
// equal keys as SQLite's sorter does.

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Module::Summary {

// One column value as ORDER BY compares it. Texts and blobs live in the scan's `SortTexts`, so
// that a row stays small and the sorts move rows, not pointers into them.
struct SortValue {
    enum Kind : uint8_t { NULL_VALUE = 0, NUMBER = 1, TEXT = 2, BLOB = 3 };
    int64_t integer = 0;
    double real = 0;
    uint32_t text = 0;  // index into SortTexts
    Kind kind = NULL_VALUE;
    bool isInteger = false;
};
using SortTexts = std::vector<std::string>;

SortValue ReadSortValue(sqlite3_stmt* statement, int column, SortTexts& texts);

// Below 0, 0 or above 0, as SQLite's BINARY comparison of two sort values.
int CompareSortValues(const SortValue& left, const SortValue& right, const SortTexts& texts);

// One kernel of the scan: its id, what the top-K cut sorts by, the requested order's key and
// whether the filters keep it.
struct DetailScanRow {
    int64_t id = 0;
    SortValue duration;
    SortValue key;
    bool kept = true;
};

// The ids in page order: longest first (ties by id), cut to `topK` when it is not negative,
// then the rows the filters drop taken out and, `byKey`, a stable sort by the key.
struct DetailOrder {
    int64_t topK = -1;
    bool byKey = false;
    bool ascending = true;
};
std::vector<int64_t> OrderDetailIds(std::vector<DetailScanRow> rows, const SortTexts& texts, const DetailOrder& order);

}  // namespace Vorn::Module::Summary

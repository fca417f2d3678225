#pragma once
// Column values compared as SQLite's ORDER BY compares them (NULL, then numbers, then texts
// byte by byte, then blobs), so that an order can be worked out in memory from one narrow scan
// and still land every row where the statement's own sort would.
//
//   SortTexts texts;
//   SortValue a = ReadSortValue(statement, 1, texts);
//   CompareSortValues(a, b, texts) < 0   // a sorts before b ascending

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Module {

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

}  // namespace Vorn::Module

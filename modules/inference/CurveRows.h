#pragma once
// Every row of one curve view (or one range of it) read once, in the view's own order, each
// cell kept as ORDER BY compares it and as the answer writes it. The curve's order and every
// order of the table view are then worked out in memory instead of by a sorted read of the
// whole view per order:
//
//   rows (ts, v) read as (20, 5), (10, NULL), (10, NULL)
//     ranks        ts: 1, 0, 0     v: 1, 0, 0
//     ByColumns()  rows 1, 2, 0    (ts, then v)
//     CurveOrder   rows 1, 2, 0    (ties on ts are rows that write alike: any order of them
//                                   reads the same)
//
// Orders are worked out only where they land every row where the statement's own sort would:
// a column holding texts or blobs is ordered by its collation, which a view does not tell, so
// such a column gets no rank, and rows that tie in every column yet write different texts
// (1 and 1.0) have no order of their own. Callers then ask the statement.
//
// A column is ranked when an order first needs it: the curve needs its first column alone, the
// table's orders every column. Ranking is safe from several threads at once.
//
// The rows are kept small enough to be read ahead of a request: a cell is its number and a kind
// byte. A real keeps no text where SQLite's text of it is what the rows would write of its value
// anyway (checked on every read); texts, blobs and other reals keep theirs in one buffer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/SqliteSortValue.h"

namespace Vorn::Module::QLV {

// The first and the last rows of a view as "ORDER BY <first> ASC, <every column>" gives them,
// and the first as "ORDER BY <first> DESC, <every column>" does, with the count of all its rows:
// the table's first pages by the first column either way and its last page.
struct CurveTableEnds {
    using Line = std::vector<std::string>;
    uint64_t total = 0;
    std::vector<Line> head;  // rows 0 .. head.size() - 1
    uint64_t tailStart = 0;
    std::vector<Line> tail;             // rows tailStart .. total - 1
    std::vector<Line> headDescending;  // rows 0 .. headDescending.size() - 1 of the descending order
};

class CurveRows {
public:
    using Line = std::vector<std::string>;

    // Every row `statement` gives (of `width` columns), its cells as read; none when it fails
    // while stepping, holds more rows than an index can count, or `stopped` is set meanwhile.
    static std::optional<CurveRows> Read(sqlite3_stmt* statement, size_t width,
                                         const std::atomic<bool>* stopped = nullptr);

    // The rows of `parts` (of one width) one part after another.
    static CurveRows Joined(std::vector<CurveRows> parts);

    size_t Width() const { return width; }
    size_t Count() const { return width == 0 ? 0 : kinds.size() / width; }
    // The cell's text as the answer writes it: NULL and empty values as "0".
    std::string Text(size_t row, size_t column) const;
    // The two rows' cells of `column` write the same text.
    bool CellsWriteAlike(size_t rowA, size_t rowB, size_t column) const
    {
        return WritesAlike(CellAt(rowA, column), CellAt(rowB, column));
    }
    Line LineAt(size_t row) const;

    // The rows by the first column as "ORDER BY <first>" gives them; none where its order is
    // not known here (texts, or tied rows that write differently).
    std::optional<std::vector<uint32_t>> CurveOrder() const;
    // The rows as "ORDER BY <column> <DESC|ASC>, <every column>" gives them; none where that
    // order is not known here.
    std::optional<std::vector<uint32_t>> TableOrder(size_t column, bool descending) const;

    // The rows whose first column lies within [low, high] (numbers both) in TableOrder's order, as
    // "WHERE <first> >= low AND <first> <= high" cuts them from it; none where that order is not
    // known here or the first column holds texts or blobs (compared by affinities not told here).
    std::optional<std::vector<uint32_t>> TableOrderWithin(size_t column, bool descending, const SortValue& low,
                                                          const SortValue& high) const;

    // At most `rows` rows of each end of the table's order by the first column, worked out from
    // the rows ascending by it (`sorted`, as ORDER BY <first> gives them; as read when null) by
    // ordering only the ends and the rows tied with them; none where that order is not known here.
    std::optional<CurveTableEnds> TableEnds(const std::vector<uint32_t>* sorted, size_t rows) const;

    // The curve's lines: the rows in `order` (in the order read without one), each dropped when
    // it writes as the one before, reduced as ReduceCurve reduces the texts.
    std::vector<Line> ReducedLines(const std::vector<uint32_t>& order) const;
    std::vector<Line> ReducedLines() const;
    // Ranks every column and works out the order by all of them, so that every table order
    // later is a counting pass.
    void PrepareTableOrders() const;

    // Bytes held, with every rank the orders may make.
    uint64_t Bytes() const;

private:
    // What a cell holds. A real's text is derived from its value where SQLite's text of it is the
    // shortest decimal that reads back as the value (REAL) or that decimal rounded to 15 digits
    // (ROUNDED_REAL); any other real keeps the text SQLite gave (KEPT_REAL).
    enum Kind : uint8_t { NULL_VALUE, INTEGER, REAL, ROUNDED_REAL, KEPT_REAL, TEXT, BLOB };
    // Room for any text derived from a number.
    static constexpr size_t NUMBER_TEXT = 40;

    // What the orders work out, once, under `lock`.
    struct Ranking {
        std::mutex lock;
        std::vector<char> ranked;  // per column
        bool byColumnsDone = false;
    };

    // Appends the cell `column` of the statement's current row.
    void ReadCell(sqlite3_stmt* statement, int column);
    // Appends the cell `cell` of `from`.
    void AppendCell(const CurveRows& from, size_t cell);
    // Appends a cell that keeps `bytes` (a kept real's value bits before its text).
    void AppendKept(Kind kind, std::string_view bytes);
    // The cell's text as the answer writes it (NULL and empty values as "0"), in `scratch` where
    // it is derived.
    std::string_view TextView(size_t cell, char (&scratch)[NUMBER_TEXT]) const;
    // The bytes a TEXT, BLOB or KEPT_REAL cell keeps.
    std::string_view Kept(size_t cell) const;
    double RealOf(size_t cell) const;
    static bool IsReal(Kind kind) { return kind == REAL || kind == ROUNDED_REAL || kind == KEPT_REAL; }
    static bool IsText(Kind kind) { return kind == TEXT || kind == BLOB; }

    // The column's cells as keys in ORDER BY's order, where they are all numbers or NULL.
    std::optional<std::vector<std::pair<int64_t, uint32_t>>> NumberKeys(size_t column) const;
    // The column's ranks, made on first use; null for a column of texts or blobs.
    const std::vector<uint32_t>* RankOf(size_t column) const;
    void RankColumn(size_t column) const;
    void OrderByColumns() const;
    // Nothing ranked yet.
    void StartRanking();
    // The rows `picked` (indexes into these rows), in that order.
    CurveRows Picked(const std::vector<uint32_t>& picked) const;
    // Whether row `a` sorts after row `b` by the first column; none for two texts or blobs,
    // whose order the view's collation decides.
    std::optional<bool> FirstSortsAfter(uint32_t a, uint32_t b) const;
    // The lines of the rows `picked` in the table's order by the first column.
    std::optional<std::vector<Line>> EndLines(const std::vector<uint32_t>& picked, bool descending) const;
    bool WritesAlike(size_t a, size_t b) const;
    bool RowsWriteAlike(uint32_t a, uint32_t b) const;
    double Value(size_t cell) const;
    SortValue SortValueOf(size_t cell) const;
    size_t CellAt(size_t row, size_t column) const { return row * width + column; }

    size_t width = 0;
    // Per cell, row after row: the integer, the real's bits, or the index of what it keeps.
    std::vector<int64_t> numbers;
    std::vector<Kind> kinds;
    // What the cells keep, one after another, and where each ends.
    std::string keptBytes;
    std::vector<uint64_t> keptEnds;
    // Per column the rows' dense ranks in ascending ORDER BY order (equal values share one);
    // empty for a column holding texts or blobs, or not ranked yet. Each is written once, under
    // the ranking's lock, and only read after.
    mutable std::vector<std::vector<uint32_t>> ranks;
    mutable std::vector<uint32_t> rankCounts;
    // The rows ascending by every column in turn; empty unless every column is ranked.
    mutable std::vector<uint32_t> byColumns;
    // Rows equal in every column write the same texts.
    mutable bool tiesWriteAlike = false;
    std::unique_ptr<Ranking> ranking = std::make_unique<Ranking>();
};

}  // namespace Vorn::Module::QLV

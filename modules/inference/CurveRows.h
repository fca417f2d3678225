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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Module::QLV {

// One value as read: integers and reals as numbers (a real also as SQLite's text of it), texts
// and blobs as their bytes.
struct CurveCell {
    enum Kind : uint8_t { NULL_VALUE, INTEGER, REAL, TEXT, BLOB };
    int64_t number = 0;  // the integer, or the real's bits
    uint32_t text = 0;   // into CurveRows::texts, for REAL, TEXT and BLOB
    Kind kind = NULL_VALUE;
};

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
    size_t Count() const { return width == 0 ? 0 : cells.size() / width; }
    // The cell's text as the answer writes it: NULL and empty values as "0".
    std::string Text(size_t row, size_t column) const;
    Line LineAt(size_t row) const;

    // The rows by the first column as "ORDER BY <first>" gives them; none where its order is
    // not known here (texts, or tied rows that write differently).
    std::optional<std::vector<uint32_t>> CurveOrder() const;
    // The rows as "ORDER BY <column> <DESC|ASC>, <every column>" gives them; none where that
    // order is not known here.
    std::optional<std::vector<uint32_t>> TableOrder(size_t column, bool descending) const;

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

    // Bytes held, roughly, with every rank the orders may make.
    uint64_t Bytes() const;

private:
    // What the orders work out, once, under `lock`.
    struct Ranking {
        std::mutex lock;
        std::vector<char> ranked;  // per column
        bool byColumnsDone = false;
    };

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
    bool WritesAlike(const CurveCell& a, const CurveCell& b) const;
    bool RowsWriteAlike(uint32_t a, uint32_t b) const;
    double Value(const CurveCell& cell) const;
    const CurveCell& At(size_t row, size_t column) const { return cells[row * width + column]; }

    size_t width = 0;
    std::vector<CurveCell> cells;  // row after row
    std::vector<std::string> texts;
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

#pragma once
// Every row of one curve view (or one range of it) read once, in the view's own order, each
// cell kept as ORDER BY compares it and as the answer writes it. The curve's order and every
// order of the table view are then worked out in memory instead of by a sorted read of the
// whole view per order:
//
//   rows (ts, v) read as (20, 5), (10, NULL), (10, NULL)
//     keys         ts: 11, 1, 1    v: 1, 0, 0   (codes over the smallest value, 0 for NULL)
//     by columns   rows 1, 2, 0    (ts, then v)
//     CurveOrder   rows 1, 2, 0    (ties on ts are rows that write alike: any order of them
//                                   reads the same)
//
// Orders are worked out only where they land every row where the statement's own sort would:
// a column holding texts or blobs is ordered by its collation, which a view does not tell, so
// such a column gets no rank, and rows that tie in every column yet write different texts
// (1 and 1.0) have no order of their own. Callers then ask the statement.
//
// The order by every column is worked out when an order first needs it (safe from several threads
// at once); an order by one column is then a stable pass over that column's keys.
//
// The rows are kept small enough to be read ahead of a request: a column of integers, or of reals
// of a few decimals, keeps 1 to 4 bytes a cell over its smallest value, a column of one cell that
// cell; any other cell is its number and a kind byte. A real keeps no text where SQLite's text of
// it is what the rows would write of its value anyway (checked on every read); texts, blobs and
// other reals keep theirs in one buffer.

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
    size_t Count() const { return count; }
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
    // Works out the order by every column, so that every table order later is one stable pass
    // over the asked column's keys.
    void PrepareTableOrders() const;

    // Bytes held, with the order by every column the orders may make.
    uint64_t Bytes() const;

private:
    // What a cell holds. A real's text is derived from its value where SQLite's text of it is the
    // shortest decimal that reads back as the value (REAL) or that decimal rounded to 15 digits
    // (ROUNDED_REAL); any other real keeps the text SQLite gave (KEPT_REAL).
    enum Kind : uint8_t { NULL_VALUE, INTEGER, REAL, ROUNDED_REAL, KEPT_REAL, TEXT, BLOB };
    // Room for any text derived from a number.
    static constexpr size_t NUMBER_TEXT = 40;
    // Decimal digits a column of reals may be scaled by to be kept as codes.
    static constexpr uint8_t MOST_SCALE = 6;

    // One column's cells, kept as small as they tell their values and texts exactly:
    //   CODES  every cell NULL (code 0) or of one kind: an INTEGER base + (code - 1) * step, or a
    //          REAL that is that number / 10^scale read back to the very bits; 1 to 4 bytes a
    //          code, and the codes ascend as ORDER BY orders the cells
    //   SAME   every cell the one cell kept
    //   CELLS  each cell's number and kind
    struct Column {
        enum Form : uint8_t { CELLS, CODES, SAME };
        Form form = CELLS;
        Kind kind = NULL_VALUE;  // of CODES' cells that are not NULL
        uint8_t codeBytes = 0;
        uint8_t scale = 0;
        bool texts = false;  // holds texts or blobs
        int64_t base = 0;
        uint64_t step = 1;  // between the numbers of two codes after each other
        std::vector<uint8_t> codes;
        std::vector<int64_t> numbers;  // CELLS per row; SAME its one cell
        std::vector<Kind> kinds;
        // The codes are followed by CODE_ROOM bytes, so that every code reads as four.
        static constexpr size_t CODE_ROOM = 3;
        uint32_t CodeAt(size_t row) const
        {
            const uint8_t* at = codes.data() + row * codeBytes;
            const uint32_t code = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8U) |
                                  (static_cast<uint32_t>(at[2]) << 16U) | (static_cast<uint32_t>(at[3]) << 24U);
            return codeBytes == 4 ? code : code & ((uint32_t{1} << (8U * codeBytes)) - 1);
        }
        // The number of a code that is not 0.
        int64_t NumberOfCode(uint32_t code) const
        {
            return static_cast<int64_t>(static_cast<uint64_t>(base) + (code - 1) * step);
        }
        uint64_t Bytes() const
        {
            return codes.capacity() + numbers.capacity() * sizeof(int64_t) + kinds.capacity() * sizeof(Kind);
        }
    };
    // A column's order keys: ascending as ORDER BY orders its cells, equal where cells tie. Its
    // codes where it has them, else dense ranks worked out for the one use.
    struct Keys {
        const Column* codes = nullptr;
        std::vector<uint32_t> ranks;
        unsigned bits = 0;
        uint32_t At(size_t row) const { return codes != nullptr ? codes->CodeAt(row) : ranks[row]; }
    };

    // Once the orders work out, under `lock`.
    struct Ranking {
        std::mutex lock;
        bool byColumnsDone = false;
    };

    // Appends the cell `column` of the statement's current row.
    void ReadCell(sqlite3_stmt* statement, int column);
    // Appends the cell `cell` of `from`.
    void AppendCell(const CurveRows& from, size_t cell);
    // Appends a cell that keeps `bytes` (a kept real's value bits before its text).
    void AppendKept(Kind kind, std::string_view bytes);
    // The cells appended (row after row) kept as columns.
    void Finish();
    void FinishColumn(size_t column);
    // The cell's kind and number (the integer, the real's bits, or the index of what it keeps).
    Kind KindAt(size_t row, size_t column) const;
    int64_t NumberAt(size_t row, size_t column) const;
    Kind KindOf(size_t cell) const { return KindAt(cell / width, cell % width); }
    int64_t NumberOf(size_t cell) const { return NumberAt(cell / width, cell % width); }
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
    // The column's order keys; none for a column of texts or blobs.
    std::optional<Keys> KeysOf(size_t column) const;
    std::optional<std::vector<uint32_t>> RankColumn(size_t column, uint32_t& rankCount) const;
    // Rows `first` .. `first + size - 1` of a list, or of every row in read order when `listed` is null.
    struct RowsOf {
        const std::vector<uint32_t>* listed = nullptr;
        size_t first = 0;
        size_t size = 0;
        uint32_t At(size_t index) const
        {
            return listed == nullptr ? static_cast<uint32_t>(first + index) : (*listed)[first + index];
        }
    };
    // `rows` stably sorted by `keys`, largest first when `descending`.
    std::vector<uint32_t> StableByKeys(const RowsOf& rows, const Keys& keys, bool descending) const;
    void OrderByColumns() const;
    // `byEvery` (rows ascending by every column in turn) stably by `column`, whose keys are `keys`.
    std::vector<uint32_t> InTableOrder(const RowsOf& byEvery, size_t column, const Keys& keys, bool descending) const;
    // Rows in read order sort ascending by every column in turn.
    bool ReadInOrder() const;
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
    size_t count = 0;
    std::vector<Column> columns;
    // Values appended in blocks of one size: a long read never holds a list and its copy twice
    // as long at once.
    template <typename T>
    class Blocks {
    public:
        void push_back(T value)
        {
            if (blocks.empty() || blocks.back().size() == BLOCK) {
                blocks.emplace_back().reserve(BLOCK);
            }
            blocks.back().push_back(value);
            ++total;
        }
        T operator[](size_t at) const { return blocks[at >> SHIFT][at & (BLOCK - 1)]; }
        size_t size() const { return total; }

    private:
        static constexpr size_t SHIFT = 16;
        static constexpr size_t BLOCK = size_t{1} << SHIFT;
        std::vector<std::vector<T>> blocks;
        size_t total = 0;
    };
    // The cells as they are read, row after row, until Finish keeps them as columns.
    Blocks<int64_t> readNumbers;
    Blocks<Kind> readKinds;
    // What the cells keep, one after another, and where each ends.
    std::string keptBytes;
    std::vector<uint64_t> keptEnds;
    // No column holds texts or blobs, and rows in read order ascend by every column in turn.
    bool orderable = false;
    bool inOrder = false;
    // The rows ascending by every column in turn; empty where that is read order or no order is
    // known. Written once, under the ranking's lock, and only read after.
    mutable std::vector<uint32_t> byColumns;
    // Rows equal in every column write the same texts.
    mutable bool tiesWriteAlike = false;
    std::unique_ptr<Ranking> ranking = std::make_unique<Ranking>();
};

}  // namespace Vorn::Module::QLV

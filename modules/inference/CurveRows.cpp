#include "modules/inference/CurveRows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <numeric>
#include <utility>

#include "common/KeptRows.h"
#include "common/SqliteSortValue.h"
#include "common/WorkerThreads.h"
#include "modules/inference/CurveReduction.h"

namespace Vorn::Module::QLV {

namespace {

constexpr size_t RANKING_THREADS = 4;

// The cell as SortValue compares it; texts are never ranked here, so a text's index is enough.
SortValue ToSortValue(const CurveCell& cell)
{
    SortValue value;
    switch (cell.kind) {
        case CurveCell::INTEGER:
            value.kind = SortValue::NUMBER;
            value.isInteger = true;
            value.integer = cell.number;
            break;
        case CurveCell::REAL:
            value.kind = SortValue::NUMBER;
            value.real = std::bit_cast<double>(cell.number);
            break;
        case CurveCell::TEXT:
        case CurveCell::BLOB:
            value.kind = cell.kind == CurveCell::TEXT ? SortValue::TEXT : SortValue::BLOB;
            value.text = cell.text;
            break;
        case CurveCell::NULL_VALUE:
            break;
    }
    return value;
}

// `rows` stably sorted by `rank` (ranks below `rankCount`), largest first when `descending`.
std::vector<uint32_t> StableByRank(const std::vector<uint32_t>& rows, const std::vector<uint32_t>& rank,
                                   uint32_t rankCount, bool descending)
{
    std::vector<uint32_t> starts(static_cast<size_t>(rankCount) + 1, 0);
    const auto slot = [&](uint32_t row) { return descending ? rankCount - 1 - rank[row] : rank[row]; };
    for (const uint32_t row : rows) {
        ++starts[slot(row) + 1];
    }
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<uint32_t> sorted(rows.size());
    for (const uint32_t row : rows) {
        sorted[starts[slot(row)]++] = row;
    }
    return sorted;
}

// `keyed` (value, row) sorted by value, by LSD radix passes over the values as unsigned
// numbers in signed order; a pass whose digit is the same for every value is skipped.
void RadixSort(std::vector<std::pair<int64_t, uint32_t>>& keyed)
{
    constexpr unsigned DIGIT_BITS = 11;
    constexpr size_t BUCKETS = size_t{1} << DIGIT_BITS;
    const auto digit = [](int64_t value, unsigned shift) {
        return static_cast<size_t>(((static_cast<uint64_t>(value) ^ (uint64_t{1} << 63U)) >> shift) & (BUCKETS - 1));
    };
    std::vector<std::pair<int64_t, uint32_t>> other(keyed.size());
    std::vector<size_t> starts(BUCKETS + 1);
    for (unsigned shift = 0; shift < 64; shift += DIGIT_BITS) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const auto& entry : keyed) {
            ++starts[digit(entry.first, shift) + 1];
        }
        if (std::any_of(starts.begin(), starts.end(), [&keyed](size_t count) { return count == keyed.size(); })) {
            continue;  // every value has this digit
        }
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (const auto& entry : keyed) {
            other[starts[digit(entry.first, shift)]++] = entry;
        }
        keyed.swap(other);
    }
}

// The connection's own lock held for a whole read: a connection shared between threads takes it
// again on every value read, and taking it while it is held is only a count.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3_stmt* statement) : mutex(sqlite3_db_mutex(sqlite3_db_handle(statement)))
    {
        if (mutex != nullptr) {
            sqlite3_mutex_enter(mutex);
        }
    }
    ~ConnectionLock()
    {
        if (mutex != nullptr) {
            sqlite3_mutex_leave(mutex);
        }
    }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* mutex;
};

}  // namespace

std::optional<CurveRows> CurveRows::Read(sqlite3_stmt* statement, size_t width, const std::atomic<bool>* stopped)
{
    // How many rows go by between two looks at `stopped`.
    constexpr size_t ROWS_PER_LOOK = 4096;
    CurveRows rows;
    rows.width = width;
    const ConnectionLock lock(statement);
    int code = SQLITE_ROW;
    size_t stepped = 0;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        if (stopped != nullptr && ++stepped % ROWS_PER_LOOK == 0 && stopped->load()) {
            return std::nullopt;
        }
        for (size_t column = 0; column < width; ++column) {
            const int index = static_cast<int>(column);
            CurveCell cell;
            // The storage class first: reading a value as another type may convert it.
            switch (sqlite3_column_type(statement, index)) {
                case SQLITE_INTEGER:
                    cell.kind = CurveCell::INTEGER;
                    cell.number = sqlite3_column_int64(statement, index);
                    break;
                case SQLITE_FLOAT:
                    cell.kind = CurveCell::REAL;
                    cell.number = std::bit_cast<int64_t>(sqlite3_column_double(statement, index));
                    break;
                case SQLITE_TEXT:
                    cell.kind = CurveCell::TEXT;
                    break;
                case SQLITE_BLOB:
                    cell.kind = CurveCell::BLOB;
                    break;
                default:
                    break;
            }
            if (cell.kind == CurveCell::REAL || cell.kind == CurveCell::TEXT || cell.kind == CurveCell::BLOB) {
                // The bytes the answer writes: SQLite's own text of a real.
                const auto* text = sqlite3_column_text(statement, index);
                const int size = sqlite3_column_bytes(statement, index);
                cell.text = static_cast<uint32_t>(rows.texts.size());
                rows.texts.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text),
                                        text == nullptr || size < 0 ? 0 : static_cast<size_t>(size));
            }
            rows.cells.push_back(cell);
        }
        if (rows.Count() > UINT32_MAX || rows.texts.size() > UINT32_MAX) {
            return std::nullopt;
        }
    }
    if (code != SQLITE_DONE) {
        return std::nullopt;
    }
    rows.StartRanking();
    return rows;
}

CurveRows CurveRows::Joined(std::vector<CurveRows> parts)
{
    CurveRows rows;
    if (parts.empty()) {
        return rows;
    }
    rows.width = parts.front().width;
    size_t cells = 0;
    size_t texts = 0;
    for (const CurveRows& part : parts) {
        cells += part.cells.size();
        texts += part.texts.size();
    }
    rows.cells.reserve(cells);
    rows.texts.reserve(texts);
    for (CurveRows& part : parts) {
        const auto shift = static_cast<uint32_t>(rows.texts.size());
        for (CurveCell cell : part.cells) {
            if (cell.kind == CurveCell::REAL || cell.kind == CurveCell::TEXT || cell.kind == CurveCell::BLOB) {
                cell.text += shift;
            }
            rows.cells.push_back(cell);
        }
        std::move(part.texts.begin(), part.texts.end(), std::back_inserter(rows.texts));
        part = CurveRows();
    }
    rows.StartRanking();
    return rows;
}

void CurveRows::StartRanking()
{
    ranks.assign(width, {});
    rankCounts.assign(width, 0);
    ranking->ranked.assign(width, 0);
}

CurveRows CurveRows::Picked(const std::vector<uint32_t>& picked) const
{
    CurveRows rows;
    rows.width = width;
    rows.cells.reserve(picked.size() * width);
    for (const uint32_t row : picked) {
        for (size_t column = 0; column < width; ++column) {
            CurveCell cell = At(row, column);
            if (cell.kind == CurveCell::REAL || cell.kind == CurveCell::TEXT || cell.kind == CurveCell::BLOB) {
                rows.texts.push_back(texts[cell.text]);
                cell.text = static_cast<uint32_t>(rows.texts.size() - 1);
            }
            rows.cells.push_back(cell);
        }
    }
    rows.StartRanking();
    return rows;
}

std::string CurveRows::Text(size_t row, size_t column) const
{
    const CurveCell& cell = At(row, column);
    switch (cell.kind) {
        case CurveCell::NULL_VALUE:
            return "0";
        case CurveCell::INTEGER:
            return std::to_string(cell.number);
        default:
            return texts[cell.text].empty() ? "0" : texts[cell.text];
    }
}

CurveRows::Line CurveRows::LineAt(size_t row) const
{
    Line line;
    line.reserve(width);
    for (size_t column = 0; column < width; ++column) {
        line.push_back(Text(row, column));
    }
    return line;
}

bool CurveRows::WritesAlike(const CurveCell& a, const CurveCell& b) const
{
    const auto isWhole = [](const CurveCell& cell) {
        return cell.kind == CurveCell::INTEGER || cell.kind == CurveCell::NULL_VALUE;
    };
    const auto whole = [](const CurveCell& cell) { return cell.kind == CurveCell::INTEGER ? cell.number : 0; };
    if (isWhole(a) && isWhole(b)) {
        return whole(a) == whole(b);  // NULL writes "0" as 0 does
    }
    const auto text = [this](const CurveCell& cell) -> const std::string& {
        static const std::string zero = "0";
        return texts[cell.text].empty() ? zero : texts[cell.text];
    };
    if (!isWhole(a) && !isWhole(b)) {
        return text(a) == text(b);
    }
    const CurveCell& number = isWhole(a) ? a : b;
    const CurveCell& other = isWhole(a) ? b : a;
    return std::to_string(whole(number)) == text(other);
}

bool CurveRows::RowsWriteAlike(uint32_t a, uint32_t b) const
{
    for (size_t column = 0; column < width; ++column) {
        if (!WritesAlike(At(a, column), At(b, column))) {
            return false;
        }
    }
    return true;
}

double CurveRows::Value(const CurveCell& cell) const
{
    switch (cell.kind) {
        case CurveCell::NULL_VALUE:
            return 0.0;
        case CurveCell::INTEGER:
            return static_cast<double>(cell.number);  // what strtod reads of its decimal text
        default:
            return CurveValue(texts[cell.text]);
    }
}

// The column's cells as keys whose signed order is ORDER BY's, when every cell but NULLs is a
// number that a double holds exactly; none otherwise (texts, or integers beyond 2^53 beside
// reals, which compare by their exact values).
std::optional<std::vector<std::pair<int64_t, uint32_t>>> CurveRows::NumberKeys(size_t column) const
{
    const size_t count = Count();
    bool integers = true;
    bool reals = false;
    bool wide = false;
    for (size_t row = 0; row < count; ++row) {
        const CurveCell& cell = At(row, column);
        if (cell.kind == CurveCell::TEXT || cell.kind == CurveCell::BLOB) {
            return std::nullopt;
        }
        integers = integers && cell.kind != CurveCell::REAL;
        reals = reals || cell.kind == CurveCell::REAL;
        constexpr int64_t EXACT = int64_t{1} << 53;
        wide = wide || (cell.kind == CurveCell::INTEGER && (cell.number > EXACT || cell.number < -EXACT));
    }
    if (reals && wide) {
        return std::nullopt;
    }
    std::vector<std::pair<int64_t, uint32_t>> keyed;
    keyed.reserve(count);
    for (uint32_t row = 0; row < count; ++row) {
        const CurveCell& cell = At(row, column);
        if (cell.kind == CurveCell::NULL_VALUE) {
            continue;  // NULLs come first, ranked apart
        }
        if (integers) {
            keyed.emplace_back(cell.number, row);
            continue;
        }
        double value = cell.kind == CurveCell::REAL ? std::bit_cast<double>(cell.number)
                                                    : static_cast<double>(cell.number);
        value = value == 0.0 ? 0.0 : value;  // -0.0 equals 0.0
        const auto bits = std::bit_cast<int64_t>(value);
        // Negative doubles' bits grow with their magnitude: turned around, signed order is numeric.
        keyed.emplace_back(bits < 0 ? bits ^ INT64_MAX : bits, row);
    }
    return keyed;
}

void CurveRows::RankColumn(size_t column) const
{
    const size_t count = Count();
    std::vector<uint32_t> rank(count);
    uint32_t current = 0;
    if (auto keyed = NumberKeys(column)) {
        // (key, row) side by side: the sort reads no cell of another row.
        const bool nulls = keyed->size() < count;
        if (!std::is_sorted(keyed->begin(), keyed->end())) {
            RadixSort(*keyed);
        }
        current = nulls ? 1 : 0;  // NULLs share rank 0
        for (size_t i = 0; i < keyed->size(); ++i) {
            current += i > 0 && (*keyed)[i - 1].first != (*keyed)[i].first ? 1 : 0;
            rank[(*keyed)[i].second] = current;
        }
        // Every row NULL: one rank.
        rankCounts[column] = count == 0 ? 0 : (keyed->empty() ? 1 : current + 1);
        ranks[column] = std::move(rank);
        return;
    }
    for (size_t row = 0; row < count; ++row) {
        const CurveCell::Kind kind = At(row, column).kind;
        if (kind == CurveCell::TEXT || kind == CurveCell::BLOB) {
            return;  // ordered by the column's collation, which the view does not tell
        }
    }
    const auto compare = [&](uint32_t a, uint32_t b) {
        return CompareSortValues(ToSortValue(At(a, column)), ToSortValue(At(b, column)), texts);
    };
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    for (size_t i = 0; i < order.size(); ++i) {
        current += i > 0 && compare(order[i - 1], order[i]) != 0 ? 1 : 0;
        rank[order[i]] = current;
    }
    rankCounts[column] = count == 0 ? 0 : current + 1;
    ranks[column] = std::move(rank);
}

const std::vector<uint32_t>* CurveRows::RankOf(size_t column) const
{
    const std::lock_guard<std::mutex> guard(ranking->lock);
    if (ranking->ranked[column] == 0) {
        RankColumn(column);
        ranking->ranked[column] = 1;
    }
    return ranks[column].size() == Count() ? &ranks[column] : nullptr;
}

void CurveRows::PrepareTableOrders() const
{
    const std::lock_guard<std::mutex> guard(ranking->lock);
    if (ranking->byColumnsDone) {
        return;
    }
    std::vector<size_t> unranked;
    for (size_t column = 0; column < width; ++column) {
        if (ranking->ranked[column] == 0) {
            unranked.push_back(column);
        }
    }
    ForEachIndex(unranked.size(), WorkerThreadCount(RANKING_THREADS),
                 [this, &unranked](size_t at) { RankColumn(unranked[at]); });
    for (const size_t column : unranked) {
        ranking->ranked[column] = 1;
    }
    OrderByColumns();
    ranking->byColumnsDone = true;
}

void CurveRows::OrderByColumns() const
{
    const size_t count = Count();
    const bool everyColumnRanked =
        width > 0 && std::none_of(ranks.begin(), ranks.end(), [count](const std::vector<uint32_t>& rank) {
            return rank.size() != count;
        });
    if (!everyColumnRanked || count == 0) {
        tiesWriteAlike = everyColumnRanked;
        return;
    }
    // By the first column, then each run of equal first values by the other columns.
    std::vector<uint32_t> scan(count);
    std::iota(scan.begin(), scan.end(), 0U);
    byColumns = StableByRank(scan, ranks[0], rankCounts[0], false);
    const auto byOthers = [this](uint32_t a, uint32_t b) {
        for (size_t column = 1; column < width; ++column) {
            if (ranks[column][a] != ranks[column][b]) {
                return ranks[column][a] < ranks[column][b];
            }
        }
        return false;
    };
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        while (end < count && ranks[0][byColumns[end]] == ranks[0][byColumns[first]]) {
            ++end;
        }
        if (end - first > 1) {
            std::stable_sort(byColumns.begin() + static_cast<std::ptrdiff_t>(first),
                             byColumns.begin() + static_cast<std::ptrdiff_t>(end), byOthers);
        }
        first = end;
    }
    tiesWriteAlike = true;
    for (size_t i = 1; i < count && tiesWriteAlike; ++i) {
        const uint32_t a = byColumns[i - 1];
        const uint32_t b = byColumns[i];
        bool tied = true;
        for (size_t column = 0; column < width && tied; ++column) {
            tied = ranks[column][a] == ranks[column][b];
        }
        tiesWriteAlike = !tied || RowsWriteAlike(a, b);
    }
}

std::optional<std::vector<uint32_t>> CurveRows::CurveOrder() const
{
    const size_t count = Count();
    const std::vector<uint32_t>* first = width == 0 ? nullptr : RankOf(0);
    if (first == nullptr) {
        return std::nullopt;
    }
    std::vector<uint32_t> scan(count);
    std::iota(scan.begin(), scan.end(), 0U);
    std::vector<uint32_t> order = StableByRank(scan, *first, rankCounts[0], false);
    // The statement's sort leaves rows tied on the first column in an order of its own: only
    // rows that write alike may tie.
    for (size_t i = 1; i < count; ++i) {
        if ((*first)[order[i - 1]] == (*first)[order[i]] && !RowsWriteAlike(order[i - 1], order[i])) {
            return std::nullopt;
        }
    }
    return order;
}

std::optional<std::vector<uint32_t>> CurveRows::TableOrder(size_t column, bool descending) const
{
    if (column >= width) {
        return std::nullopt;
    }
    PrepareTableOrders();
    if (!tiesWriteAlike || byColumns.size() != Count()) {
        return std::nullopt;
    }
    return StableByRank(byColumns, ranks[column], rankCounts[column], descending);
}

std::optional<bool> CurveRows::FirstSortsAfter(uint32_t a, uint32_t b) const
{
    const auto isText = [](const CurveCell& cell) {
        return cell.kind == CurveCell::TEXT || cell.kind == CurveCell::BLOB;
    };
    if (isText(At(a, 0)) && isText(At(b, 0))) {
        return std::nullopt;
    }
    return CompareSortValues(ToSortValue(At(a, 0)), ToSortValue(At(b, 0)), texts) > 0;
}

std::optional<std::vector<CurveRows::Line>> CurveRows::EndLines(const std::vector<uint32_t>& picked,
                                                                bool descending) const
{
    const CurveRows end = Picked(picked);
    const auto order = end.TableOrder(0, descending);
    if (!order) {
        return std::nullopt;
    }
    std::vector<Line> lines;
    lines.reserve(order->size());
    for (const uint32_t row : *order) {
        lines.push_back(end.LineAt(row));
    }
    return lines;
}

std::optional<CurveTableEnds> CurveRows::TableEnds(const std::vector<uint32_t>* sorted, size_t rows) const
{
    // More rows tied with an end than this: the ends are not worth their sort.
    constexpr size_t MOST_TIED = 4096;
    const size_t count = Count();
    if (width == 0 || rows == 0 || (sorted != nullptr && sorted->size() != count)) {
        return std::nullopt;
    }
    const auto at = [sorted](size_t index) {
        return sorted == nullptr ? static_cast<uint32_t>(index) : (*sorted)[index];
    };
    // Rows tied on the first column with an end's last row go by their other columns: the end
    // takes them all, orders them, and keeps its own.
    const size_t kept = std::min(rows, count);
    size_t headEnd = kept;
    for (; headEnd < count; ++headEnd) {
        const auto after = FirstSortsAfter(at(headEnd), at(headEnd - 1));
        if (!after || headEnd - kept > MOST_TIED) {
            return std::nullopt;
        }
        if (*after) {
            break;
        }
    }
    size_t tailStart = count - kept;
    for (; tailStart > 0; --tailStart) {
        const auto after = FirstSortsAfter(at(tailStart), at(tailStart - 1));
        if (!after || count - tailStart - kept > MOST_TIED) {
            return std::nullopt;
        }
        if (*after) {
            break;
        }
    }
    std::vector<uint32_t> head;
    for (size_t index = 0; index < headEnd; ++index) {
        head.push_back(at(index));
    }
    std::vector<uint32_t> tail;
    for (size_t index = tailStart; index < count; ++index) {
        tail.push_back(at(index));
    }
    auto headLines = EndLines(head, false);
    auto tailLines = EndLines(tail, false);
    // Descending, the tail comes first.
    auto descendingLines = EndLines(tail, true);
    if (!headLines || !tailLines || !descendingLines) {
        return std::nullopt;
    }
    headLines->resize(kept);
    descendingLines->resize(kept);
    CurveTableEnds ends;
    ends.total = count;
    ends.head = std::move(*headLines);
    ends.tailStart = tailStart;
    ends.tail = std::move(*tailLines);
    ends.headDescending = std::move(*descendingLines);
    return ends;
}

std::vector<CurveRows::Line> CurveRows::ReducedLines() const
{
    std::vector<uint32_t> read(Count());
    std::iota(read.begin(), read.end(), 0U);
    return ReducedLines(read);
}

std::vector<CurveRows::Line> CurveRows::ReducedLines(const std::vector<uint32_t>& order) const
{
    // A line equal to the one before it is dropped.
    std::vector<uint32_t> kept;
    kept.reserve(order.size());
    for (const uint32_t row : order) {
        if (kept.empty() || !RowsWriteAlike(kept.back(), row)) {
            kept.push_back(row);
        }
    }
    const std::vector<size_t> envelope = CurveEnvelopeRows(
        kept.size(), width, [this, &kept](size_t line, size_t series) { return Value(At(kept[line], series)); });
    std::vector<Line> lines;
    lines.reserve(envelope.size());
    for (const size_t line : envelope) {
        lines.push_back(LineAt(kept[line]));
    }
    return lines;
}

uint64_t CurveRows::Bytes() const
{
    // A rank per cell and the order by every column, made or not yet: what is kept is sized once.
    uint64_t bytes = cells.capacity() * sizeof(CurveCell) + texts.capacity() * sizeof(std::string) +
                     static_cast<uint64_t>(Count()) * (width + 1) * sizeof(uint32_t);
    for (const std::string& text : texts) {
        bytes += TextHeapBytes(text);
    }
    return bytes;
}

}  // namespace Vorn::Module::QLV

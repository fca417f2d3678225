#include "modules/inference/CurveRows.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>
#include <utility>

#include "common/KeptRows.h"
#include "common/SqliteNumbers.h"
#include "common/SqliteSortValue.h"
#include "common/WorkerThreads.h"
#include "modules/inference/CurveReduction.h"

namespace Vorn::Module::QLV {

namespace {

constexpr size_t RANKING_THREADS = 4;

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
            rows.ReadCell(statement, static_cast<int>(column));
        }
        if (rows.Count() > UINT32_MAX) {
            return std::nullopt;
        }
    }
    if (code != SQLITE_DONE) {
        return std::nullopt;
    }
    // Kept as long as a request may use them: no room beyond the cells.
    rows.numbers.shrink_to_fit();
    rows.kinds.shrink_to_fit();
    rows.keptBytes.shrink_to_fit();
    rows.keptEnds.shrink_to_fit();
    rows.StartRanking();
    return rows;
}

void CurveRows::ReadCell(sqlite3_stmt* statement, int column)
{
    // The storage class first: reading a value as another type may convert it.
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_INTEGER) {
        numbers.push_back(sqlite3_column_int64(statement, column));
        kinds.push_back(INTEGER);
        return;
    }
    if (type != SQLITE_FLOAT && type != SQLITE_TEXT && type != SQLITE_BLOB) {
        numbers.push_back(0);
        kinds.push_back(NULL_VALUE);
        return;
    }
    const double real = type == SQLITE_FLOAT ? sqlite3_column_double(statement, column) : 0.0;
    // The bytes the answer writes: SQLite's own text of a real.
    const auto* text = sqlite3_column_text(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    const std::string_view bytes(text == nullptr ? "" : reinterpret_cast<const char*>(text),
                                 text == nullptr || size < 0 ? 0 : static_cast<size_t>(size));
    if (type != SQLITE_FLOAT) {
        AppendKept(type == SQLITE_TEXT ? TEXT : BLOB, bytes);
        return;
    }
    char derived[NUMBER_TEXT];
    bool exact = false;
    if (bytes == std::string_view(derived, WriteRealLikeSqlite(real, derived, sizeof derived, exact))) {
        // Read back as the value, the text tells it apart from every other real (-0.0 writes as 0.0).
        const bool readsBack = exact && std::fpclassify(real) == FP_NORMAL;
        numbers.push_back(std::bit_cast<int64_t>(real));
        kinds.push_back(readsBack || (real == 0.0 && !std::signbit(real)) ? REAL : ROUNDED_REAL);
        return;
    }
    std::string kept(sizeof real, '\0');
    std::memcpy(kept.data(), &real, sizeof real);
    kept.append(bytes);
    AppendKept(KEPT_REAL, kept);
}

void CurveRows::AppendKept(Kind kind, std::string_view bytes)
{
    numbers.push_back(static_cast<int64_t>(keptEnds.size()));
    kinds.push_back(kind);
    keptBytes.append(bytes);
    keptEnds.push_back(keptBytes.size());
}

void CurveRows::AppendCell(const CurveRows& from, size_t cell)
{
    const Kind kind = from.kinds[cell];
    if (kind == KEPT_REAL || IsText(kind)) {
        AppendKept(kind, from.Kept(cell));
        return;
    }
    numbers.push_back(from.numbers[cell]);
    kinds.push_back(kind);
}

std::string_view CurveRows::Kept(size_t cell) const
{
    const auto index = static_cast<size_t>(numbers[cell]);
    const uint64_t begin = index == 0 ? 0 : keptEnds[index - 1];
    return std::string_view(keptBytes).substr(begin, keptEnds[index] - begin);
}

double CurveRows::RealOf(size_t cell) const
{
    if (kinds[cell] != KEPT_REAL) {
        return std::bit_cast<double>(numbers[cell]);
    }
    double real = 0.0;
    std::memcpy(&real, Kept(cell).data(), sizeof real);
    return real;
}

CurveRows CurveRows::Joined(std::vector<CurveRows> parts)
{
    CurveRows rows;
    if (parts.empty()) {
        return rows;
    }
    rows.width = parts.front().width;
    size_t cells = 0;
    size_t kept = 0;
    size_t bytes = 0;
    for (const CurveRows& part : parts) {
        cells += part.kinds.size();
        kept += part.keptEnds.size();
        bytes += part.keptBytes.size();
    }
    rows.numbers.reserve(cells);
    rows.kinds.reserve(cells);
    rows.keptEnds.reserve(kept);
    rows.keptBytes.reserve(bytes);
    for (CurveRows& part : parts) {
        for (size_t cell = 0; cell < part.kinds.size(); ++cell) {
            rows.AppendCell(part, cell);
        }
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
    rows.numbers.reserve(picked.size() * width);
    rows.kinds.reserve(picked.size() * width);
    for (const uint32_t row : picked) {
        for (size_t column = 0; column < width; ++column) {
            rows.AppendCell(*this, CellAt(row, column));
        }
    }
    rows.StartRanking();
    return rows;
}

std::string_view CurveRows::TextView(size_t cell, char (&scratch)[NUMBER_TEXT]) const
{
    std::string_view text;
    switch (kinds[cell]) {
        case NULL_VALUE:
            break;
        case INTEGER: {
            const auto written = std::to_chars(scratch, scratch + NUMBER_TEXT, numbers[cell]);
            text = std::string_view(scratch, static_cast<size_t>(written.ptr - scratch));
            break;
        }
        case REAL:
        case ROUNDED_REAL: {
            bool exact = false;
            text = std::string_view(scratch, WriteRealLikeSqlite(RealOf(cell), scratch, NUMBER_TEXT, exact));
            break;
        }
        case KEPT_REAL:
            text = Kept(cell).substr(sizeof(double));
            break;
        case TEXT:
        case BLOB:
            text = Kept(cell);
            break;
    }
    return text.empty() ? std::string_view("0") : text;
}

std::string CurveRows::Text(size_t row, size_t column) const
{
    char scratch[NUMBER_TEXT];
    return std::string(TextView(CellAt(row, column), scratch));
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

bool CurveRows::WritesAlike(size_t a, size_t b) const
{
    const Kind kindA = kinds[a];
    const Kind kindB = kinds[b];
    const auto isWhole = [](Kind kind) { return kind == INTEGER || kind == NULL_VALUE; };
    if (isWhole(kindA) && isWhole(kindB)) {
        // NULL writes "0" as 0 does
        return (kindA == INTEGER ? numbers[a] : 0) == (kindB == INTEGER ? numbers[b] : 0);
    }
    // A derived text is the value's alone, and reals of the shortest texts write alike only
    // when equal.
    if (kindA == kindB && (kindA == REAL || kindA == ROUNDED_REAL) && numbers[a] == numbers[b]) {
        return true;
    }
    if (kindA == REAL && kindB == REAL) {
        return false;
    }
    char scratchA[NUMBER_TEXT];
    char scratchB[NUMBER_TEXT];
    return TextView(a, scratchA) == TextView(b, scratchB);
}

bool CurveRows::RowsWriteAlike(uint32_t a, uint32_t b) const
{
    for (size_t column = 0; column < width; ++column) {
        if (!WritesAlike(CellAt(a, column), CellAt(b, column))) {
            return false;
        }
    }
    return true;
}

double CurveRows::Value(size_t cell) const
{
    switch (kinds[cell]) {
        case NULL_VALUE:
            return 0.0;
        case INTEGER:
            return static_cast<double>(numbers[cell]);  // what strtod reads of its decimal text
        case REAL:
            return RealOf(cell);  // what strtod reads of its text
        default: {
            char scratch[NUMBER_TEXT];
            return CurveValue(std::string(TextView(cell, scratch)));
        }
    }
}

SortValue CurveRows::SortValueOf(size_t cell) const
{
    // Texts are never compared with each other here: a text's index is enough.
    SortValue value;
    const Kind kind = kinds[cell];
    if (kind == INTEGER) {
        value.kind = SortValue::NUMBER;
        value.isInteger = true;
        value.integer = numbers[cell];
    } else if (IsReal(kind)) {
        value.kind = SortValue::NUMBER;
        value.real = RealOf(cell);
    } else if (IsText(kind)) {
        value.kind = kind == TEXT ? SortValue::TEXT : SortValue::BLOB;
        value.text = static_cast<uint32_t>(numbers[cell]);
    }
    return value;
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
        const size_t cell = CellAt(row, column);
        if (IsText(kinds[cell])) {
            return std::nullopt;
        }
        integers = integers && !IsReal(kinds[cell]);
        reals = reals || IsReal(kinds[cell]);
        constexpr int64_t EXACT = int64_t{1} << 53;
        wide = wide || (kinds[cell] == INTEGER && (numbers[cell] > EXACT || numbers[cell] < -EXACT));
    }
    if (reals && wide) {
        return std::nullopt;
    }
    std::vector<std::pair<int64_t, uint32_t>> keyed;
    keyed.reserve(count);
    for (uint32_t row = 0; row < count; ++row) {
        const size_t cell = CellAt(row, column);
        if (kinds[cell] == NULL_VALUE) {
            continue;  // NULLs come first, ranked apart
        }
        if (integers) {
            keyed.emplace_back(numbers[cell], row);
            continue;
        }
        double value = IsReal(kinds[cell]) ? RealOf(cell) : static_cast<double>(numbers[cell]);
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
        if (IsText(kinds[CellAt(row, column)])) {
            return;  // ordered by the column's collation, which the view does not tell
        }
    }
    const SortTexts none;
    const auto compare = [&](uint32_t a, uint32_t b) {
        return CompareSortValues(SortValueOf(CellAt(a, column)), SortValueOf(CellAt(b, column)), none);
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

std::optional<std::vector<uint32_t>> CurveRows::TableOrderWithin(size_t column, bool descending, const SortValue& low,
                                                                  const SortValue& high) const
{
    if (column >= width || low.kind != SortValue::NUMBER || high.kind != SortValue::NUMBER) {
        return std::nullopt;
    }
    const size_t count = Count();
    for (size_t row = 0; row < count; ++row) {
        if (IsText(kinds[CellAt(row, 0)])) {
            return std::nullopt;
        }
    }
    PrepareTableOrders();
    if (!tiesWriteAlike || byColumns.size() != count) {
        return std::nullopt;
    }
    const SortTexts none;  // numbers only
    const bool integers = low.isInteger && high.isInteger;
    const auto within = [&](uint32_t row) {
        const size_t cell = CellAt(row, 0);
        if (kinds[cell] == NULL_VALUE) {
            return false;  // NULL is never within a range
        }
        if (integers && kinds[cell] == INTEGER) {
            return numbers[cell] >= low.integer && numbers[cell] <= high.integer;
        }
        const SortValue value = SortValueOf(cell);
        return CompareSortValues(value, low, none) >= 0 && CompareSortValues(value, high, none) <= 0;
    };
    // The range's rows in the order by every column, then stably by the column asked, as
    // TableOrder orders all of them.
    std::vector<uint32_t> inRange;
    for (const uint32_t row : byColumns) {
        if (within(row)) {
            inRange.push_back(row);
        }
    }
    return StableByRank(inRange, ranks[column], rankCounts[column], descending);
}

std::optional<bool> CurveRows::FirstSortsAfter(uint32_t a, uint32_t b) const
{
    if (IsText(kinds[CellAt(a, 0)]) && IsText(kinds[CellAt(b, 0)])) {
        return std::nullopt;
    }
    const SortTexts none;  // never read: no two texts are compared
    return CompareSortValues(SortValueOf(CellAt(a, 0)), SortValueOf(CellAt(b, 0)), none) > 0;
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
    // A real whose text is read for its value is read once for a run of it (a column of one value).
    std::vector<std::optional<std::pair<int64_t, double>>> lastRead(width);
    const auto value = [this, &kept, &lastRead](size_t line, size_t series) {
        const size_t cell = CellAt(kept[line], series);
        if (kinds[cell] != ROUNDED_REAL) {
            return Value(cell);
        }
        auto& last = lastRead[series];
        if (!last || last->first != numbers[cell]) {
            last = std::pair(numbers[cell], Value(cell));
        }
        return last->second;
    };
    const std::vector<size_t> envelope = CurveEnvelopeRows(kept.size(), width, value);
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
    return sizeof(CurveRows) + sizeof(Ranking) + numbers.capacity() * sizeof(int64_t) +
           kinds.capacity() * sizeof(Kind) + TextHeapBytes(keptBytes) + keptEnds.capacity() * sizeof(uint64_t) +
           static_cast<uint64_t>(Count()) * (width + 1) * sizeof(uint32_t) +
           width * (sizeof(std::vector<uint32_t>) + sizeof(uint32_t) + sizeof(char));
}

}  // namespace Vorn::Module::QLV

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

constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
constexpr int64_t EXACT_IN_DOUBLE = int64_t{1} << 53;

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
    rows.Finish();
    return rows;
}

void CurveRows::ReadCell(sqlite3_stmt* statement, int column)
{
    // The storage class first: reading a value as another type may convert it.
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_INTEGER) {
        readNumbers.push_back(sqlite3_column_int64(statement, column));
        readKinds.push_back(INTEGER);
        return;
    }
    if (type != SQLITE_FLOAT && type != SQLITE_TEXT && type != SQLITE_BLOB) {
        readNumbers.push_back(0);
        readKinds.push_back(NULL_VALUE);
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
        readNumbers.push_back(std::bit_cast<int64_t>(real));
        readKinds.push_back(readsBack || (real == 0.0 && !std::signbit(real)) ? REAL : ROUNDED_REAL);
        return;
    }
    std::string kept(sizeof real, '\0');
    std::memcpy(kept.data(), &real, sizeof real);
    kept.append(bytes);
    AppendKept(KEPT_REAL, kept);
}

void CurveRows::AppendKept(Kind kind, std::string_view bytes)
{
    readNumbers.push_back(static_cast<int64_t>(keptEnds.size()));
    readKinds.push_back(kind);
    keptBytes.append(bytes);
    keptEnds.push_back(keptBytes.size());
}

void CurveRows::AppendCell(const CurveRows& from, size_t cell)
{
    const Kind kind = from.KindOf(cell);
    if (kind == KEPT_REAL || IsText(kind)) {
        AppendKept(kind, from.Kept(cell));
        return;
    }
    readNumbers.push_back(from.NumberOf(cell));
    readKinds.push_back(kind);
}

void CurveRows::Finish()
{
    count = width == 0 ? 0 : readKinds.size() / width;
    columns.assign(width, Column());
    for (size_t column = 0; column < width; ++column) {
        FinishColumn(column);
    }
    readNumbers = {};
    readKinds = {};
    // Kept as long as a request may use them: no room beyond the cells.
    keptBytes.shrink_to_fit();
    keptEnds.shrink_to_fit();
    orderable = width > 0 && std::none_of(columns.begin(), columns.end(), [](const Column& kept) { return kept.texts; });
    inOrder = orderable && ReadInOrder();
}

void CurveRows::FinishColumn(size_t column)
{
    Column& kept = columns[column];
    const auto cell = [this, column](size_t row) { return CellAt(row, column); };
    bool same = true;
    bool codes = true;
    Kind kind = NULL_VALUE;
    int64_t low = INT64_MAX;
    int64_t high = INT64_MIN;
    uint8_t scale = 0;
    for (size_t row = 0; row < count; ++row) {
        const Kind cellKind = readKinds[cell(row)];
        const int64_t number = readNumbers[cell(row)];
        kept.texts = kept.texts || IsText(cellKind);
        same = same && (row == 0 || (cellKind == readKinds[cell(0)] && number == readNumbers[cell(0)] &&
                                     cellKind != KEPT_REAL && !IsText(cellKind)));
        if (!codes || cellKind == NULL_VALUE) {
            continue;
        }
        if ((cellKind != INTEGER && cellKind != REAL) || (kind != NULL_VALUE && cellKind != kind)) {
            codes = false;
            continue;
        }
        kind = cellKind;
        if (kind == INTEGER) {
            low = std::min(low, number);
            high = std::max(high, number);
            continue;
        }
        // The fewest decimals that give every real back to the very bits.
        const double real = std::bit_cast<double>(number);
        while (scale <= MOST_SCALE) {
            const double scaled = std::nearbyint(real * POWERS_OF_TEN[scale]);
            if (std::fabs(scaled) < static_cast<double>(EXACT_IN_DOUBLE) &&
                std::bit_cast<int64_t>(scaled / POWERS_OF_TEN[scale]) == number) {
                break;
            }
            ++scale;
        }
        codes = scale <= MOST_SCALE;
    }
    if (count > 0 && same && !(readKinds[cell(0)] == KEPT_REAL || IsText(readKinds[cell(0)]))) {
        kept.form = Column::SAME;
        kept.numbers = {readNumbers[cell(0)]};
        kept.kinds = {readKinds[cell(0)]};
        return;
    }
    if (codes && kind == REAL) {
        for (size_t row = 0; row < count; ++row) {
            if (readKinds[cell(row)] == REAL) {
                const auto scaled = static_cast<int64_t>(
                    std::nearbyint(std::bit_cast<double>(readNumbers[cell(row)]) * POWERS_OF_TEN[scale]));
                low = std::min(low, scaled);
                high = std::max(high, scaled);
            }
        }
    }
    // Code 0 is NULL: the codes reach high - low + 1.
    const bool fits = kind == NULL_VALUE || (high >= low && static_cast<uint64_t>(high) - static_cast<uint64_t>(low) <
                                                                  uint64_t{UINT32_MAX});
    if (!codes || !fits) {
        kept.form = Column::CELLS;
        kept.numbers.resize(count);
        kept.kinds.resize(count);
        for (size_t row = 0; row < count; ++row) {
            kept.numbers[row] = readNumbers[cell(row)];
            kept.kinds[row] = readKinds[cell(row)];
        }
        return;
    }
    kept.form = Column::CODES;
    kept.kind = kind == NULL_VALUE ? INTEGER : kind;
    kept.scale = scale;
    kept.base = kind == NULL_VALUE ? 0 : low;
    const auto numberOf = [&](size_t row) {
        const int64_t number = readNumbers[cell(row)];
        return readKinds[cell(row)] == INTEGER
                   ? number
                   : static_cast<int64_t>(std::nearbyint(std::bit_cast<double>(number) * POWERS_OF_TEN[scale]));
    };
    // Numbers a few apart (times of a fixed step, quarters scaled by 100) keep codes as few apart.
    uint64_t step = 0;
    for (size_t row = 0; row < count && step != 1; ++row) {
        if (readKinds[cell(row)] != NULL_VALUE) {
            step = std::gcd(step, static_cast<uint64_t>(numberOf(row)) - static_cast<uint64_t>(low));
        }
    }
    kept.step = step == 0 ? 1 : step;
    const uint64_t most =
        kind == NULL_VALUE ? 0 : (static_cast<uint64_t>(high) - static_cast<uint64_t>(low)) / kept.step + 1;
    kept.codeBytes = most < (uint64_t{1} << 8U) ? 1 : most < (uint64_t{1} << 16U) ? 2 : most < (uint64_t{1} << 24U) ? 3 : 4;
    kept.codes.resize(count * kept.codeBytes + Column::CODE_ROOM);
    for (size_t row = 0; row < count; ++row) {
        uint32_t code = 0;
        if (readKinds[cell(row)] != NULL_VALUE) {
            code = static_cast<uint32_t>((static_cast<uint64_t>(numberOf(row)) - static_cast<uint64_t>(kept.base)) /
                                             kept.step +
                                         1);
        }
        uint8_t* at = kept.codes.data() + row * kept.codeBytes;
        for (uint8_t byte = 0; byte < kept.codeBytes; ++byte) {
            at[byte] = static_cast<uint8_t>(code >> (8U * byte));
        }
    }
}

CurveRows::Kind CurveRows::KindAt(size_t row, size_t column) const
{
    const Column& kept = columns[column];
    switch (kept.form) {
        case Column::CODES:
            return kept.CodeAt(row) == 0 ? NULL_VALUE : kept.kind;
        case Column::SAME:
            return kept.kinds.front();
        case Column::CELLS:
            break;
    }
    return kept.kinds[row];
}

int64_t CurveRows::NumberAt(size_t row, size_t column) const
{
    const Column& kept = columns[column];
    switch (kept.form) {
        case Column::CODES: {
            const uint32_t code = kept.CodeAt(row);
            if (code == 0) {
                return 0;
            }
            const int64_t value = kept.NumberOfCode(code);
            return kept.kind == INTEGER ? value
                                        : std::bit_cast<int64_t>(static_cast<double>(value) / POWERS_OF_TEN[kept.scale]);
        }
        case Column::SAME:
            return kept.numbers.front();
        case Column::CELLS:
            break;
    }
    return kept.numbers[row];
}

std::string_view CurveRows::Kept(size_t cell) const
{
    const auto index = static_cast<size_t>(NumberOf(cell));
    const uint64_t begin = index == 0 ? 0 : keptEnds[index - 1];
    return std::string_view(keptBytes).substr(begin, keptEnds[index] - begin);
}

double CurveRows::RealOf(size_t cell) const
{
    if (KindOf(cell) != KEPT_REAL) {
        return std::bit_cast<double>(NumberOf(cell));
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
    size_t kept = 0;
    size_t bytes = 0;
    for (const CurveRows& part : parts) {
        kept += part.keptEnds.size();
        bytes += part.keptBytes.size();
    }
    rows.keptEnds.reserve(kept);
    rows.keptBytes.reserve(bytes);
    for (CurveRows& part : parts) {
        for (size_t cell = 0; cell < part.count * part.width; ++cell) {
            rows.AppendCell(part, cell);
        }
        part = CurveRows();
    }
    rows.Finish();
    return rows;
}

CurveRows CurveRows::Picked(const std::vector<uint32_t>& picked) const
{
    CurveRows rows;
    rows.width = width;
    for (const uint32_t row : picked) {
        for (size_t column = 0; column < width; ++column) {
            rows.AppendCell(*this, CellAt(row, column));
        }
    }
    rows.Finish();
    return rows;
}

std::string_view CurveRows::TextView(size_t cell, char (&scratch)[NUMBER_TEXT]) const
{
    std::string_view text;
    switch (KindOf(cell)) {
        case NULL_VALUE:
            break;
        case INTEGER: {
            const auto written = std::to_chars(scratch, scratch + NUMBER_TEXT, NumberOf(cell));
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
    const Kind kindA = KindOf(a);
    const Kind kindB = KindOf(b);
    const auto isWhole = [](Kind kind) { return kind == INTEGER || kind == NULL_VALUE; };
    if (isWhole(kindA) && isWhole(kindB)) {
        // NULL writes "0" as 0 does
        return (kindA == INTEGER ? NumberOf(a) : 0) == (kindB == INTEGER ? NumberOf(b) : 0);
    }
    // A derived text is the value's alone, and reals of the shortest texts write alike only
    // when equal.
    if (kindA == kindB && (kindA == REAL || kindA == ROUNDED_REAL) && NumberOf(a) == NumberOf(b)) {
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
        const Column& kept = columns[column];
        if (kept.form == Column::SAME) {
            continue;
        }
        if (kept.form == Column::CODES) {
            const uint32_t codeA = kept.CodeAt(a);
            const uint32_t codeB = kept.CodeAt(b);
            if (codeA == codeB) {
                continue;
            }
            // Distinct reals write differently; NULL writes "0" as the integer 0 does.
            const bool nullAndZero = kept.kind == INTEGER && (codeA == 0 || codeB == 0) &&
                                     kept.NumberOfCode(codeA | codeB) == 0;
            if (!nullAndZero) {
                return false;
            }
            continue;
        }
        if (!WritesAlike(CellAt(a, column), CellAt(b, column))) {
            return false;
        }
    }
    return true;
}

double CurveRows::Value(size_t cell) const
{
    switch (KindOf(cell)) {
        case NULL_VALUE:
            return 0.0;
        case INTEGER:
            return static_cast<double>(NumberOf(cell));  // what strtod reads of its decimal text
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
    const Kind kind = KindOf(cell);
    if (kind == INTEGER) {
        value.kind = SortValue::NUMBER;
        value.isInteger = true;
        value.integer = NumberOf(cell);
    } else if (IsReal(kind)) {
        value.kind = SortValue::NUMBER;
        value.real = RealOf(cell);
    } else if (IsText(kind)) {
        value.kind = kind == TEXT ? SortValue::TEXT : SortValue::BLOB;
        value.text = static_cast<uint32_t>(NumberOf(cell));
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
        if (IsText(KindOf(cell))) {
            return std::nullopt;
        }
        integers = integers && !IsReal(KindOf(cell));
        reals = reals || IsReal(KindOf(cell));
        constexpr int64_t EXACT = int64_t{1} << 53;
        wide = wide || (KindOf(cell) == INTEGER && (NumberOf(cell) > EXACT || NumberOf(cell) < -EXACT));
    }
    if (reals && wide) {
        return std::nullopt;
    }
    std::vector<std::pair<int64_t, uint32_t>> keyed;
    keyed.reserve(count);
    for (uint32_t row = 0; row < count; ++row) {
        const size_t cell = CellAt(row, column);
        if (KindOf(cell) == NULL_VALUE) {
            continue;  // NULLs come first, ranked apart
        }
        if (integers) {
            keyed.emplace_back(NumberOf(cell), row);
            continue;
        }
        double value = IsReal(KindOf(cell)) ? RealOf(cell) : static_cast<double>(NumberOf(cell));
        value = value == 0.0 ? 0.0 : value;  // -0.0 equals 0.0
        const auto bits = std::bit_cast<int64_t>(value);
        // Negative doubles' bits grow with their magnitude: turned around, signed order is numeric.
        keyed.emplace_back(bits < 0 ? bits ^ INT64_MAX : bits, row);
    }
    return keyed;
}

std::optional<std::vector<uint32_t>> CurveRows::RankColumn(size_t column, uint32_t& rankCount) const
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
        rankCount = count == 0 ? 0 : (keyed->empty() ? 1 : current + 1);
        return rank;
    }
    if (columns[column].texts) {
        return std::nullopt;  // ordered by the column's collation, which the view does not tell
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
    rankCount = count == 0 ? 0 : current + 1;
    return rank;
}

std::optional<CurveRows::Keys> CurveRows::KeysOf(size_t column) const
{
    const Column& kept = columns[column];
    if (kept.texts) {
        return std::nullopt;
    }
    Keys keys;
    if (kept.form == Column::SAME) {
        keys.ranks.assign(Count(), 0);
        return keys;
    }
    if (kept.form == Column::CODES) {
        keys.codes = &kept;
        keys.bits = 8U * kept.codeBytes;
        return keys;
    }
    uint32_t rankCount = 0;
    auto ranks = RankColumn(column, rankCount);
    if (!ranks) {
        return std::nullopt;
    }
    keys.ranks = std::move(*ranks);
    keys.bits = static_cast<unsigned>(std::bit_width(rankCount));
    return keys;
}

std::vector<uint32_t> CurveRows::StableByKeys(const RowsOf& rows, const Keys& keys, bool descending) const
{
    // Keys of up to this many bits are counted in one pass, one bucket a key.
    constexpr unsigned ONE_PASS_BITS = 20;
    // Longer keys go by digits of at most this many bits, as few as they take.
    constexpr unsigned MOST_DIGIT_BITS = 12;
    const size_t size = rows.size;
    const auto rowAt = [&rows](size_t index) { return rows.At(index); };
    const auto asGiven = [&] {
        std::vector<uint32_t> given(size);
        for (size_t index = 0; index < size; ++index) {
            given[index] = rowAt(index);
        }
        return given;
    };
    if (keys.bits == 0 || size < 2) {
        return asGiven();
    }
    // Largest first: the keys turned around within their bits.
    const uint32_t flip = descending ? (keys.bits >= 32 ? UINT32_MAX : (uint32_t{1} << keys.bits) - 1) : 0;
    if (keys.bits <= ONE_PASS_BITS) {
        // One counting pass: each key read where it is, once to count and once to move.
        std::vector<uint32_t> start((size_t{1} << keys.bits) + 1, 0);
        bool ordered = true;
        uint32_t last = 0;
        for (size_t index = 0; index < size; ++index) {
            const uint32_t key = keys.At(rowAt(index)) ^ flip;
            ordered = ordered && last <= key;
            last = key;
            ++start[key + 1];
        }
        if (ordered) {
            return asGiven();
        }
        std::partial_sum(start.begin(), start.end(), start.begin());
        std::vector<uint32_t> sorted(size);
        for (size_t index = 0; index < size; ++index) {
            const uint32_t row = rowAt(index);
            sorted[start[keys.At(row) ^ flip]++] = row;
        }
        return sorted;
    }
    std::vector<uint32_t> order = asGiven();
    const unsigned passes = (keys.bits + MOST_DIGIT_BITS - 1) / MOST_DIGIT_BITS;
    const unsigned digitBits = (keys.bits + passes - 1) / passes;
    const uint32_t mask = (uint32_t{1} << digitBits) - 1;
    // Each row's key read once, beside it, and every digit counted on the way: the passes after
    // read the keys in the order they move in.
    std::vector<uint32_t> keyed(size);
    std::vector<std::vector<uint32_t>> starts(passes, std::vector<uint32_t>(size_t{mask} + 2, 0));
    bool ordered = true;
    for (size_t index = 0; index < size; ++index) {
        const uint32_t key = keys.At(order[index]) ^ flip;
        keyed[index] = key;
        ordered = ordered && (index == 0 || keyed[index - 1] <= key);
        for (unsigned pass = 0; pass < passes; ++pass) {
            ++starts[pass][((key >> (pass * digitBits)) & mask) + 1];
        }
    }
    // Already in order (rows read by the first column, asked by it): nothing to move.
    if (ordered) {
        return order;
    }
    std::vector<unsigned> moving;  // the passes whose digit differs between rows
    for (unsigned pass = 0; pass < passes; ++pass) {
        if (std::none_of(starts[pass].begin(), starts[pass].end(), [size](uint32_t count) { return count == size; })) {
            moving.push_back(pass);
        }
    }
    std::vector<uint32_t> otherRows(size);
    std::vector<uint32_t> otherKeys(moving.size() > 1 ? size : 0);
    for (size_t step = 0; step < moving.size(); ++step) {
        const unsigned pass = moving[step];
        auto& start = starts[pass];
        std::partial_sum(start.begin(), start.end(), start.begin());
        const unsigned shift = pass * digitBits;
        const bool keysMove = step + 1 < moving.size();
        for (size_t index = 0; index < size; ++index) {
            const uint32_t key = keyed[index];
            const uint32_t to = start[(key >> shift) & mask]++;
            otherRows[to] = order[index];
            if (keysMove) {
                otherKeys[to] = key;
            }
        }
        order.swap(otherRows);
        if (keysMove) {
            keyed.swap(otherKeys);
        }
    }
    return order;
}

bool CurveRows::ReadInOrder() const
{
    const SortTexts none;  // no texts: orderable rows only
    for (size_t row = 1; row < Count(); ++row) {
        for (size_t column = 0; column < width; ++column) {
            int compared = 0;
            const Column& kept = columns[column];
            if (kept.form == Column::CODES) {
                const uint32_t before = kept.CodeAt(row - 1);
                const uint32_t after = kept.CodeAt(row);
                compared = before < after ? -1 : (before > after ? 1 : 0);
            } else if (kept.form == Column::CELLS) {
                compared = CompareSortValues(SortValueOf(CellAt(row - 1, column)), SortValueOf(CellAt(row, column)), none);
            }
            if (compared > 0) {
                return false;
            }
            if (compared < 0) {
                break;
            }
        }
    }
    return true;
}

void CurveRows::PrepareTableOrders() const
{
    const std::lock_guard<std::mutex> guard(ranking->lock);
    if (ranking->byColumnsDone) {
        return;
    }
    OrderByColumns();
    ranking->byColumnsDone = true;
}

void CurveRows::OrderByColumns() const
{
    const size_t count = Count();
    tiesWriteAlike = false;
    if (!orderable) {
        return;
    }
    std::vector<Keys> keys(width);
    std::vector<size_t> ranked;
    for (size_t column = 0; column < width; ++column) {
        if (columns[column].form == Column::CELLS) {
            ranked.push_back(column);
        } else {
            keys[column] = *KeysOf(column);
        }
    }
    // Ranks only where the cells have no codes, side by side.
    std::vector<char> rankedOk(width, 1);
    ForEachIndex(ranked.size(), WorkerThreadCount(RANKING_THREADS), [&](size_t at) {
        auto made = KeysOf(ranked[at]);
        rankedOk[ranked[at]] = made ? 1 : 0;
        if (made) {
            keys[ranked[at]] = std::move(*made);
        }
    });
    if (std::find(rankedOk.begin(), rankedOk.end(), 0) != rankedOk.end()) {
        return;
    }
    if (!inOrder) {
        // Least significant column first: each stable pass keeps the order of the ones after it.
        std::vector<uint32_t> order = StableByKeys(RowsOf{nullptr, 0, count}, keys[width - 1], false);
        for (size_t column = width - 1; column-- > 0;) {
            order = StableByKeys(RowsOf{&order, 0, count}, keys[column], false);
        }
        byColumns = std::move(order);
    }
    const auto at = [this](size_t index) { return inOrder ? static_cast<uint32_t>(index) : byColumns[index]; };
    tiesWriteAlike = true;
    for (size_t i = 1; i < count && tiesWriteAlike; ++i) {
        const uint32_t a = at(i - 1);
        const uint32_t b = at(i);
        bool tied = true;
        for (size_t column = 0; column < width && tied; ++column) {
            tied = keys[column].At(a) == keys[column].At(b);
        }
        tiesWriteAlike = !tied || RowsWriteAlike(a, b);
    }
}

std::optional<std::vector<uint32_t>> CurveRows::CurveOrder() const
{
    const size_t count = Count();
    const auto first = width == 0 ? std::nullopt : KeysOf(0);
    if (!first) {
        return std::nullopt;
    }
    std::vector<uint32_t> order = StableByKeys(RowsOf{nullptr, 0, count}, *first, false);
    // The statement's sort leaves rows tied on the first column in an order of its own: only
    // rows that write alike may tie.
    for (size_t i = 1; i < count; ++i) {
        if (first->At(order[i - 1]) == first->At(order[i]) && !RowsWriteAlike(order[i - 1], order[i])) {
            return std::nullopt;
        }
    }
    return order;
}

std::vector<uint32_t> CurveRows::InTableOrder(const RowsOf& byEvery, size_t column, const Keys& keys,
                                              bool descending) const
{
    if (column != 0 || !descending) {
        // Ascending by every column is ascending by the first already: no digit differs there
        // from one row to the next but in order.
        return StableByKeys(byEvery, keys, descending);
    }
    // Descending by the first column, the runs of one first value come last to first, each as
    // it stands.
    const size_t size = byEvery.size;
    const auto at = [&byEvery](size_t index) { return byEvery.At(index); };
    std::vector<uint32_t> order;
    order.reserve(size);
    for (size_t end = size; end > 0;) {
        size_t begin = end - 1;
        while (begin > 0 && keys.At(at(begin - 1)) == keys.At(at(end - 1))) {
            --begin;
        }
        for (size_t index = begin; index < end; ++index) {
            order.push_back(at(index));
        }
        end = begin;
    }
    return order;
}

std::optional<std::vector<uint32_t>> CurveRows::TableOrder(size_t column, bool descending) const
{
    if (column >= width) {
        return std::nullopt;
    }
    PrepareTableOrders();
    const auto keys = tiesWriteAlike ? KeysOf(column) : std::nullopt;
    if (!keys) {
        return std::nullopt;
    }
    return InTableOrder(RowsOf{inOrder ? nullptr : &byColumns, 0, Count()}, column, *keys, descending);
}

std::optional<std::vector<uint32_t>> CurveRows::TableOrderWithin(size_t column, bool descending, const SortValue& low,
                                                                  const SortValue& high) const
{
    if (column >= width || low.kind != SortValue::NUMBER || high.kind != SortValue::NUMBER || columns[0].texts) {
        return std::nullopt;
    }
    const size_t count = Count();
    PrepareTableOrders();
    const auto keys = tiesWriteAlike ? KeysOf(column) : std::nullopt;
    if (!keys) {
        return std::nullopt;
    }
    const SortTexts none;  // numbers only
    const auto at = [this](size_t index) { return inOrder ? static_cast<uint32_t>(index) : byColumns[index]; };
    // Row `index` of the order by every column lies before the range (NULL, or below `low`), or
    // beyond it (above `high`).
    const auto before = [&](size_t index) {
        const size_t cell = CellAt(at(index), 0);
        return KindOf(cell) == NULL_VALUE || CompareSortValues(SortValueOf(cell), low, none) < 0;
    };
    const auto notBeyond = [&](size_t index) {
        const size_t cell = CellAt(at(index), 0);
        return KindOf(cell) == NULL_VALUE || CompareSortValues(SortValueOf(cell), high, none) <= 0;
    };
    // Ascending by the first column, the range's rows are one run of that order: its ends found
    // by halving.
    const auto firstWhere = [count](const auto& stillBefore) {
        size_t lowIndex = 0;
        size_t highIndex = count;
        while (lowIndex < highIndex) {
            const size_t middle = lowIndex + (highIndex - lowIndex) / 2;
            if (stillBefore(middle)) {
                lowIndex = middle + 1;
            } else {
                highIndex = middle;
            }
        }
        return lowIndex;
    };
    const size_t begin = firstWhere(before);
    const size_t end = std::max(begin, firstWhere(notBeyond));
    // The range's rows in the order by every column, then stably by the column asked, as
    // TableOrder orders all of them.
    return InTableOrder(RowsOf{inOrder ? nullptr : &byColumns, begin, end - begin}, column, *keys, descending);
}

std::optional<bool> CurveRows::FirstSortsAfter(uint32_t a, uint32_t b) const
{
    if (IsText(KindOf(CellAt(a, 0))) && IsText(KindOf(CellAt(b, 0)))) {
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
        const Column& column = columns[series];
        if (column.form == Column::CODES) {
            // What strtod reads of the cell's text: its very value, 0 for NULL.
            const uint32_t code = column.CodeAt(kept[line]);
            const auto number = static_cast<double>(column.NumberOfCode(code));
            return code == 0 ? 0.0 : (column.kind == INTEGER ? number : number / POWERS_OF_TEN[column.scale]);
        }
        const size_t cell = CellAt(kept[line], series);
        if (KindOf(cell) != ROUNDED_REAL) {
            return Value(cell);
        }
        auto& last = lastRead[series];
        if (!last || last->first != NumberOf(cell)) {
            last = std::pair(NumberOf(cell), Value(cell));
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
    // The order by every column, made or not yet: what is kept is sized once.
    uint64_t bytes = sizeof(CurveRows) + sizeof(Ranking) + TextHeapBytes(keptBytes) +
                     keptEnds.capacity() * sizeof(uint64_t) + columns.capacity() * sizeof(Column);
    for (const Column& kept : columns) {
        bytes += kept.Bytes();
    }
    return bytes + (orderable && !inOrder ? static_cast<uint64_t>(Count()) * sizeof(uint32_t) : 0);
}

}  // namespace Vorn::Module::QLV

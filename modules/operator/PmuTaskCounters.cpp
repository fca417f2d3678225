/*
 * Folds the rows of TASK_PMU_INFO into one cell per task and counter slot, holding the largest
 * value in SQLite's order. ReadSlotIds turns counter names into string ids; Read takes these with
 * the task ids, scans the table once and passes matching values to Fold, which replaces the held
 * value when Greater says so; Text renders a cell. Cell task * slots_ + slot has its storage class
 * in kinds_ and, in bits_, an integer, the bit pattern of a double or an index into texts_. A
 * failed read gives nullopt, not a partial table.
 */
#include "modules/operator/PmuTaskCounters.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "database/SqliteStatement.h"

namespace Vorn::Module::Summary {

namespace {

using StatementHandle = SqliteStatementHandle;

// Greater compares texts by their UTF-8 bytes. SQLite's default collation compares bytes in the
// database's own encoding, and UTF-16 bytes can order texts differently, so Read gives up on such
// a file.
bool IsUtf8(sqlite3* db)
{
    const StatementHandle encoding = PrepareStatement(db, "PRAGMA encoding");
    if (!encoding || sqlite3_step(encoding.get()) != SQLITE_ROW) {
        return false;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(encoding.get(), 0));
    return text != nullptr && std::strcmp(text, "UTF-8") == 0;
}

// The sign of (integer - real), exactly, as SQLite orders the two.
int CompareIntegerReal(int64_t integer, double real)
{
    constexpr double TWO_TO_63 = 9223372036854775808.0;
    // Both range tests must come before the cast below, since casting a real outside the int64_t
    // range is undefined. -2^63 itself fits, so this test is strict.
    if (real < -TWO_TO_63) {
        return 1;
    }
    if (real >= TWO_TO_63) {
        return -1;
    }
    // Comparing as integers keeps digits a double would lose: 9007199254740993 against
    // 9007199254740992.0 gives 1, where widening first would call them equal.
    const auto truncated = static_cast<int64_t>(real);
    if (integer != truncated) {
        return integer < truncated ? -1 : 1;
    }
    // The whole parts agree, so only a fraction can decide: 5 against 5.5 gives -1, and -5 against
    // -5.5 gives 1.
    const auto widened = static_cast<double>(integer);
    return widened < real ? -1 : (widened > real ? 1 : 0);
}

// NULL, numbers, text, blob: the storage classes in SQLite's order.
int ClassOf(uint8_t kind)
{
    // Indexed by the Kind value, so the order of that enum and this table must agree.
    constexpr int classes[] = {0, 1, 1, 2, 3};
    return classes[kind];
}

}  // namespace

// Entry i of the result belongs to names[i]. A name absent from STRING_IDS is no failure: its list
// stays empty and its cells later read as "".
std::optional<PmuTaskCounters::SlotIds> PmuTaskCounters::ReadSlotIds(sqlite3* db, const std::vector<std::string>& names)
{
    const StatementHandle ids = PrepareStatement(db, "SELECT id FROM STRING_IDS WHERE value = ?");
    if (!ids) {
        return std::nullopt;
    }
    SlotIds slots(names.size());
    for (size_t slot = 0; slot < names.size(); ++slot) {
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        sqlite3_reset(ids.get());
        sqlite3_bind_text(ids.get(), 1, names[slot].data(), static_cast<int>(names[slot].size()), SQLITE_TRANSIENT);
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(ids.get())) == SQLITE_ROW) {
            if (sqlite3_column_type(ids.get(), 0) != SQLITE_INTEGER) {
                return std::nullopt;
            }
            slots[slot].push_back(sqlite3_column_int64(ids.get(), 0));
        }
        if (stepped != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    return slots;
}

// taskIds must come in ascending order, as Find searches it by halves and IndexDensely takes its
// ends as the range; nothing here sorts it.
std::optional<PmuTaskCounters> PmuTaskCounters::Read(sqlite3* db, const SlotIds& slotIds, std::vector<int64_t> taskIds)
{
    if (!IsUtf8(db)) {
        return std::nullopt;
    }
    // (name id, slot), by id: a name id may be the id of several texts.
    std::vector<std::pair<int64_t, size_t>> slotOfId;
    for (size_t slot = 0; slot < slotIds.size(); ++slot) {
        for (const int64_t id : slotIds[slot]) {
            slotOfId.emplace_back(id, slot);
        }
    }
    std::sort(slotOfId.begin(), slotOfId.end());
    PmuTaskCounters counters;
    counters.slots_ = slotIds.size();
    counters.taskIds_ = std::move(taskIds);
    counters.kinds_.assign(counters.taskIds_.size() * counters.slots_, NONE);
    counters.bits_.assign(counters.kinds_.size(), 0);
    counters.IndexDensely();
    // Rowid order settles ties: 1 and 1.0 compare equal and the first stays, so the order decides
    // whether the cell reads "1" or "1.0".
    const StatementHandle read =
        PrepareStatement(db, "SELECT globalTaskId, name, value FROM TASK_PMU_INFO ORDER BY rowid");
    if (!read) {
        return std::nullopt;
    }
    sqlite3_stmt* row = read.get();
    int64_t lastTask = 0;
    size_t lastIndex = counters.taskIds_.size();
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(row)) == SQLITE_ROW) {
        const int taskType = sqlite3_column_type(row, 0);
        const int nameType = sqlite3_column_type(row, 1);
        if (taskType == SQLITE_NULL || nameType == SQLITE_NULL || sqlite3_column_type(row, 2) == SQLITE_NULL) {
            continue;  // no task, a name that joins no string, or a value MAX passes over
        }
        if (taskType != SQLITE_INTEGER || nameType != SQLITE_INTEGER) {
            return std::nullopt;
        }
        const int64_t nameId = sqlite3_column_int64(row, 1);
        // Slot 0 is the smallest partner, so the search lands on the first pair with this id and
        // the loop below walks through the rest.
        auto slot = std::lower_bound(slotOfId.begin(), slotOfId.end(), std::make_pair(nameId, size_t{0}));
        if (slot == slotOfId.end() || slot->first != nameId) {
            continue;
        }
        const int64_t task = sqlite3_column_int64(row, 0);
        // lastIndex equal to the task count means that no task has been looked up yet. After that,
        // a run of rows of one task costs a single Find.
        if (lastIndex == counters.taskIds_.size() || task != lastTask) {
            lastIndex = counters.Find(task);
            if (lastIndex == NO_TASK) {
                return std::nullopt;
            }
            lastTask = task;
        }
        for (; slot != slotOfId.end() && slot->first == nameId; ++slot) {
            counters.Fold(lastIndex * counters.slots_ + slot->second, row, 2);
        }
    }
    if (stepped != SQLITE_DONE) {
        return std::nullopt;
    }
    return counters;
}

// Keeps the column's value in `cell` when it is larger than the one there (MAX keeps the first
// of equal values).
void PmuTaskCounters::Fold(size_t cell, sqlite3_stmt* read, int column)
{
    Kind kind = NONE;
    int64_t bits = 0;
    std::string bytes;
    switch (sqlite3_column_type(read, column)) {
        case SQLITE_INTEGER:
            kind = INTEGER;
            bits = sqlite3_column_int64(read, column);
            break;
        case SQLITE_FLOAT:
            kind = REAL;
            bits = std::bit_cast<int64_t>(sqlite3_column_double(read, column));
            break;
        case SQLITE_TEXT: {
            kind = TEXT;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read, column));
            bytes.assign(text == nullptr ? "" : text, static_cast<size_t>(sqlite3_column_bytes(read, column)));
            break;
        }
        case SQLITE_BLOB: {
            kind = BLOB;
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(read, column));
            bytes.assign(blob == nullptr ? "" : blob, static_cast<size_t>(sqlite3_column_bytes(read, column)));
            break;
        }
        default:
            return;
    }
    if (!Greater(kind, bits, bytes, cell)) {
        return;
    }
    // A larger text or blob overwrites the string the cell already owns; a cell that was empty or
    // held a number gets a new entry. Numbers rank below texts, so a text cell never turns back
    // into a number and its string stays in use.
    if (kind == TEXT || kind == BLOB) {
        if (kinds_[cell] == TEXT || kinds_[cell] == BLOB) {
            texts_[static_cast<size_t>(bits_[cell])] = std::move(bytes);
            bits = bits_[cell];
        } else {
            bits = static_cast<int64_t>(texts_.size());
            texts_.push_back(std::move(bytes));
        }
    }
    kinds_[cell] = kind;
    bits_[cell] = bits;
}

bool PmuTaskCounters::Greater(Kind kind, int64_t bits, const std::string& bytes, size_t cell) const
{
    const Kind held = kinds_[cell];
    if (ClassOf(kind) != ClassOf(held)) {
        return ClassOf(kind) > ClassOf(held);
    }
    const int64_t heldBits = bits_[cell];
    switch (kind) {
        case INTEGER:
            return held == INTEGER ? bits > heldBits : CompareIntegerReal(bits, std::bit_cast<double>(heldBits)) > 0;
        case REAL:
            // CompareIntegerReal takes the integer first, so the sides are swapped: the new real
            // is greater when the held integer compares below it.
            return held == REAL ? std::bit_cast<double>(bits) > std::bit_cast<double>(heldBits)
                                : CompareIntegerReal(heldBits, std::bit_cast<double>(bits)) < 0;
        case TEXT:
        case BLOB: {
            const std::string& heldBytes = texts_[static_cast<size_t>(heldBits)];
            const size_t common = std::min(bytes.size(), heldBytes.size());
            const int compared = common == 0 ? 0 : std::memcmp(bytes.data(), heldBytes.data(), common);
            return compared != 0 ? compared > 0 : bytes.size() > heldBytes.size();
        }
        default:
            return false;
    }
}

void PmuTaskCounters::IndexDensely()
{
    // At most four slots of 4 bytes a task: well under the task's own cells.
    constexpr uint64_t SLOTS_PER_TASK = 4;
    if (taskIds_.empty() || taskIds_.size() >= UINT32_MAX) {
        return;
    }
    // Unsigned, because the signed difference could overflow. Ids 10, 11, 14 give span 4, below 4
    // * 3, and the index 0, 1, hole, hole, 2. Ids 1 and 1000 give 999, not below 8, and are left
    // to the binary search.
    const uint64_t span = static_cast<uint64_t>(taskIds_.back()) - static_cast<uint64_t>(taskIds_.front());
    if (span >= SLOTS_PER_TASK * taskIds_.size()) {
        return;
    }
    denseIndex_.assign(span + 1, UINT32_MAX);
    for (size_t task = 0; task < taskIds_.size(); ++task) {
        denseIndex_[static_cast<uint64_t>(taskIds_[task]) - static_cast<uint64_t>(taskIds_.front())] =
            static_cast<uint32_t>(task);
    }
}

size_t PmuTaskCounters::Find(int64_t taskId) const
{
    if (!denseIndex_.empty()) {
        // Without this test an id outside the range would index past the end of denseIndex_.
        if (taskId < taskIds_.front() || taskId > taskIds_.back()) {
            return NO_TASK;
        }
        const uint32_t task = denseIndex_[static_cast<uint64_t>(taskId) - static_cast<uint64_t>(taskIds_.front())];
        return task == UINT32_MAX ? NO_TASK : task;
    }
    const auto found = std::lower_bound(taskIds_.begin(), taskIds_.end(), taskId);
    return found == taskIds_.end() || *found != taskId ? NO_TASK : static_cast<size_t>(found - taskIds_.begin());
}

std::string PmuTaskCounters::Text(size_t task, size_t slot) const
{
    // The slot needs its own bound: slot == slots_ would land in the next task's first cell.
    if (task >= taskIds_.size() || slot >= slots_) {
        return "";
    }
    return TextOf(task * slots_ + slot);
}

std::string PmuTaskCounters::TextOf(size_t cell) const
{
    switch (kinds_[cell]) {
        case INTEGER:
            return std::to_string(bits_[cell]);
        case REAL: {
            // SQLite's own rendering of a real as text.
            char rendered[64];
            // The "!" keeps a decimal point, so the real 3.0 reads "3.0" and the integer 3 reads
            // "3".
            sqlite3_snprintf(sizeof(rendered), rendered, "%!.15g", std::bit_cast<double>(bits_[cell]));
            return rendered;
        }
        case TEXT:
        case BLOB:
            return texts_[static_cast<size_t>(bits_[cell])];
        default:
            return "";
    }
}

}  // namespace Vorn::Module::Summary

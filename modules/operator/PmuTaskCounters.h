#pragma once
// The largest value of each counter of every task, folded in memory from one read of
// TASK_PMU_INFO in row order. It gives what the grouped statement
//   SELECT i.globalTaskId, MAX(CASE WHEN s.value = 'name' THEN i.value END) AS "name", ...
//   FROM TASK_PMU_INFO i JOIN STRING_IDS s ON i.name = s.id GROUP BY i.globalTaskId
// gives, without sorting every counter row by task: values are compared as SQLite's MAX
// compares them (NULL < numbers < text < blob; an integer and a real by their numbers; text
// and blob bytewise, the first of equal values kept) and printed as SQLite prints them.
//
//   auto counters = PmuTaskCounters::Read(db, slotIds, taskIds);  // nothing: not exact here
//   counters->Text(counters->Find(7), 0)                           // "1500", "" for none

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace Vorn::Module::Summary {

class PmuTaskCounters {
public:
    // For each counter (a slot), the STRING_IDS ids whose text is its name.
    using SlotIds = std::vector<std::vector<int64_t>>;

    // The counters of `taskIds` (ascending, unique: every task that has counter rows) read from
    // `db`. Nothing when the fold could differ from the grouped statement: a task or name id
    // that is not an integer, a task missing from `taskIds`, a text encoding other than UTF-8,
    // or a failed read.
    static std::optional<PmuTaskCounters> Read(sqlite3* db, const SlotIds& slotIds, std::vector<int64_t> taskIds);

    // The ids of each of `names` in STRING_IDS, compared as the grouped statement compares them;
    // nothing when an id is not an integer or the read fails.
    static std::optional<SlotIds> ReadSlotIds(sqlite3* db, const std::vector<std::string>& names);

    static constexpr size_t NO_TASK = static_cast<size_t>(-1);
    // The index of `taskId` for Text; NO_TASK for a task without counter rows.
    size_t Find(int64_t taskId) const;
    // The value of counter `slot` of the task at `task` as the grouped statement's column reads
    // as text; "" for NO_TASK or a task without it.
    std::string Text(size_t task, size_t slot) const;

private:
    enum Kind : uint8_t { NONE = 0, INTEGER, REAL, TEXT, BLOB };
    struct Value {
        Kind kind = NONE;
        int64_t bits = 0;  // the integer, the real's bits, or the index in texts_
    };

    void Fold(size_t cell, sqlite3_stmt* read, int column);
    bool Greater(Kind kind, int64_t bits, const std::string& bytes, size_t cell) const;
    std::string TextOf(size_t cell) const;

    void IndexDensely();

    size_t slots_ = 0;
    std::vector<int64_t> taskIds_;
    // The index of each task id from taskIds_.front() on, where the ids are dense enough for
    // it: one look instead of a binary search per exported row.
    std::vector<uint32_t> denseIndex_;
    std::vector<Kind> kinds_;        // task index * slots_ + slot
    std::vector<int64_t> bits_;      // the same cells
    std::vector<std::string> texts_;
};

}  // namespace Vorn::Module::Summary

#pragma once
// The comparison of a rank's detail rows with its baseline's ("operator/details" with
// "isCompare"), worked out on narrow rows: each side's rows are read once with only what the
// pairing and the differences look at (the row's id, name, type, core, start, duration and
// wait), paired by name (the k-th run of a name, by start text, with the k-th of the other
// side), and the pairs put in the order of a difference column. A page then reads its rows by
// id from both sides and computes only their difference rows. The pairs and orders are those
// the whole rows give:
//   names in byte order, within a name by start text in byte order ("10.5" before "9.3"),
//   then in the order the side lists its rows; pairs that tie on the order keep this order.
//
//   DetailPairScan part;  part.Add(row, texts...)         // each read row, parts side by side
//   std::optional<DetailPairSide> side = DetailPairSide::Join(parts, lookup, first);  // per side
//   DetailPairing pairing = DetailPairing::Of(std::move(*baseline), std::move(*compare));
//   std::vector<uint32_t> order = pairing.Order("duration", "ascend", topK);

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/SqliteSortValue.h"
#include "platform/Memory.h"
#include "protocol/OperatorMessages.h"

namespace Vorn::Module::Summary {

// A cell as a difference reads it (compare minus baseline with three decimals when both are
// numbers, else the two texts joined): the thousandths of a short decimal ("12.5" -> 12500),
// no number ("NA", "", "Loading"), or a number text kept to be read the slow way ("1.0e+20").
class DiffNumber {
public:
    static DiffNumber Of(std::string_view text, std::vector<std::string>& slowTexts);
    static DiffNumber None() { return DiffNumber(NONE); }
    // The cell of a whole number of thousandths, when it is a short one.
    static std::optional<DiffNumber> OfThousandths(int64_t thousandths);

    bool IsNumber() const { return value_ != NONE; }
    bool IsShort() const { return value_ >= -MAX_THOUSANDTHS && value_ <= MAX_THOUSANDTHS; }
    int64_t Thousandths() const { return value_; }
    // The number's text: the short decimal, or the kept text.
    std::string Text(const std::vector<std::string>& slowTexts) const;
    // The same number with its kept text moved `shift` places on.
    DiffNumber Shifted(uint32_t shift) const;

private:
    static constexpr int64_t MAX_THOUSANDTHS = 999999999999999999;  // below 10^15 with 3 decimals
    static constexpr int64_t NONE = INT64_MIN;
    static constexpr int64_t FIRST_SLOW = INT64_MIN + 1;

    explicit DiffNumber(int64_t value) : value_(value) {}
    uint32_t SlowIndex() const { return static_cast<uint32_t>(value_ - FIRST_SLOW); }

    int64_t value_;
};

// The sort key of the difference of two cells: missing when the difference is no number.
struct DiffKey {
    bool missing = true;
    double number = 0;
};
DiffKey DifferenceKey(const DiffNumber& compare, const std::vector<std::string>& compareTexts,
                      const DiffNumber& baseline, const std::vector<std::string>& baselineTexts);

// Texts each held once, by id.
class TextPool {
public:
    TextPool() = default;
    TextPool(TextPool&&) = default;
    TextPool& operator=(TextPool&&) = default;
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;

    uint32_t Intern(std::string_view text);
    const std::string& Text(uint32_t id) const { return *texts_[id]; }
    size_t Size() const { return texts_.size(); }
    // The rank of every id's text in byte order.
    std::vector<uint32_t> Ranks() const;
    uint64_t Bytes() const;

private:
    std::deque<std::string> store_;
    std::unordered_map<std::string_view, uint32_t> ids_;
    std::vector<const std::string*> texts_;
};

// Room of large lists taken from the system and given back to it when freed (platform
// TakePages): a side's lists are filled on the threads of its parts and freed on another, and
// the allocator keeps what a thread's heap held, which would stay resident beside the next
// comparison's lists. Small lists come from the allocator.
template <typename T>
struct PagedAllocator {
    using value_type = T;
    // Lists below this size come from the allocator.
    static constexpr size_t PAGED_BYTES = size_t{1} << 20;

    PagedAllocator() = default;
    template <typename U>
    PagedAllocator(const PagedAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count)
    {
        if (count > SIZE_MAX / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        if (count * sizeof(T) < PAGED_BYTES) {
            return std::allocator<T>().allocate(count);
        }
        void* room = Vorn::Platform::TakePages(count * sizeof(T));
        if (room == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(room);
    }
    void deallocate(T* items, size_t count) noexcept
    {
        if (count * sizeof(T) < PAGED_BYTES) {
            std::allocator<T>().deallocate(items, count);
        } else {
            Vorn::Platform::ReleasePages(items, count * sizeof(T));
        }
    }
    template <typename U>
    bool operator==(const PagedAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Paged room of plain items that are written place by place before any is read: a vector sized
// with it is not filled first, so its pages are taken as they are written.
template <typename T>
struct PlacedAllocator : PagedAllocator<T> {
    template <typename U>
    struct rebind {
        using other = PlacedAllocator<U>;
    };
    PlacedAllocator() = default;
    template <typename U>
    PlacedAllocator(const PlacedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* at)
    {
        static_assert(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>);
        // Plain bytes: the storage holds the item already; it is written before it is read.
        (void)at;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// One row of one side: what it is read back by, and what the pairing and orders look at.
struct DetailPairRow {
    int64_t id = 0;
    uint32_t name = 0;  // in the side's texts
    uint32_t type = 0;
    uint32_t accCore = 0;
    uint32_t inputShape = 0;
    DiffNumber startTime = DiffNumber::None();
    DiffNumber duration = DiffNumber::None();
    DiffNumber waitTime = DiffNumber::None();
};

// What one read (or one part of a read side by side) of a side's rows gave. A name, type or
// core is a text or, read unjoined, the id of its string, which Join resolves.
class DetailPairScan {
public:
    // A text or string id as the scan met it, the slot the row names.
    uint32_t TextSlot(std::string_view text);
    uint32_t IdSlot(int64_t stringId);

    // One row: its cells as the side's rows show them; `listKey` (descending, ties by id) is
    // what the side lists its rows by, read into sortTexts() where it is a text.
    void Add(int64_t id, uint32_t name, uint32_t type, uint32_t accCore, uint32_t inputShape,
             std::string_view startTime, std::string_view duration, std::string_view waitTime,
             const SortValue& listKey);
    // The same with the duration and wait read as numbers already.
    void Add(int64_t id, uint32_t name, uint32_t type, uint32_t accCore, uint32_t inputShape,
             std::string_view startTime, DiffNumber duration, DiffNumber waitTime, const SortValue& listKey);
    SortTexts& ListKeyTexts() { return listKeyTexts_; }
    size_t RowCount() const { return rows_.size(); }
    // Room for about `rows` rows: a read that knows its range grows its lists once.
    void Reserve(size_t rows);
    // A cell's number, its slow text kept with the scan's.
    DiffNumber Number(std::string_view text) { return DiffNumber::Of(text, slowTexts_); }

private:
    friend class DetailPairSide;
    // The start text of the part's `at`th row.
    std::string_view StartTextAt(size_t at) const
    {
        const uint32_t from = at == 0 ? 0 : startEnds_[at - 1];
        return std::string_view(startTexts_).substr(from, startEnds_[at] - from);
    }
    struct Slot {
        bool byId = false;
        int64_t stringId = 0;
        std::string text;
    };
    std::vector<Slot> slots_;
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> textSlots_;
    std::unordered_map<int64_t, uint32_t> idSlots_;
    template <typename T>
    using Paged = std::vector<T, PagedAllocator<T>>;
    Paged<DetailPairRow> rows_;
    std::vector<std::string> slowTexts_;
    // The list keys: plain integers or plain reals, 64 bits each, while every key is one of a
    // kind; values, once one differs.
    enum class ListKind : uint8_t { NONE, INTEGERS, REALS, VALUES };
    ListKind listKind_ = ListKind::NONE;
    Paged<int64_t> listNumbers_;
    std::vector<SortValue> listKeys_;
    SortTexts listKeyTexts_;
    std::basic_string<char, std::char_traits<char>, PagedAllocator<char>> startTexts_;
    Paged<uint32_t> startEnds_;
};

// What QueryDetailList leaves of a side's level: nothing (it did not read), no rows, or a
// first row with or without an input shape.
enum class DetailListLevel { UNCHANGED, NO_ROWS, SHAPED, UNSHAPED };

// One side of a comparison: its rows in pairing order (name, then start text, then the order
// the side lists them in), with their texts.
class DetailPairSide {
public:
    // The texts of string ids, by id; an id without a text is no row of the side (it was read
    // unjoined, and the join drops such a row).
    using StringLookup = std::function<std::optional<std::unordered_map<int64_t, std::string>>(
        const std::vector<int64_t>& stringIds)>;

    // The parts' rows, in part order, as one side, `lookup` naming the string ids the parts
    // met; nothing when the lookup fails or the parts hold 2^31 rows or more. The id of the
    // first row the side lists (none without rows) goes to `firstListed`.
    static std::optional<DetailPairSide> Join(std::vector<DetailPairScan>& parts, const StringLookup& lookup,
                                              std::optional<int64_t>& firstListed);
    // A side of whole rows in the order the side lists them: ids are their places, the rows are
    // kept for the pages.
    static DetailPairSide OfWholeRows(std::vector<Protocol::OperatorDetailInfoRes> rows);

    using PairRows = std::vector<DetailPairRow, PlacedAllocator<DetailPairRow>>;
    const PairRows& Rows() const { return rows_; }
    const std::vector<std::string>& SlowTexts() const { return slowTexts_; }
    // The whole rows of a side read whole, by id; empty for a side read by ids.
    const std::vector<Protocol::OperatorDetailInfoRes>& WholeRows() const { return wholeRows_; }
    bool IsWhole() const { return whole_; }

    // The level of the list in its own order.
    DetailListLevel level = DetailListLevel::UNCHANGED;
    // The side lists its rows in the order of the request first, and then in its own: rows tied
    // on name and start text pair in that order, and its first row (the level) is that order's.
    bool listFollowsOrder = false;
    // Every row has an input shape, or none has: the level is the same in every order.
    bool ShapesUniform() const { return shapesUniform_; }

    // The rows (by place in Rows()) tied on name and start text with another, whose pairing an
    // order of the list can change.
    std::vector<uint32_t> TiedRows() const;
    // The values of the tied rows in each of `columns` (the columns the list may be ordered
    // by), by row id, as the list's order compares them.
    void SetTiedValues(std::vector<std::string> columns,
                       const std::unordered_map<int64_t, std::vector<SortValue>>& values, SortTexts texts);

    uint64_t Bytes() const;

private:
    friend class DetailPairing;
    // How the side lists its rows: by a key read with each (descending, equal keys by id), or
    // in the order given.
    struct ListedBy {
        enum class Kind { GIVEN, INTEGERS, REALS, VALUES };
        Kind kind = Kind::GIVEN;
        const int64_t* numbers = nullptr;  // INTEGERS, REALS (their bits)
        const std::vector<SortValue>* keys = nullptr;   // VALUES
        const SortTexts* texts = nullptr;

        // Row `a` (of id `aId`) is listed before row `b`.
        bool Before(uint32_t a, int64_t aId, uint32_t b, int64_t bId) const;
    };
    // The first sixteen bytes of a row's start text, which decide nearly every comparison, the
    // row's place and where the text lies in what the side read (its texts are left there);
    // WHOLE_START marks a text the sixteen bytes hold whole (no longer, no zero byte), which is
    // the same text as any other such text of the same bytes.
    struct StartKey {
        uint64_t high;
        uint64_t low;
        uint32_t at;
        uint32_t read;

        uint32_t Read() const { return read & ~WHOLE_START; }
    };
    static constexpr uint32_t WHOLE_START = uint32_t{1} << 31;
    // Rows a side reads at most, the marks aside.
    static constexpr size_t MAX_READ_ROWS = WHOLE_START;
    static StartKey StartKeyOf(std::string_view startText, uint32_t at, uint32_t read);
    using PlacedKeys = std::vector<StartKey, PlacedAllocator<StartKey>>;
    // Rows that lie by name (the rows of name rank r at [bounds[r], bounds[r + 1])), each name's
    // in the order the side read them, sorted where they lie by start text (`keys` by place,
    // their texts by `startText(read)`), ties in the order the side lists them; notes the tied
    // rows and shapes.
    template <typename StartTextOf>
    void SortEachName(const std::vector<uint32_t>& bounds, const StartTextOf& startText, PlacedKeys keys,
                      const ListedBy& listed);

    // Each tied row's place in the pairing order after the rows tied with it are put in the
    // order of `column` (empty: no row moves).
    std::vector<uint32_t> TiedPlaces(const std::string& column, bool ascending) const;

    PairRows rows_;
    std::vector<std::string> slowTexts_;
    TextPool texts_;
    std::vector<Protocol::OperatorDetailInfoRes> wholeRows_;
    bool whole_ = false;
    bool shapesUniform_ = true;
    std::vector<std::pair<uint32_t, uint32_t>> tiedGroups_;  // [from, to) in rows_
    std::vector<std::string> tiedColumns_;
    std::unordered_map<uint32_t, std::vector<SortValue>> tiedValues_;  // by place in rows_
    SortTexts tiedTexts_;
};

// Which sides a pairing alone holds: it counts those in its bytes. A side kept on its own for
// other pairings counts where it is kept, once.
struct PairingOwnSides {
    bool baseline = true;
    bool compare = true;
};

// Both sides and their pairs in walk order, the texts of both in one pool. The sides are shared:
// a side kept on its own serves every pairing of its rows.
class DetailPairing {
public:
    static constexpr uint32_t NO_ROW = UINT32_MAX;
    struct Pair {
        uint32_t baseline = NO_ROW;
        uint32_t compare = NO_ROW;
    };

    static DetailPairing Of(DetailPairSide baseline, DetailPairSide compare);
    // The same over sides that other pairings may share (a side read ahead and kept); `own`
    // tells which of them it alone holds.
    static DetailPairing Of(std::shared_ptr<const DetailPairSide> baseline,
                            std::shared_ptr<const DetailPairSide> compare, PairingOwnSides own = {});

    // The pairs as they are when the sides that follow the request's order list their rows in
    // the order of `column` first: rows tied on name and start text pair in that order. Empty
    // when no pair changes.
    std::vector<Pair> PairsInListOrder(const std::string& column, bool ascending) const;

    // `pairs` (Pairs() or PairsInListOrder) in the order of `orderBy` over their difference
    // rows ("ascend" increasing, anything else decreasing; a column the details sort by none
    // of: the difference of the durations, greater first), cut to the first `top` (negative:
    // all).
    std::vector<uint32_t> Order(const std::vector<Pair>& pairs, const std::string& orderBy, const std::string& order,
                                int64_t top) const;
    // The first `wanted` of that order, picked without sorting the rest: a first page.
    std::vector<uint32_t> FirstOfOrder(const std::vector<Pair>& pairs, const std::string& orderBy,
                                       const std::string& order, int64_t top, size_t wanted) const;

    const std::vector<Pair>& Pairs() const { return pairs_; }
    const DetailPairSide& Baseline() const { return *baseline_; }
    const DetailPairSide& Compare() const { return *compare_; }
    // What the pairing holds, with the sides it alone holds.
    uint64_t Bytes() const;

private:
    // The rank of each pair's difference text of `field` in byte order: the compare side's
    // text, else the baseline's; `joined`: compare + "->" + baseline.
    std::vector<uint32_t> TextRanks(const std::vector<Pair>& pairs, uint32_t DetailPairRow::*field, bool joined) const;
    DiffKey NumberKey(const Pair& pair, DiffNumber DetailPairRow::*field) const;

    std::shared_ptr<const DetailPairSide> baseline_;
    std::shared_ptr<const DetailPairSide> compare_;
    PairingOwnSides own_;
    // Both sides' texts; each side's text ids as ids of this pool.
    TextPool texts_;
    std::vector<uint32_t> baselineTexts_;
    std::vector<uint32_t> compareTexts_;
    uint32_t emptyText_ = 0;
    std::vector<Pair> pairs_;
};

}  // namespace Vorn::Module::Summary

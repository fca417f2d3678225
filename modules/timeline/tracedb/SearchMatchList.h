#pragma once
// The matches of one find-bar search in the order its steps walk them, read once and kept, so
// that every next or previous match ("search/slice") is a look-up instead of another scan of the
// rank's file, which takes about a second at 10^6 slices.
//
//   const auto list = SearchMatchLists::Instance().GetOrRead(key, keep, [&](auto most, bool& tooMany) { ... });
//   if (list && list->Fill(index, out)) ...   // the index-th match, as the plain scan answers it
//
// A list is kept under its file (the rank's database path, whatever card names it) and every
// input of its rows besides: search text, case and exact flags, device, time offset, locked
// lanes. It counts in the one budget of kept memory, least recently used dropped first; the
// file's reset (re-import, delete) and every new import forget it. A search with more matches
// than the budget could keep is not read as a list at all: each of its steps runs the plain scan.
//
// The first HEAD_ROWS matches are also read on their own (the same statement with a LIMIT), and
// kept beside the list: the whole list takes about twice the count to read, its head little more
// than the count, so the first steps after a count answer from the head while the list is read.
// A step past the head waits for the whole list.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/KeptRows.h"
#include "database/Database.h"
#include "database/SqliteResultSet.h"
#include "database/SqliteStatement.h"
#include "modules/timeline/sql/SearchTrackFilter.h"
#include "protocol/TimelineResponses.h"

namespace Vorn::Module::Timeline {

// The found slices of one search, in step order, their repeated texts held once.
class FoundSlices {
public:
    // Appends the found slice `found` says: pid, tid, id, metaType, startTime, duration, depth.
    void Add(const Protocol::SearchSliceResponse& found);
    // Lets go of what only adding needs.
    void Seal();
    size_t Size() const { return rows.size(); }
    // The index-th found slice into pid, tid, id, metaType, startTime, duration and depth of
    // `out`; false past the last.
    bool Fill(size_t index, Protocol::SearchSliceResponse& out) const;
    uint64_t Bytes() const;

    static constexpr uint64_t BYTES_PER_ROW = 48;

private:
    static constexpr uint32_t NUMERIC_ID = UINT32_MAX;
    struct Row {
        uint64_t startTime = 0;
        uint64_t duration = 0;
        uint64_t idNumber = 0;  // the id when its text is a plain decimal number
        uint32_t depth = 0;
        uint32_t pid = 0;
        uint32_t tid = 0;
        uint32_t metaType = 0;
        uint32_t idText = NUMERIC_ID;  // else its text's index
    };
    uint32_t Intern(const std::string& text);

    std::vector<Row> rows;
    std::vector<std::string> texts;
    std::unordered_map<std::string, uint32_t> textIndexes;
};

class SearchMatchLists {
public:
    using Shared = std::shared_ptr<const FoundSlices>;
    // Reads the list, or gives up (nullopt): the statement failed, or the matches passed
    // `mostRows` (`tooMany` set).
    using Reader = std::function<std::optional<FoundSlices>(uint64_t mostRows, bool& tooMany)>;

    // At most this many lists, within the kept memory's budget (and as many heads).
    static constexpr uint64_t KEPT_LISTS = 8;
    // The matches a head holds: more than a user steps through while the whole list is read.
    static constexpr uint64_t HEAD_ROWS = 500;
    // A head is read through windows (HeadWindows) only where its search likely has this many
    // heads of matches: a window that holds no whole head costs a read of every row besides.
    static constexpr uint64_t WINDOWED_HEADS = 16;

    static SearchMatchLists& Instance();

    // The key of a search of `file`: the file first, then every other input of its rows, each
    // field length-prefixed.
    static std::string Key(const std::string& file, const std::vector<std::string>& fields);

    // The kept list of `key`, else `read`'s, kept when `keep` (a file still being written is
    // answered but not kept); null when the read gave up, and at once when an earlier read of
    // the key found more matches than a list may hold. A list being read (the count's read of
    // it) is waited for: it began with the count, so it is read or nearly, where a scan beside
    // it would take as long as a whole read.
    Shared GetOrRead(const std::string& key, bool keep, const Reader& read);

    // The list that answers the index-th match as the whole list does: the kept whole list; else,
    // for an index within the head, the head (read by `readHead(rows, unused)`, its statement
    // limited to `rows`); else GetOrRead(read). Null as GetOrRead; no head is read when the
    // budget could not keep one.
    Shared GetOrReadFor(uint64_t index, const std::string& key, bool keep, const Reader& readHead, const Reader& read);

    // The most rows a list may hold: what half the budget of kept memory holds.
    static uint64_t MostRows();

    void Clear();
    // How many lists are kept, heads included.
    size_t Size() { return kept.Size() + heads.Size(); }

    SearchMatchLists(const SearchMatchLists&) = delete;
    SearchMatchLists& operator=(const SearchMatchLists&) = delete;

private:
    SearchMatchLists() = default;
    bool IsTooLarge(uint64_t generation, const std::string& key);
    void NoteTooLarge(uint64_t generation, const std::string& key);
    // The kept head of `key`, else its first `rows` matches by `read`; null when the read failed.
    Shared GetOrReadHead(uint64_t generation, const std::string& key, bool keep, uint64_t rows, const Reader& read);

    KeptResults<FoundSlices> kept{KEPT_LISTS, [](const FoundSlices& list) { return list.Bytes(); }};
    KeptResults<FoundSlices> heads{KEPT_LISTS, [](const FoundSlices& list) { return list.Bytes(); }};
    std::mutex mutex;  // guards the rest
    std::set<std::string> tooLarge;
    uint64_t tooLargeGeneration = 0;
};

// The statement of every match from the text of the index-th one: its closing
// " LIMIT 1 OFFSET ?" becomes " LIMIT ? OFFSET ?" (bound -1 and 0), so that both are planned
// alike and rows of equal start come in the same order. Empty for a text without that end.
std::string EveryMatchText(const std::string& indexText);

// The match flags as one key field.
std::string SearchFlagsField(bool isMatchExact, bool isMatchCase);
// A rank still being written is answered from a list but the list is not kept.
bool KeepsFoundSlices(const std::string& rankId);

// Key fields of locked lanes: every member a search binds or builds its text from.
std::string LanesKeyField(const std::vector<SearchTrackFilter>& lanes);

// Every row of `rows` into a list, each filled by `fill(row, out)`; nullopt when stepping fails
// or the rows pass `mostRows` (then `tooMany` is set).
template <typename Fill>
std::optional<FoundSlices> ReadFoundSlices(SqliteResultSet& rows, uint64_t mostRows, bool& tooMany, Fill fill)
{
    FoundSlices list;
    Protocol::SearchSliceResponse found;
    while (rows.Next()) {
        if (list.Size() >= mostRows) {
            tooMany = true;
            return std::nullopt;
        }
        fill(rows, found);
        list.Add(found);
    }
    if (rows.GetResultCode() != SQLITE_DONE) {
        return std::nullopt;
    }
    return list;
}

// The first `limit` rows (every row for -1) of the statement of every match `text` read on
// `database` into a list, as ReadFoundSlices reads them; `bind(statement)` binds all but its
// last two placeholders (the limit and offset).
template <typename Bind, typename Fill>
std::optional<FoundSlices> ReadFirstFoundSlices(Database& database, const std::string& text, int64_t limit,
                                                uint64_t mostRows, bool& tooMany, Bind& bind, Fill& fill)
{
    const std::unique_ptr<SqliteStatement> statement = database.CreatePreparedStatement(text);
    if (!statement) {
        return std::nullopt;
    }
    bind(*statement);
    statement->BindInt64(statement->TakeNextParamIndex(), limit);
    statement->BindInt64(statement->TakeNextParamIndex(), 0);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    return rows ? ReadFoundSlices(*rows, mostRows, tooMany, fill) : std::nullopt;
}

// The text of the index-th match, as its statement's, over the matches that start before some
// time alone (the statement's first matches, in its order): a head of `rows` read through it
// skips the joins of every later row. `held` is nullopt on the first call, else how many
// matches the last text held (fewer than a head); the empty text: no more. Asked only when a
// head is read.
using HeadWindows = std::function<std::string(uint64_t rows, std::optional<uint64_t> held)>;

// The kept list that answers the index-th match (SearchMatchLists::GetOrReadFor), else the rows
// of the index-th match's statement `indexText` read on `database`: the head's first ones (from
// the first of `windows` that holds a whole head, else from the whole statement), or every one.
// `bind(statement)` binds all but its last placeholder, `fill(row, out)` reads a row as the
// index-th match answers it. Null when the list cannot be had (the caller scans).
template <typename Bind, typename Fill>
SearchMatchLists::Shared FoundSliceList(Database& database, const std::string& key, bool keep,
                                        const std::string& indexText, Bind bind, Fill fill, uint64_t index,
                                        const HeadWindows& windows = {})
{
    const std::string text = EveryMatchText(indexText);
    if (text.empty()) {
        return nullptr;
    }
    // The head is the same statement with a limit: its rows are the list's first ones, in the
    // same order, also where rows tie on what orders them.
    const auto readHead = [&](uint64_t rows, bool& tooMany) {
        const auto first = [&](const std::string& every) {
            return ReadFirstFoundSlices(database, every, static_cast<int64_t>(rows), rows + 1, tooMany, bind, fill);
        };
        std::optional<uint64_t> held;
        for (std::string window = windows ? windows(rows, held) : ""; !window.empty(); window = windows(rows, held)) {
            const std::string every = EveryMatchText(window);
            auto head = every.empty() ? std::nullopt : first(every);
            if (!head) {
                break;
            }
            // A window short of a whole head may miss matches that start after it.
            if (head->Size() == rows) {
                return head;
            }
            held = head->Size();
        }
        return first(text);
    };
    const auto read = [&](uint64_t mostRows, bool& tooMany) {
        return ReadFirstFoundSlices(database, text, -1, mostRows, tooMany, bind, fill);
    };
    return SearchMatchLists::Instance().GetOrReadFor(index, key, keep, readHead, read);
}

}  // namespace Vorn::Module::Timeline

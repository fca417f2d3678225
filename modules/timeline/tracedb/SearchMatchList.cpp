/*
 * Stores the matches of a search compactly and decides which stored list answers a step.
 * FoundSlices interns repeated texts while rows are added, is sealed once the reading ends, and
 * rebuilds a response from a row by index. SearchMatchLists looks for the whole list first, then
 * for a short head, and reads what is absent through the caller's reader. Lists and heads belong
 * to an import generation, and so do the notes of searches that had too many matches. The free
 * functions at the end build the statement text and the key fields for those look-ups.
 */
#include "modules/timeline/tracedb/SearchMatchList.h"

#include <algorithm>

#include "common/KeptMemory.h"
#include "common/ParseStatusManager.h"
#include "database/FileResetRegistry.h"

namespace Vorn::Module::Timeline {

namespace {

constexpr size_t MOST_DIGITS = 19;  // every such number fits 64 bits

// True for the text std::to_string writes of a number, which is stored as the number.
bool IsPlainNumber(const std::string& text, uint64_t& number)
{
    // The number must turn back into the same text: "007" would come back as "7", so it is refused
    // and kept as text, while "0" alone passes. On a refusal `number` may hold the digits read so
    // far ("12a" leaves 12), so it counts only when the result is true.
    if (text.empty() || text.size() > MOST_DIGITS || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    number = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(digit - '0');
    }
    return true;
}

}  // namespace

void FoundSlices::Add(const Protocol::SearchSliceResponse& found)
{
    Row& row = rows.emplace_back();
    row.startTime = found.startTime;
    row.duration = found.duration;
    row.depth = found.depth;
    row.pid = Intern(found.pid);
    row.tid = Intern(found.tid);
    row.metaType = Intern(found.metaType);
    // For a plain number idText keeps its NUMERIC_ID default, which is how Fill knows to write the
    // id from idNumber.
    if (!IsPlainNumber(found.id, row.idNumber)) {
        row.idText = Intern(found.id);
    }
}

void FoundSlices::Seal()
{
    // Adding ends here: with the index emptied, Intern would store a text it already holds a
    // second time. Bytes counts capacities, so the vectors are shrunk before a list is measured.
    textIndexes = {};
    rows.shrink_to_fit();
    texts.shrink_to_fit();
}

bool FoundSlices::Fill(size_t index, Protocol::SearchSliceResponse& out) const
{
    if (index >= rows.size()) {
        return false;
    }
    const Row& row = rows[index];
    out.pid = texts[row.pid];
    out.tid = texts[row.tid];
    out.metaType = texts[row.metaType];
    out.id = row.idText == NUMERIC_ID ? std::to_string(row.idNumber) : texts[row.idText];
    out.startTime = row.startTime;
    out.duration = row.duration;
    out.depth = row.depth;
    return true;
}

uint64_t FoundSlices::Bytes() const
{
    uint64_t bytes = sizeof(*this) + rows.capacity() * sizeof(Row) + texts.capacity() * sizeof(std::string);
    for (const std::string& text : texts) {
        bytes += TextHeapBytes(text);
    }
    return bytes;
}

uint32_t FoundSlices::Intern(const std::string& text)
{
    // The size before the push is the place the new text is about to take: "a", "b", "a" give 0,
    // 1, 0.
    const auto [found, added] = textIndexes.try_emplace(text, static_cast<uint32_t>(texts.size()));
    if (added) {
        texts.push_back(text);
    }
    return found->second;
}

SearchMatchLists& SearchMatchLists::Instance()
{
    static SearchMatchLists instance;
    // Built after the instance and therefore destroyed before it, so the registration does not
    // outlive the lists it clears.
    static const FileResetRegistration reset(
        "found slices",
        // A file is named by its paths and by every card of it: forgetting every list is the
        // sure way, and a reset is rare.
        [](const ReplacedFile&) { instance.Clear(); }, [] { instance.Clear(); });
    return instance;
}

std::string SearchMatchLists::Key(const std::string& file, const std::vector<std::string>& fields)
{
    std::string key;
    // The length prefixes keep neighbouring fields apart: without them "ab", "c" and "a", "bc"
    // would make one key.
    AppendKeyField(key, file);
    for (const std::string& field : fields) {
        AppendKeyField(key, field);
    }
    return key;
}

uint64_t SearchMatchLists::MostRows()
{
    // Counts the rows alone, not their texts: a limit of 96,000,000 bytes allows 1,000,000 rows of
    // 48 bytes.
    return KeptMemory::Instance().Limit() / 2 / FoundSlices::BYTES_PER_ROW;
}

SearchMatchLists::Shared SearchMatchLists::GetOrRead(const std::string& key, bool keep, const Reader& read)
{
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    if (IsTooLarge(generation, key)) {
        return nullptr;
    }
    bool tooMany = false;
    Shared list = kept.GetOrBuild(generation, key, keep, [&]() -> std::optional<FoundSlices> {
        std::optional<FoundSlices> rows = read(MostRows(), tooMany);
        if (rows) {
            rows->Seal();
        }
        return rows;
    });
    // Only a read that passed the row limit is noted. A failed statement leaves `tooMany` false,
    // so the next call for the key reads again.
    if (!list && tooMany) {
        NoteTooLarge(generation, key);
    }
    return list;
}

SearchMatchLists::Shared SearchMatchLists::GetOrReadFor(uint64_t index, const std::string& key, bool keep,
                                                        const Reader& readHead, const Reader& read)
{
    const uint64_t headRows = std::min(HEAD_ROWS, MostRows());
    // With 500 head rows, index 499 is answered by the head and index 500 needs the whole list.
    // The too-large notes are not asked on this path, so the first matches of a search too large
    // for a list still come from its head. A head that cannot be read falls through to the whole
    // read.
    if (index < headRows) {
        const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
        if (Shared list = kept.Find(generation, key)) {
            return list;
        }
        // A head shorter than its limit holds every match: an index past it is past the last.
        if (Shared head = GetOrReadHead(generation, key, keep, headRows, readHead)) {
            return head;
        }
    }
    return GetOrRead(key, keep, read);
}

SearchMatchLists::Shared SearchMatchLists::GetOrReadHead(uint64_t generation, const std::string& key, bool keep,
                                                         uint64_t rows, const Reader& read)
{
    return heads.GetOrBuild(generation, key, keep, [&]() -> std::optional<FoundSlices> {
        // Dropped on purpose of the head: reaching its limit says nothing about whether the whole
        // list would fit, so no note is made.
        bool tooMany = false;
        std::optional<FoundSlices> head = read(rows, tooMany);
        if (head) {
            head->Seal();
        }
        return head;
    });
}

bool SearchMatchLists::IsTooLarge(uint64_t generation, const std::string& key)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (generation != tooLargeGeneration) {
        tooLarge.clear();
        tooLargeGeneration = generation;
    }
    return tooLarge.count(key) != 0;
}

void SearchMatchLists::NoteTooLarge(uint64_t generation, const std::string& key)
{
    std::lock_guard<std::mutex> guard(mutex);
    // If another look-up has moved the set on to a newer import while this read ran, the finding
    // belongs to replaced data and is dropped.
    if (generation == tooLargeGeneration) {
        tooLarge.insert(key);
    }
}

void SearchMatchLists::Clear()
{
    kept.Clear();
    heads.Clear();
    std::lock_guard<std::mutex> guard(mutex);
    tooLarge.clear();
}

std::string EveryMatchText(const std::string& indexText)
{
    static const std::string indexEnd = " LIMIT 1 OFFSET ?";
    if (!indexText.ends_with(indexEnd)) {
        return {};
    }
    // One placeholder becomes two, so the limit has to be bound before the offset.
    return indexText.substr(0, indexText.size() - indexEnd.size()) + " LIMIT ? OFFSET ?";
}

std::string SearchFlagsField(bool isMatchExact, bool isMatchCase)
{
    return std::string(isMatchExact ? "exact" : "contains") + (isMatchCase ? ",case" : ",any case");
}

bool KeepsFoundSlices(const std::string& rankId)
{
    return ParseStatusManager::Instance().IsParseFinished(rankId);
}

std::string LanesKeyField(const std::vector<SearchTrackFilter>& lanes)
{
    std::string field;
    for (const SearchTrackFilter& lane : lanes) {
        // A member added to SearchTrackFilter that changes the rows found must join this list, or
        // two different searches would share one kept list.
        for (const std::string& member : {lane.rankId, lane.processId, lane.threadId, std::to_string(lane.trackId),
                                          lane.metaType, lane.queryMetaType, std::to_string(lane.isPythonStack),
                                          std::to_string(lane.lockStart), std::to_string(lane.lockEnd),
                                          lane.requestBaseText}) {
            AppendKeyField(field, member);
        }
    }
    return field;
}

}  // namespace Vorn::Module::Timeline

/*
 * Pairs the operator rows of two sides, baseline and compare, by name and by place within the
 * name, and orders the pairs by a column. Scans collect rows with their texts as slot numbers; a
 * join merges the scans of one side, resolves string ids, and lays the rows out by name in byte
 * order, then by start text, then in list order. The pairing walks two such sides like a merge, so
 * it relies on that layout. Short decimals are held as integers in thousandths and other numbers
 * as an index into a list of texts, so a number has to travel with its side's list. Orders come
 * back as positions in a list of pairs, which itself stays unmoved.
 */
#include "modules/operator/DetailComparison.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>

#include "common/KeptRows.h"
#include "common/NumberUtil.h"
#include "common/WorkerThreads.h"
#include "modules/operator/KeptDetailOrder.h"
#include "platform/Memory.h"

namespace Vorn::Module::Summary {

namespace {

// The fewest rows per part of a sort run in parts side by side, and the threads of a sort of
// many small parts.
constexpr size_t MIN_PART_ROWS = 100000;
constexpr size_t MAX_SORT_THREADS = 4;

bool IsAsciiLetter(char c)
{
    // Plain range checks do not depend on the locale and accept a negative char, for which
    // std::isalpha is undefined.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "-12.5" -> -12500: an optional minus, 1 to 15 digits, then optionally "." and 1 to 3 digits.
std::optional<int64_t> ShortThousandths(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    size_t at = negative ? 1 : 0;
    int64_t whole = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Fifteen digits keep whole * 1000 + fraction below 10^18, well inside int64_t. Leading
        // zeros count as digits too.
        if (++digits > 15) {
            return std::nullopt;
        }
        whole = whole * 10 + (text[at] - '0');
    }
    // At least one digit has to stand before the point: "", "-" and ".5" all end here.
    if (digits == 0) {
        return std::nullopt;
    }
    int64_t fraction = 0;
    size_t places = 0;
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            // A fourth decimal is refused even if it is a zero, so "1.2500" does not take the
            // short form.
            if (++places > 3) {
                return std::nullopt;
            }
            fraction = fraction * 10 + (text[at] - '0');
        }
        if (places == 0) {
            return std::nullopt;
        }
    }
    // Anything left over, such as the "e3" of "1e3" or a trailing space, refuses the whole text.
    if (at != text.size()) {
        return std::nullopt;
    }
    // Scales the fraction to thousandths: "12.5" has one place and fraction 5, so two rounds make
    // it 500 and the value 12 * 1000 + 500 = 12500.
    for (; places < 3; ++places) {
        fraction *= 10;
    }
    const int64_t value = whole * 1000 + fraction;
    // The sign comes from the flag, not from the whole part, so "-0.5" gives -500 although its
    // whole part is 0.
    return negative ? -value : value;
}

// A text or blob value holds an index into a list of texts. Once its list is appended behind
// `shift` others, the index has to move by as much; other kinds hold no index and pass unchanged.
SortValue ShiftedText(SortValue value, uint32_t shift)
{
    if (value.kind == SortValue::TEXT || value.kind == SortValue::BLOB) {
        value.text += shift;
    }
    return value;
}

// Eight bytes of a text from `from` on, in an integer that orders as the bytes do (a shorter
// text first, as in byte order).
uint64_t TextPrefix(std::string_view text, size_t from = 0)
{
    uint64_t prefix = 0;
    for (size_t at = from; at < from + sizeof(prefix); ++at) {
        // The first byte ends up highest: "ab" becomes 0x6162000000000000, below the
        // 0x6200000000000000 of "b". The cast keeps bytes above 0x7F from being sign-extended.
        // Missing bytes count as 0, so a text and the same text with NUL bytes behind it can share
        // a prefix.
        prefix = (prefix << 8) | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0U);
    }
    return prefix;
}

// Puts `items[order[i]]` at place i, in place: one item held aside per cycle of the order.
template <typename Items>
void IntoOrder(Items& items, std::vector<uint32_t> order)
{
    // `order` has to be a permutation. With order {2, 0, 1}, item 0 is held, item 2 moves to place
    // 0, item 1 to place 2, and the held item ends the cycle at place 1.
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) {
            continue;
        }
        auto held = std::move(items[start]);
        size_t at = start;
        while (true) {
            const size_t from = order[at];
            // Marks the place as done, so the outer loop skips the rest of this cycle later. The
            // parameter is a copy because it is used up this way.
            order[at] = static_cast<uint32_t>(at);
            if (from == start) {
                items[at] = std::move(held);
                break;
            }
            items[at] = std::move(items[from]);
            at = from;
        }
    }
}

// Lets doubles share the 64-bit list that integer keys use. The bits are turned back by BitsReal
// before they are compared, since negative doubles do not order as their bits do.
int64_t RealBits(double real)
{
    int64_t bits = 0;
    std::memcpy(&bits, &real, sizeof(bits));
    return bits;
}

double BitsReal(int64_t bits)
{
    double real = 0;
    std::memcpy(&real, &bits, sizeof(real));
    return real;
}

uint64_t TextsBytes(const std::vector<std::string>& texts)
{
    // The capacity counts, not the size: string objects that are reserved but unused take room
    // too.
    uint64_t bytes = texts.capacity() * sizeof(std::string);
    for (const std::string& text : texts) {
        bytes += TextHeapBytes(text);
    }
    return bytes;
}

uint64_t WholeRowBytes(const Protocol::OperatorDetailInfoRes& row)
{
    // A map node holds its two texts and about four words of its own.
    constexpr uint64_t MAP_NODE_BYTES = 2 * sizeof(std::string) + 4 * sizeof(void*);
    uint64_t bytes = sizeof(row);
    for (const std::string* text :
         {&row.deviceId, &row.stepId, &row.name, &row.type, &row.accCore, &row.startTime, &row.duration, &row.waitTime,
          &row.blockNum, &row.inputShape, &row.inputType, &row.inputFormat, &row.outputShape, &row.outputType,
          &row.outputFormat}) {
        bytes += TextHeapBytes(*text);
    }
    for (const auto& [name, value] : row.pmuValues) {
        bytes += MAP_NODE_BYTES + TextHeapBytes(name) + TextHeapBytes(value);
    }
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Numbers of the differences

DiffNumber DiffNumber::Of(std::string_view text, std::vector<std::string>& slowTexts)
{
    // A text that begins with a letter ("NA", "Loading", "inf") is never read as a number.
    if (text.empty() || IsAsciiLetter(text[0])) {
        return None();
    }
    // The short form is tried first, as it needs no stored text. A refused text may still be a
    // number, such as one with more than 15 digits, so the general check below decides.
    if (const std::optional<int64_t> thousandths = ShortThousandths(text)) {
        return DiffNumber(*thousandths);
    }
    std::string owned(text);
    if (!StringUtil::IsNumber(owned)) {
        return None();
    }
    // The number becomes FIRST_SLOW plus the index of its text: with two texts already kept, this
    // one gets FIRST_SLOW + 2. The push has to come first, because the index is taken from the
    // size after it.
    slowTexts.push_back(std::move(owned));
    return DiffNumber(FIRST_SLOW + static_cast<int64_t>(slowTexts.size() - 1));
}

std::optional<DiffNumber> DiffNumber::OfThousandths(int64_t thousandths)
{
    // Both bounds are inclusive. Values beyond them are refused, because the same integer also
    // carries the indexes of slow texts from FIRST_SLOW on.
    if (thousandths < -MAX_THOUSANDTHS || thousandths > MAX_THOUSANDTHS) {
        return std::nullopt;
    }
    return DiffNumber(thousandths);
}

std::string DiffNumber::Text(const std::vector<std::string>& slowTexts) const
{
    if (!IsNumber()) {
        return "";
    }
    if (!IsShort()) {
        // A slow text comes back exactly as read. The list has to be the one the number was made
        // with, or the merged one after Shifted has moved the index.
        return slowTexts[SlowIndex()];
    }
    const uint64_t magnitude = value_ < 0 ? static_cast<uint64_t>(-value_) : static_cast<uint64_t>(value_);
    std::string fraction = std::to_string(magnitude % 1000);
    // Pads the fraction to three digits: -12050 has magnitude 12050, whose rest "50" becomes
    // "050", and the result is "-12.050". Trailing zeros stay, so a number read from "12.5" prints
    // as "12.500".
    fraction.insert(0, 3 - fraction.size(), '0');
    return (value_ < 0 ? "-" : "") + std::to_string(magnitude / 1000) + "." + fraction;
}

DiffNumber DiffNumber::Shifted(uint32_t shift) const
{
    // Only a slow number holds an index: index 1 of a list appended behind 40 others becomes 41.
    // Short values and None mean the same on every side and stay as they are.
    return IsNumber() && !IsShort() ? DiffNumber(value_ + shift) : *this;
}

// Two short decimals (below 10^15) differ by a short decimal: the long doubles of their texts
// and their difference are within two ten-thousandths of the exact values, so the difference
// prints as the exact one, and reads back as the nearest double to it, which is the quotient
// below while the thousandths are whole doubles. Anything else goes the texts' way.
DiffKey DifferenceKey(const DiffNumber& compare, const std::vector<std::string>& compareTexts,
                      const DiffNumber& baseline, const std::vector<std::string>& baselineTexts)
{
    // Below 2^53 every integer is exact as a double, so the conversion further down loses nothing.
    constexpr int64_t WHOLE_DOUBLES = int64_t{1} << 53;
    if (!compare.IsNumber() || !baseline.IsNumber()) {
        // One absent number is enough to leave no difference; it does not count as 0.
        return {};
    }
    // WHOLE_DOUBLES lies just outside the open range tested next, so a pair with a slow number
    // falls through to the subtraction of texts. The subtraction of two short values runs in
    // integers and is exact.
    const int64_t thousandths = compare.IsShort() && baseline.IsShort() ? compare.Thousandths() - baseline.Thousandths()
                                                                        : WHOLE_DOUBLES;
    if (thousandths > -WHOLE_DOUBLES && thousandths < WHOLE_DOUBLES) {
        // For 1.5 and 2.25 this is (1500 - 2250) / 1000.0 = -0.75. Dividing two exact doubles
        // rounds just once.
        return {false, static_cast<double>(thousandths) / 1000.0};
    }
    const std::string difference =
        StringUtil::SubtractToString(compare.Text(compareTexts), baseline.Text(baselineTexts), 3);
    // The difference is a text here and is checked again before it is parsed; one that is no
    // number counts as no difference.
    if (!StringUtil::IsNumber(difference)) {
        return {};
    }
    return {false, StringUtil::StringToFloat<double>(difference)};
}

// ---------------------------------------------------------------------------------------
// Texts

uint32_t TextPool::Intern(std::string_view text)
{
    // A known text gives back its id, so equal texts share one id and can be compared as integers
    // within a pool.
    const auto found = ids_.find(text);
    if (found != ids_.end()) {
        return found->second;
    }
    // The pointer in texts_ and the view in ids_ both refer to this copy, not to the caller's
    // text, which may be gone after the call. store_ therefore has to be a container that does not
    // move its elements as it grows.
    const std::string& kept = store_.emplace_back(text);
    // Ids count up from 0 in the order texts first arrive, so they say nothing about byte order;
    // Ranks() does.
    const auto id = static_cast<uint32_t>(texts_.size());
    texts_.push_back(&kept);
    ids_.emplace(std::string_view(kept), id);
    return id;
}

std::vector<uint32_t> TextPool::Ranks() const
{
    // Texts "c", "a", "b" with ids 0, 1, 2 sort to byText {1, 2, 0}, which inverts to ranks {2, 0,
    // 1}. The ranks cover the texts known now: one interned later has no entry in the returned
    // list.
    std::vector<uint32_t> byText(texts_.size());
    std::iota(byText.begin(), byText.end(), 0U);
    std::sort(byText.begin(), byText.end(), [this](uint32_t a, uint32_t b) { return *texts_[a] < *texts_[b]; });
    std::vector<uint32_t> ranks(texts_.size());
    for (uint32_t rank = 0; rank < byText.size(); ++rank) {
        ranks[byText[rank]] = rank;
    }
    return ranks;
}

uint64_t TextPool::Bytes() const
{
    // Each text's map entry: its view, its id and about two words of the node.
    constexpr uint64_t ENTRY_BYTES = sizeof(std::string_view) + 4 * sizeof(void*);
    uint64_t bytes = texts_.capacity() * sizeof(void*);
    for (const std::string& text : store_) {
        bytes += sizeof(std::string) + TextHeapBytes(text) + ENTRY_BYTES;
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Reading a side

uint32_t DetailPairScan::TextSlot(std::string_view text)
{
    // Texts and string ids of a part are numbered in one sequence of slots, so a row's field is a
    // plain index into slots_ whichever way its text came in.
    const auto found = textSlots_.find(text);
    if (found != textSlots_.end()) {
        return found->second;
    }
    const auto slot = static_cast<uint32_t>(slots_.size());
    slots_.push_back({false, 0, std::string(text)});
    textSlots_.emplace(std::string(text), slot);
    return slot;
}

uint32_t DetailPairScan::IdSlot(int64_t stringId)
{
    // An id's slot stays without a text until Join looks it up. A text that came in both as itself
    // and under an id has two slots here, which become one text of the side there.
    const auto found = idSlots_.find(stringId);
    if (found != idSlots_.end()) {
        return found->second;
    }
    const auto slot = static_cast<uint32_t>(slots_.size());
    slots_.push_back({true, stringId, ""});
    idSlots_.emplace(stringId, slot);
    return slot;
}

void DetailPairScan::Reserve(size_t rows)
{
    // A start text is rarely longer than this.
    constexpr size_t START_TEXT_BYTES = 16;
    // This sets capacity only: a poor estimate costs regrowth or spare room, never rows.
    rows_.reserve(rows);
    listNumbers_.reserve(rows);
    startEnds_.reserve(rows);
    startTexts_.reserve(rows * START_TEXT_BYTES);
}

void DetailPairScan::Add(int64_t id, uint32_t name, uint32_t type, uint32_t accCore, uint32_t inputShape,
                         std::string_view startTime, std::string_view duration, std::string_view waitTime,
                         const SortValue& listKey)
{
    // Read in a statement of its own: as two arguments of one call, the durations and waits could
    // be evaluated in either order, and with them the slow texts appended.
    const DiffNumber durationNumber = DiffNumber::Of(duration, slowTexts_);
    Add(id, name, type, accCore, inputShape, startTime, durationNumber, DiffNumber::Of(waitTime, slowTexts_), listKey);
}

void DetailPairScan::Add(int64_t id, uint32_t name, uint32_t type, uint32_t accCore, uint32_t inputShape,
                         std::string_view startTime, DiffNumber duration, DiffNumber waitTime, const SortValue& listKey)
{
    DetailPairRow row;
    row.id = id;
    row.name = name;
    row.type = type;
    row.accCore = accCore;
    row.inputShape = inputShape;
    // The start is kept in two forms: as a number for the difference, and as text further down for
    // the order within a name.
    row.startTime = DiffNumber::Of(startTime, slowTexts_);
    row.duration = duration;
    row.waitTime = waitTime;
    rows_.push_back(row);
    // A key that is not a number makes the kind VALUES; numbers are told apart as integers and
    // reals, since either fits a list of 64-bit words.
    const ListKind kind = listKey.kind != SortValue::NUMBER ? ListKind::VALUES
                          : listKey.isInteger                ? ListKind::INTEGERS
                                                             : ListKind::REALS;
    if (listKind_ == ListKind::NONE) {
        listKind_ = kind;
    }
    // The first key of another kind turns the numbers gathered so far back into values, in row
    // order, so listKeys_[i] still belongs to rows_[i]. After integers 5 and 7, a real 1.5 leaves
    // 5, 7, 1.5 in listKeys_, and all later keys of the part go there too.
    if (listKind_ != ListKind::VALUES && kind != listKind_) {
        for (const int64_t number : listNumbers_) {
            SortValue value;
            value.kind = SortValue::NUMBER;
            value.isInteger = listKind_ == ListKind::INTEGERS;
            value.integer = value.isInteger ? number : 0;
            value.real = value.isInteger ? 0 : BitsReal(number);
            listKeys_.push_back(value);
        }
        // Swapping with a temporary gives the room back, which clear() would not do.
        decltype(listNumbers_)().swap(listNumbers_);
        listKind_ = ListKind::VALUES;
    }
    if (listKind_ == ListKind::VALUES) {
        listKeys_.push_back(listKey);
    } else {
        listNumbers_.push_back(listKind_ == ListKind::INTEGERS ? listKey.integer : RealBits(listKey.real));
    }
    startTexts_.append(startTime);
    // The ends alone mark the texts off: "10" and "205" are stored as "10205" with ends 2 and 5.
    startEnds_.push_back(static_cast<uint32_t>(startTexts_.size()));
}

// Gives nothing if the parts hold too many rows or the lookup fails. Otherwise the parts are used
// up: their rows, keys and slow texts are moved out or freed, while their start texts are read
// until the sort is done. `firstListed` receives the id of the kept row that comes first in list
// order, or nothing if no row is kept.
std::optional<DetailPairSide> DetailPairSide::Join(std::vector<DetailPairScan>& parts, const StringLookup& lookup,
                                                   std::optional<int64_t>& firstListed)
{
    // What the parts' readers freed meanwhile goes back before the side takes its own room.
    Platform::ReturnFreedMemory();
    std::vector<int64_t> stringIds;
    size_t total = 0;
    for (const DetailPairScan& part : parts) {
        total += part.rows_.size();
        for (const auto& slot : part.slots_) {
            if (slot.byId) {
                stringIds.push_back(slot.stringId);
            }
        }
    }
    // A row's read number shares its 32 bits with the WHOLE_START flag in StartKey, so the total
    // is bounded before any row is numbered.
    if (total >= MAX_READ_ROWS) {
        return std::nullopt;
    }
    // Several parts may use the same string id; each distinct one is looked up once.
    std::sort(stringIds.begin(), stringIds.end());
    stringIds.erase(std::unique(stringIds.begin(), stringIds.end()), stringIds.end());
    std::unordered_map<int64_t, std::string> named;
    if (!stringIds.empty()) {
        std::optional<std::unordered_map<int64_t, std::string>> found = lookup(stringIds);
        // A failed lookup fails the whole join. An id that is merely absent from the result just
        // leaves its slot UNNAMED below.
        if (!found) {
            return std::nullopt;
        }
        named = std::move(*found);
    }
    // Plain numbers of one kind in every part stay 64 bits a key; anything else is compared as
    // values.
    using ListKind = DetailPairScan::ListKind;
    ListKind kind = ListKind::NONE;
    for (const DetailPairScan& part : parts) {
        if (part.listKind_ != ListKind::NONE) {
            // A part without rows has kind NONE and no say. Integers with integers stay integers,
            // integers with reals become VALUES, and VALUES stays whatever follows.
            kind = kind == ListKind::NONE || kind == part.listKind_ ? part.listKind_ : ListKind::VALUES;
        }
    }
    DetailPairSide side;
    constexpr uint32_t UNNAMED = UINT32_MAX;
    // Each part's slots as texts of the side; a row whose name, type or core has none is dropped.
    std::vector<std::vector<uint32_t>> slotIds(parts.size());
    for (size_t at = 0; at < parts.size(); ++at) {
        slotIds[at].assign(parts[at].slots_.size(), UNNAMED);
        for (size_t slot = 0; slot < parts[at].slots_.size(); ++slot) {
            const auto& read = parts[at].slots_[slot];
            if (!read.byId) {
                // Equal texts from different slots and parts meet in one id here, so names can be
                // compared by id across the whole side.
                slotIds[at][slot] = side.texts_.Intern(read.text);
            } else if (const auto text = named.find(read.stringId); text != named.end()) {
                slotIds[at][slot] = side.texts_.Intern(text->second);
            }
        }
    }
    // The input shape is left out of this test on purpose of the rule below: a row without a shape
    // text is kept.
    const auto kept = [](const std::vector<uint32_t>& ids, const DetailPairRow& row) {
        return ids[row.name] != UNNAMED && ids[row.type] != UNNAMED && ids[row.accCore] != UNNAMED;
    };
    // An optional string without a text shows as none.
    uint32_t noShape = UNNAMED;
    // The empty text is interned only if a kept row lacks its shape text; noShape being set then
    // ends the outer loop as well.
    for (size_t index = 0; index < parts.size() && noShape == UNNAMED; ++index) {
        for (const DetailPairRow& row : parts[index].rows_) {
            if (kept(slotIds[index], row) && slotIds[index][row.inputShape] == UNNAMED) {
                noShape = side.texts_.Intern("");
                break;
            }
        }
    }
    // The kept rows counted by name, then each put with its name's, in the order read: the rows
    // of a name are then sorted where they lie.
    const std::vector<uint32_t> nameRanks = side.texts_.Ranks();
    // Entry r + 1 first counts the rows of rank r. The running sum turns counts 2, 0, 3 into
    // bounds 0, 2, 2, 5, so rank r's rows lie from bounds[r] up to, but not including, bounds[r +
    // 1]. Texts that are no row's name get an empty stretch, and without any text the one entry is
    // 0.
    std::vector<uint32_t> bounds(nameRanks.size() + 1, 0);
    for (size_t index = 0; index < parts.size(); ++index) {
        for (const DetailPairRow& row : parts[index].rows_) {
            if (kept(slotIds[index], row)) {
                ++bounds[nameRanks[slotIds[index][row.name]] + 1];
            }
        }
    }
    for (size_t rank = 1; rank < bounds.size(); ++rank) {
        bounds[rank] += bounds[rank - 1];
    }
    const size_t count = bounds.back();
    side.rows_.resize(count);
    // Every place is written below, part by part as the parts' rows go: the room is not
    // filled beforehand, so it is taken as it is written.
    PlacedKeys startKeys(count);
    std::vector<int64_t, PlacedAllocator<int64_t>> numbers(kind == ListKind::VALUES ? 0 : count);
    std::vector<SortValue> keys(kind == ListKind::VALUES ? count : 0);
    SortTexts keyTexts;
    ListedBy listed;
    // A kind of NONE ends up as REALS, which makes no difference: no part has rows then, so
    // nothing is compared.
    listed.kind = kind == ListKind::INTEGERS ? ListedBy::Kind::INTEGERS
                  : kind == ListKind::VALUES ? ListedBy::Kind::VALUES
                                             : ListedBy::Kind::REALS;
    // `listed` holds plain pointers to these locals, so `numbers` must not be reallocated and all
    // three have to live until SortEachName returns. keyTexts may still grow, as the pointer is to
    // the list itself.
    listed.numbers = numbers.data();
    listed.keys = &keys;
    listed.texts = &keyTexts;
    firstListed = std::nullopt;
    uint32_t firstAt = 0;
    // next[r] is the next free place in the stretch of rank r; the final bound begins no stretch
    // and is left out.
    std::vector<uint32_t> next(bounds.begin(), bounds.end() - 1);
    // The start texts stay with the parts: part p's rows were read from partReads[p] on.
    std::vector<uint32_t> partReads;
    for (size_t index = 0; index < parts.size(); ++index) {
        // Read numbers run on across the parts and count dropped rows too: parts of 3 and 2 rows
        // start at 0 and 3, so read number 4 is row 1 of the second part.
        const size_t before = index == 0 ? 0 : partReads.back() + parts[index - 1].startEnds_.size();
        partReads.push_back(static_cast<uint32_t>(before));
    }
    const auto startText = [&parts, &partReads](uint32_t read) {
        // Finds the first part that starts after `read`; the one before it holds the row. A part
        // without rows shares its start with the next part and is passed over.
        const auto after = std::upper_bound(partReads.begin(), partReads.end(), read);
        const auto part = static_cast<size_t>(after - partReads.begin() - 1);
        return parts[part].StartTextAt(read - partReads[part]);
    };
    for (size_t index = 0; index < parts.size(); ++index) {
        DetailPairScan& part = parts[index];
        const std::vector<uint32_t>& ids = slotIds[index];
        // Both shifts are the number of texts already in front, so each has to be taken before the
        // part's own texts are appended.
        const auto slowShift = static_cast<uint32_t>(side.slowTexts_.size());
        std::move(part.slowTexts_.begin(), part.slowTexts_.end(), std::back_inserter(side.slowTexts_));
        const auto keyShift = static_cast<uint32_t>(keyTexts.size());
        std::move(part.listKeyTexts_.begin(), part.listKeyTexts_.end(), std::back_inserter(keyTexts));
        const auto keyOf = [&part, keyShift](size_t at) {
            // Used when the side as a whole compares values. A part that kept plain numbers has
            // its keys rebuilt here, and one that kept values has their text indexes moved.
            if (part.listKind_ == ListKind::VALUES) {
                return ShiftedText(part.listKeys_[at], keyShift);
            }
            SortValue value;
            value.kind = SortValue::NUMBER;
            value.isInteger = part.listKind_ == ListKind::INTEGERS;
            value.integer = value.isInteger ? part.listNumbers_[at] : 0;
            value.real = value.isInteger ? 0 : BitsReal(part.listNumbers_[at]);
            return value;
        };
        for (size_t at = 0; at < part.rows_.size(); ++at) {
            DetailPairRow row = part.rows_[at];
            if (!kept(ids, row)) {
                continue;
            }
            // The place is taken while row.name is still the part's slot; the lines after it turn
            // the fields into the side's text ids. Handing out places in reading order keeps that
            // order within a name.
            const uint32_t place = next[nameRanks[ids[row.name]]]++;
            row.name = ids[row.name];
            row.type = ids[row.type];
            row.accCore = ids[row.accCore];
            row.inputShape = ids[row.inputShape] == UNNAMED ? noShape : ids[row.inputShape];
            row.startTime = row.startTime.Shifted(slowShift);
            row.duration = row.duration.Shifted(slowShift);
            row.waitTime = row.waitTime.Shifted(slowShift);
            side.rows_[place] = row;
            if (kind == ListKind::VALUES) {
                keys[place] = keyOf(at);
            } else {
                // Every part with rows has this same kind here, so its numbers are in
                // listNumbers_, one per row.
                numbers[place] = part.listNumbers_[at];
            }
            // The key refers to the start text by its read number and does not copy it, which is
            // why the start texts outlive the part's rows.
            startKeys[place] = StartKeyOf(part.StartTextAt(at), place, static_cast<uint32_t>(partReads[index] + at));
            // Keeps the best row so far. Before() reads the list key at `place`, so that key has
            // to be stored by now; firstAt means something only once firstListed is set.
            if (!firstListed || listed.Before(place, row.id, firstAt, *firstListed)) {
                firstListed = row.id;
                firstAt = place;
            }
        }
        // The part's rows are placed: its room goes before the next part's rows are read.
        decltype(part.rows_)().swap(part.rows_);
        decltype(part.listNumbers_)().swap(part.listNumbers_);
        std::vector<SortValue>().swap(part.listKeys_);
    }
    // Runs while the parts and the key lists are still alive, as the comparisons read start texts
    // and list keys from them.
    side.SortEachName(bounds, startText, std::move(startKeys), listed);
    return side;
}

DetailPairSide DetailPairSide::OfWholeRows(std::vector<Protocol::OperatorDetailInfoRes> rows)
{
    DetailPairSide side;
    side.whole_ = true;
    side.wholeRows_ = std::move(rows);
    // All names go in before the ranks are taken. Types, cores and shapes interned later get
    // higher ids or reuse existing ones, so the ranks stay right for row.name, the only id they
    // are looked up with.
    for (const auto& whole : side.wholeRows_) {
        side.texts_.Intern(whole.name);
    }
    const std::vector<uint32_t> nameRanks = side.texts_.Ranks();
    std::vector<uint32_t> bounds(nameRanks.size() + 1, 0);
    for (const auto& whole : side.wholeRows_) {
        ++bounds[nameRanks[side.texts_.Intern(whole.name)] + 1];
    }
    for (size_t rank = 1; rank < bounds.size(); ++rank) {
        bounds[rank] += bounds[rank - 1];
    }
    std::vector<uint32_t> next(bounds.begin(), bounds.end() - 1);
    PlacedKeys startKeys(side.wholeRows_.size());
    side.rows_.resize(side.wholeRows_.size());
    for (size_t at = 0; at < side.wholeRows_.size(); ++at) {
        const auto& whole = side.wholeRows_[at];
        DetailPairRow row;
        // The id is the index of the given row here, which leads from a sorted row back to its
        // whole row.
        row.id = static_cast<int64_t>(at);
        row.name = side.texts_.Intern(whole.name);
        row.type = side.texts_.Intern(whole.type);
        row.accCore = side.texts_.Intern(whole.accCore);
        row.inputShape = side.texts_.Intern(whole.inputShape);
        row.startTime = DiffNumber::Of(whole.startTime, side.slowTexts_);
        row.duration = DiffNumber::Of(whole.duration, side.slowTexts_);
        row.waitTime = DiffNumber::Of(whole.waitTime, side.slowTexts_);
        const uint32_t place = next[nameRanks[row.name]]++;
        side.rows_[place] = row;
        startKeys[place] = StartKeyOf(whole.startTime, place, static_cast<uint32_t>(at));
    }
    const auto startText = [&side](uint32_t read) { return std::string_view(side.wholeRows_[read].startTime); };
    // Rows are listed in the order given: within a name, by their places, which keep that order.
    side.SortEachName(bounds, startText, std::move(startKeys), ListedBy());
    return side;
}

// Greater keys are listed first, and equal keys by smaller id, so the outcome does not hang on how
// the sort moves equal rows. `a` and `b` are places as handed out before the sort, the positions
// under which the keys are stored.
bool DetailPairSide::ListedBy::Before(uint32_t a, int64_t aId, uint32_t b, int64_t bId) const
{
    if (kind == Kind::GIVEN) {
        return a < b;
    }
    if (kind == Kind::INTEGERS && numbers[a] != numbers[b]) {
        return numbers[a] > numbers[b];
    }
    // Compared as doubles and not as bits: 0.0 and -0.0 have different bits but are equal here and
    // go by id.
    if (kind == Kind::REALS && BitsReal(numbers[a]) != BitsReal(numbers[b])) {
        return BitsReal(numbers[a]) > BitsReal(numbers[b]);
    }
    if (kind == Kind::VALUES) {
        const int compared = CompareSortValues((*keys)[a], (*keys)[b], *texts);
        if (compared != 0) {
            return compared > 0;
        }
    }
    return aId < bId;
}

// Each name's rows sorted by start text where they lie, the names side by side: the names are
// few, and a name's rows compare by their texts alone. A name's rows lie together, so moving
// them into order stays within the name's stretch of the rows.
DetailPairSide::StartKey DetailPairSide::StartKeyOf(std::string_view startText, uint32_t at, uint32_t read)
{
    // Up to 16 bytes without a NUL, the two prefixes determine the text completely: "10.5" is
    // whole, a text of 17 bytes is not. A NUL inside could not be told from the padding, so such a
    // text is always compared itself.
    const bool whole = startText.size() <= 2 * sizeof(uint64_t) && startText.find('\0') == std::string_view::npos;
    return {TextPrefix(startText), TextPrefix(startText, 8), at, read | (whole ? WHOLE_START : 0U)};
}

template <typename StartTextOf>
void DetailPairSide::SortEachName(const std::vector<uint32_t>& bounds, const StartTextOf& startText, PlacedKeys keys,
                                  const ListedBy& listed)
{
    using Key = StartKey;
    // Keys of one prefix: the same text where both hold it whole, else as their texts compare.
    const auto compareStarts = [&startText](const Key& a, const Key& b) {
        // Valid only for keys whose high and low are equal: two whole texts give 0 here without a
        // look at their prefixes, so callers test those first.
        return (a.read & b.read & WHOLE_START) != 0 ? 0 : startText(a.Read()).compare(startText(b.Read()));
    };
    const auto before = [this, &listed, &compareStarts](const Key& a, const Key& b) {
        // Different prefixes settle the order without fetching a text: "100.5" and "100.7" already
        // differ in `high`. Starts order as bytes, not as numbers, so "10" comes before "9".
        if (a.high != b.high || a.low != b.low) {
            return a.high != b.high ? a.high < b.high : a.low < b.low;
        }
        const int byStart = compareStarts(a, b);
        // rows_ still lies by the places handed out before the sort, so `at` fits both the rows
        // and the list keys. It must not be rearranged until all comparisons are done.
        return byStart != 0 ? byStart < 0 : listed.Before(a.at, rows_[a.at].id, b.at, rows_[b.at].id);
    };
    std::vector<uint32_t> order(rows_.size());
    const size_t sorters = keys.size() < MIN_PART_ROWS ? 1 : WorkerThreadCount(MAX_SORT_THREADS);
    // Each rank writes only its own stretch of `keys` and `order`, so the threads never write the
    // same element.
    ForEachIndex(bounds.empty() ? 0 : bounds.size() - 1, sorters, [&](size_t rank) {
        std::sort(keys.begin() + bounds[rank], keys.begin() + bounds[rank + 1], before);
        for (uint32_t at = bounds[rank]; at < bounds[rank + 1]; ++at) {
            order[at] = keys[at].at;
        }
    });
    tiedGroups_.clear();
    size_t rank = 0;
    for (size_t at = 0; at < keys.size(); ++at) {
        // Moves on to the stretch that holds `at`, past empty ones. The last bound equals the
        // number of keys, so the loop ends in time.
        while (bounds[rank + 1] <= at) {
            ++rank;
        }
        // Texts of different prefixes differ: only rows of one prefix are compared whole.
        const bool tied = at > bounds[rank] && keys[at].high == keys[at - 1].high && keys[at].low == keys[at - 1].low &&
                          compareStarts(keys[at], keys[at - 1]) == 0;
        if (!tied) {
            continue;
        }
        // Groups are half open. If rows 4, 5 and 6 share a start, 5 opens the group {4, 6}, and 6
        // equals that end and widens it to {4, 7}. A further tie of rows 7 and 8 opens {7, 9}, as
        // 7 itself was not tied.
        if (!tiedGroups_.empty() && tiedGroups_.back().second == at) {
            tiedGroups_.back().second = static_cast<uint32_t>(at + 1);
        } else {
            tiedGroups_.emplace_back(static_cast<uint32_t>(at - 1), static_cast<uint32_t>(at + 1));
        }
    }
    // `order` holds all that is still needed, so the keys' room goes back before the rows are
    // moved.
    PlacedKeys().swap(keys);
    // From here on, positions in the sorted keys, and so those in tiedGroups_, are positions in
    // rows_.
    IntoOrder(rows_, std::move(order));
    const auto shaped = [this](const DetailPairRow& row) { return !texts_.Text(row.inputShape).empty(); };
    // True if every row has a shape or none has; a side without rows counts as uniform.
    shapesUniform_ = std::all_of(rows_.begin(), rows_.end(), shaped) || std::none_of(rows_.begin(), rows_.end(), shaped);
}

std::vector<uint32_t> DetailPairSide::TiedRows() const
{
    // The groups ascend and do not overlap, so each tied row appears once, in ascending order.
    std::vector<uint32_t> rows;
    for (const auto& [from, to] : tiedGroups_) {
        for (uint32_t at = from; at < to; ++at) {
            rows.push_back(at);
        }
    }
    return rows;
}

void DetailPairSide::SetTiedValues(std::vector<std::string> columns,
                                   const std::unordered_map<int64_t, std::vector<SortValue>>& values, SortTexts texts)
{
    tiedColumns_ = std::move(columns);
    tiedTexts_ = std::move(texts);
    // The values come in by row id and are kept by position in rows_. A row without values gets no
    // entry, and TiedPlaces then gives it a default value. The texts have to be replaced along
    // with the values, since text values are indexes into them.
    tiedValues_.clear();
    for (const uint32_t at : TiedRows()) {
        const auto found = values.find(rows_[at].id);
        if (found != values.end()) {
            tiedValues_.emplace(at, found->second);
        }
    }
}

std::vector<uint32_t> DetailPairSide::TiedPlaces(const std::string& column, bool ascending) const
{
    // An empty result means that the rows keep their places: nothing is tied, the column has no
    // values here, or the list does not follow the order.
    const auto found = std::find(tiedColumns_.begin(), tiedColumns_.end(), column);
    if (!listFollowsOrder || tiedGroups_.empty() || found == tiedColumns_.end()) {
        return {};
    }
    const auto index = static_cast<size_t>(found - tiedColumns_.begin());
    // Lives outside the lambda because valueOf returns a reference to it for rows without a value.
    const SortValue none;
    const auto valueOf = [this, index, &none](uint32_t at) -> const SortValue& {
        const auto values = tiedValues_.find(at);
        return values == tiedValues_.end() || index >= values->second.size() ? none : values->second[index];
    };
    // places[i] is the row that takes place i. It starts as the identity, and only the stretches
    // of tied rows are rearranged, so no row leaves its group.
    std::vector<uint32_t> places(rows_.size());
    std::iota(places.begin(), places.end(), 0U);
    for (const auto& [from, to] : tiedGroups_) {
        // Tied rows are in the side's own order: the list's order keeps it for equal values.
        std::stable_sort(places.begin() + from, places.begin() + to, [&](uint32_t a, uint32_t b) {
            const int compared = CompareSortValues(valueOf(a), valueOf(b), tiedTexts_);
            return ascending ? compared < 0 : compared > 0;
        });
    }
    return places;
}

uint64_t DetailPairSide::Bytes() const
{
    uint64_t bytes = rows_.capacity() * sizeof(DetailPairRow) + TextsBytes(slowTexts_) + texts_.Bytes();
    bytes += wholeRows_.capacity() * sizeof(Protocol::OperatorDetailInfoRes);
    for (const auto& row : wholeRows_) {
        // WholeRowBytes includes the row object, which the capacity above has already counted.
        bytes += WholeRowBytes(row) - sizeof(row);
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Pairs and their orders

DetailPairing DetailPairing::Of(DetailPairSide baseline, DetailPairSide compare)
{
    // The sides are moved into shared pointers, the form in which one side can serve several
    // pairings.
    return Of(std::make_shared<const DetailPairSide>(std::move(baseline)),
              std::make_shared<const DetailPairSide>(std::move(compare)));
}

DetailPairing DetailPairing::Of(std::shared_ptr<const DetailPairSide> baseline,
                                std::shared_ptr<const DetailPairSide> compare, PairingOwnSides own)
{
    DetailPairing pairing;
    // Bytes() uses this to count only the sides marked as the pairing's own, so a shared side need
    // not be counted by every pairing that holds it.
    pairing.own_ = own;
    // The sides may be kept for other pairings: their texts are looked up through ids of the
    // pairing's own pool.
    const auto idsOf = [&pairing](const DetailPairSide& side) {
        std::vector<uint32_t> ids(side.texts_.Size());
        for (uint32_t id = 0; id < ids.size(); ++id) {
            // The result is indexed by the side's id and gives the pairing's: the same name may be
            // id 4 on one side and 9 on the other, but both lead to one id here.
            ids[id] = pairing.texts_.Intern(side.texts_.Text(id));
        }
        return ids;
    };
    // Both calls have to come before the moves below, which leave the two parameters null.
    pairing.compareTexts_ = idsOf(*compare);
    pairing.baselineTexts_ = idsOf(*baseline);
    // The text a missing side shows, for the joined texts of one-sided pairs.
    pairing.emptyText_ = pairing.texts_.Intern("");
    pairing.baseline_ = std::move(baseline);
    pairing.compare_ = std::move(compare);
    // Taken after all texts are in. The sides' own ids cannot be compared with each other, but
    // these ranks can, and each side's rows ascend in them because they already lie in byte order
    // of name.
    const std::vector<uint32_t> ranks = pairing.texts_.Ranks();
    const auto& baselineRows = pairing.baseline_->rows_;
    const auto& compareRows = pairing.compare_->rows_;
    const auto baselineName = [&](size_t row) { return ranks[pairing.baselineTexts_[baselineRows[row].name]]; };
    const auto compareName = [&](size_t row) { return ranks[pairing.compareTexts_[compareRows[row].name]]; };
    pairing.pairs_.reserve(std::max(baselineRows.size(), compareRows.size()));
    size_t b = 0;
    size_t c = 0;
    // Baseline names A, A, B against compare names A, C give the pairs (0, 0), (1, none), (2,
    // none), (none, 1). While rows are left, each round takes at least one, and the end checks
    // come first so that no name is read past the end of a side.
    while (b < baselineRows.size() || c < compareRows.size()) {
        const bool takeBaseline =
            c == compareRows.size() || (b < baselineRows.size() && baselineName(b) <= compareName(c));
        const bool takeCompare =
            b == baselineRows.size() || (c < compareRows.size() && compareName(c) <= baselineName(b));
        Pair pair;
        if (takeBaseline) {
            pair.baseline = static_cast<uint32_t>(b++);
        }
        if (takeCompare) {
            pair.compare = static_cast<uint32_t>(c++);
        }
        pairing.pairs_.push_back(pair);
    }
    return pairing;
}

std::vector<DetailPairing::Pair> DetailPairing::PairsInListOrder(const std::string& column, bool ascending) const
{
    const std::vector<uint32_t> baseline = baseline_->TiedPlaces(column, ascending);
    const std::vector<uint32_t> compare = compare_->TiedPlaces(column, ascending);
    // With nothing to rearrange on either side there is no need to copy the pairs.
    if (baseline.empty() && compare.empty()) {
        return {};
    }
    // The k-th row of a name on one side still pairs with the k-th on the other: what moves is
    // which row holds each place.
    std::vector<Pair> pairs = pairs_;
    for (Pair& pair : pairs) {
        // One side may have ties to rearrange and the other none, so an empty list is not indexed,
        // and neither is NO_ROW.
        if (!baseline.empty() && pair.baseline != NO_ROW) {
            pair.baseline = baseline[pair.baseline];
        }
        if (!compare.empty() && pair.compare != NO_ROW) {
            pair.compare = compare[pair.compare];
        }
    }
    return pairs;
}

std::vector<uint32_t> DetailPairing::TextRanks(const std::vector<Pair>& pairs, uint32_t DetailPairRow::*field,
                                               bool joined) const
{
    const auto textOf = [this, field](uint32_t row, const DetailPairSide& side, const std::vector<uint32_t>& ids) {
        // A missing side reads as the empty text's id, so one-sided pairs need no case of their
        // own when texts are joined.
        return row == NO_ROW ? emptyText_ : ids[side.rows_[row].*field];
    };
    std::vector<uint32_t> ranks(pairs.size());
    if (!joined) {
        // The pair's own name: both sides of a pair have the same one.
        const std::vector<uint32_t> textRanks = texts_.Ranks();
        for (size_t at = 0; at < pairs.size(); ++at) {
            const Pair& pair = pairs[at];
            // A pair has at least one side, so the baseline row exists wherever the compare row
            // does not.
            ranks[at] = textRanks[pair.compare != NO_ROW ? textOf(pair.compare, *compare_, compareTexts_)
                                                            : textOf(pair.baseline, *baseline_, baselineTexts_)];
        }
        return ranks;
    }
    // Few distinct texts are joined: each once, then ranked.
    std::unordered_map<uint64_t, uint32_t> joinedIds;
    std::vector<std::string> joinedTexts;
    for (size_t at = 0; at < pairs.size(); ++at) {
        const Pair& pair = pairs[at];
        const uint32_t compareText = textOf(pair.compare, *compare_, compareTexts_);
        const uint32_t baselineText = textOf(pair.baseline, *baseline_, baselineTexts_);
        // Two 32-bit ids share one key without overlap, the compare text above: ids 3 and 5 give
        // 0x0000000300000005.
        const uint64_t both = (static_cast<uint64_t>(compareText) << 32) | baselineText;
        // A known combination keeps its earlier id. A new one gets the current number of joined
        // texts, which is the index its text takes in the push below.
        const auto [found, added] = joinedIds.emplace(both, static_cast<uint32_t>(joinedTexts.size()));
        if (added) {
            // The whole joined text is what gets ranked, which can differ from ranking the two
            // parts in turn: "a b->x" comes before "a->x", because a space sorts below "-",
            // although "a" alone comes before "a b".
            joinedTexts.push_back(texts_.Text(compareText) + "->" + texts_.Text(baselineText));
        }
        ranks[at] = found->second;
    }
    std::vector<uint32_t> byText(joinedTexts.size());
    std::iota(byText.begin(), byText.end(), 0U);
    std::sort(byText.begin(), byText.end(),
              [&joinedTexts](uint32_t a, uint32_t b) { return joinedTexts[a] < joinedTexts[b]; });
    std::vector<uint32_t> rankOf(joinedTexts.size());
    for (uint32_t rank = 0; rank < byText.size(); ++rank) {
        rankOf[byText[rank]] = rank;
    }
    // Up to here `ranks` held ids of joined texts; each is now replaced by its place in byte
    // order.
    for (uint32_t& rank : ranks) {
        rank = rankOf[rank];
    }
    return ranks;
}

DiffKey DetailPairing::NumberKey(const Pair& pair, DiffNumber DetailPairRow::*field) const
{
    // A missing side has no number, so a one-sided pair has no difference. Each number goes on
    // with its own side's slow texts, the only list its index fits.
    const DiffNumber compare = pair.compare == NO_ROW ? DiffNumber::None() : compare_->rows_[pair.compare].*field;
    const DiffNumber baseline = pair.baseline == NO_ROW ? DiffNumber::None() : baseline_->rows_[pair.baseline].*field;
    return DifferenceKey(compare, compare_->slowTexts_, baseline, baseline_->slowTexts_);
}

namespace {

// `keys` in the order of `less`, or only their first `wanted` where that is fewer than all.
// `less` orders no two keys alike (ties go by walk order), so the first ones picked are those
// the whole sort puts first.
template <typename Key, typename Less>
void SortFirstKeys(std::vector<Key>& keys, const Less& less, size_t wanted)
{
    if (wanted < keys.size()) {
        std::partial_sort(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(wanted), keys.end(), less);
        keys.resize(wanted);
        return;
    }
    SortInParts(keys, less, false, MIN_PART_ROWS, MAX_DETAIL_SORT_PARTS);
}

}  // namespace

std::vector<uint32_t> DetailPairing::Order(const std::vector<Pair>& pairs, const std::string& orderBy,
                                           const std::string& order, int64_t top) const
{
    // SIZE_MAX asks for the whole order; `top` still cuts the result.
    return FirstOfOrder(pairs, orderBy, order, top, SIZE_MAX);
}

std::vector<uint32_t> DetailPairing::FirstOfOrder(const std::vector<Pair>& pairs, const std::string& orderBy,
                                                  const std::string& order, int64_t top, size_t wanted) const
{
    struct TextColumn {
        const char* key;
        uint32_t DetailPairRow::*field;
        bool joined;
    };
    // The member pointer tells TextRanks which field to read. The name is not joined, since both
    // rows of a pair have the same one.
    static const TextColumn TEXT_COLUMNS[] = {{"name", &DetailPairRow::name, false},
                                              {"type", &DetailPairRow::type, true},
                                              {"accCore", &DetailPairRow::accCore, true}};
    struct NumberColumn {
        const char* key;
        DiffNumber DetailPairRow::*field;
    };
    static const NumberColumn NUMBER_COLUMNS[] = {{"startTime", &DetailPairRow::startTime},
                                                  {"duration", &DetailPairRow::duration},
                                                  {"waitTime", &DetailPairRow::waitTime}};
    const auto text = std::find_if(std::begin(TEXT_COLUMNS), std::end(TEXT_COLUMNS),
                                   [&orderBy](const TextColumn& column) { return orderBy == column.key; });
    const auto number = std::find_if(std::begin(NUMBER_COLUMNS), std::end(NUMBER_COLUMNS),
                                     [&orderBy](const NumberColumn& column) { return orderBy == column.key; });
    const bool known = text != std::end(TEXT_COLUMNS) || number != std::end(NUMBER_COLUMNS);
    // Any order other than "ascend" counts as descending, and an unknown column is descending
    // whatever was asked.
    const bool descending = !known || order != "ascend";
    // A first page picks the top K's first pairs at most; the whole order sorts every pair.
    if (wanted != SIZE_MAX && top >= 0) {
        // With `wanted` 50 and `top` 20, only 20 pairs are picked. A negative `top` sets no limit.
        wanted = std::min(wanted, static_cast<size_t>(top));
    }
    std::vector<uint32_t> sorted;
    sorted.reserve(std::min(wanted, pairs.size()));
    if (text != std::end(TEXT_COLUMNS)) {
        struct Key {
            uint32_t rank;
            uint32_t at;
        };
        // Ranking the texts once leaves the sort with integers to compare.
        const std::vector<uint32_t> ranks = TextRanks(pairs, text->field, text->joined);
        std::vector<Key> keys;
        keys.reserve(ranks.size());
        for (uint32_t at = 0; at < ranks.size(); ++at) {
            keys.push_back({ranks[at], at});
        }
        // Equal ranks in walk order: no two keys are equal, so the parts take the unstable sort,
        // which needs no room of its own.
        SortFirstKeys(
            keys,
            [descending](const Key& a, const Key& b) {
                if (a.rank != b.rank) {
                    return descending ? a.rank > b.rank : a.rank < b.rank;
                }
                return a.at < b.at;
            },
            wanted);
        for (const Key& key : keys) {
            sorted.push_back(key.at);
        }
    } else {
        // Without a column of the table, by the duration difference, greater first.
        struct Key {
            double number;
            uint32_t at;
            bool missing;
        };
        const auto field = number != std::end(NUMBER_COLUMNS) ? number->field : &DetailPairRow::duration;
        std::vector<Key> keys;
        keys.reserve(pairs.size());
        bool unordered = false;
        for (uint32_t at = 0; at < pairs.size(); ++at) {
            // Worked out once per pair and not inside the comparison, since a difference may need
            // a subtraction of texts.
            const DiffKey key = NumberKey(pairs[at], field);
            keys.push_back({key.number, at, key.missing});
            unordered = unordered || (!key.missing && std::isnan(key.number));
        }
        // Differences that are no number come after the numbers in both directions; equal ones
        // in walk order, as for the ranks. A NaN is ordered against nothing: only the whole sort
        // places it as before.
        SortFirstKeys(
            keys,
            [descending](const Key& a, const Key& b) {
                // Just one of the two is missing here: if it is `b`, then `a` has a number and
                // goes first, whatever the direction.
                if (a.missing != b.missing) {
                    return b.missing;
                }
                if (!a.missing && a.number != b.number) {
                    return descending ? a.number > b.number : a.number < b.number;
                }
                return a.at < b.at;
            },
            unordered ? SIZE_MAX : wanted);
        // After a whole sort forced by a NaN, the keys are cut to the page here; otherwise
        // SortFirstKeys has already done it.
        if (unordered && keys.size() > wanted) {
            keys.resize(wanted);
        }
        for (const Key& key : keys) {
            sorted.push_back(key.at);
        }
    }
    // Needed for the whole order, where `top` did not limit `wanted`. A `top` of 0 leaves an empty
    // list, and the cast is sound because a negative `top` is ruled out first.
    if (top >= 0 && static_cast<uint64_t>(top) < sorted.size()) {
        sorted.resize(static_cast<size_t>(top));
        sorted.shrink_to_fit();
    }
    return sorted;
}

uint64_t DetailPairing::Bytes() const
{
    const uint64_t ids = (baselineTexts_.capacity() + compareTexts_.capacity()) * sizeof(uint32_t);
    const uint64_t sides = (own_.baseline ? baseline_->Bytes() : 0) + (own_.compare ? compare_->Bytes() : 0);
    return sides + texts_.Bytes() + ids + pairs_.capacity() * sizeof(Pair);
}

}  // namespace Vorn::Module::Summary

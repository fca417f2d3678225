#include "modules/operator/KernelOrders.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "database/PartedRead.h"
#include "database/RowIdBounds.h"
#include "database/SqliteHandle.h"
#include "database/SqliteStatement.h"
#include "database/StoppableReader.h"

namespace Vorn::Module::Summary {

namespace {

// How many task row parts the background read runs side by side.
constexpr uint64_t READ_PARTS = 4;

// The fewest bytes the kept orders take a kernel (DeviceKernelOrders::Bytes: its task row,
// duration, start and block count as plain numbers, string ids of 4 bytes and place in the start
// order). A file with more kernels than the orders may keep at this rate is never kept, so its
// read stops once it has read that many: a file of 10^8 kernels would otherwise build gigabytes
// of orders only to drop them.
constexpr uint64_t LEAST_KEPT_BYTES_PER_KERNEL =
    sizeof(int64_t) + 3 * sizeof(double) + sizeof(std::array<uint32_t, 3>) + sizeof(uint32_t);

// Whether every value is a number, of integers or of reals as `integers` says.
bool AllNumbers(const std::vector<SortValue>& values, bool integers)
{
    return std::all_of(values.begin(), values.end(), [integers](const SortValue& value) {
        return value.kind == SortValue::NUMBER && value.isInteger == integers;
    });
}

// A sort key of 16 bytes: a real or an integer, and its place.
template <typename Number>
struct PlacedKey {
    Number value;
    uint32_t place;
};

std::vector<uint32_t> Places(size_t count)
{
    std::vector<uint32_t> places(count);
    for (size_t place = 0; place < count; ++place) {
        places[place] = static_cast<uint32_t>(place);
    }
    return places;
}

// The places 0 .. count - 1 sorted by the plain numbers `numberAt` gives (`descending` or not),
// equal numbers by place, as compact keys (which order as the values do).
template <typename Number, typename NumberAt>
std::vector<uint32_t> PlacesByNumbers(size_t count, const NumberAt& numberAt, bool descending, size_t minPartRows)
{
    using Key = PlacedKey<Number>;
    std::vector<Key> keys;
    keys.reserve(count);
    for (size_t place = 0; place < count; ++place) {
        keys.push_back({numberAt(place), static_cast<uint32_t>(place)});
    }
    const auto before = [descending](const Key& a, const Key& b) {
        if (a.value != b.value) {
            return descending ? a.value > b.value : a.value < b.value;
        }
        return a.place < b.place;
    };
    SortInParts(keys, before, false, minPartRows, MAX_DETAIL_SORT_PARTS);
    std::vector<uint32_t> places;
    places.reserve(keys.size());
    for (const Key& key : keys) {
        places.push_back(key.place);
    }
    return places;
}

// The same with the values compared as SQLite compares them.
std::vector<uint32_t> PlacesByValues(const std::vector<SortValue>& values, const SortTexts& texts, bool descending,
                                     size_t minPartRows)
{
    std::vector<uint32_t> places = Places(values.size());
    const auto before = [&values, &texts, descending](uint32_t a, uint32_t b) {
        const int compared = CompareSortValues(values[a], values[b], texts);
        if (compared != 0) {
            return descending ? compared > 0 : compared < 0;
        }
        return a < b;
    };
    SortInParts(places, before, false, minPartRows, MAX_DETAIL_SORT_PARTS);
    return places;
}

// The places 0 .. values.size() - 1 sorted by `values` (`descending` or not), equal values by
// place: where every value is a real, or every one an integer, by compact keys of plain numbers,
// else with the values compared.
std::vector<uint32_t> SortedPlaces(const std::vector<SortValue>& values, const SortTexts& texts, bool descending,
                                   size_t minPartRows)
{
    if (AllNumbers(values, false)) {
        return PlacesByNumbers<double>(
            values.size(), [&values](size_t place) { return values[place].real; }, descending, minPartRows);
    }
    if (AllNumbers(values, true)) {
        return PlacesByNumbers<int64_t>(
            values.size(), [&values](size_t place) { return values[place].integer; }, descending, minPartRows);
    }
    return PlacesByValues(values, texts, descending, minPartRows);
}

// column[at] becomes column[order[at]].
template <typename Value>
void Permute(std::vector<Value>& column, const std::vector<uint32_t>& order)
{
    PermuteInPlace(column, [&order](size_t at) { return order[at]; });
}

void Reorder(KernelColumns& kernels, const std::vector<uint32_t>& order)
{
    Permute(kernels.taskRows, order);
    Permute(kernels.kernelRows, order);
    Permute(kernels.durations, order);
    Permute(kernels.starts, order);
    Permute(kernels.blocks, order);
    Permute(kernels.stringIds, order);
}

std::vector<uint32_t> PlacesByTaskRow(const std::vector<int64_t>& taskRows)
{
    std::vector<uint32_t> places = Places(taskRows.size());
    std::stable_sort(places.begin(), places.end(),
                     [&taskRows](uint32_t a, uint32_t b) { return taskRows[a] < taskRows[b]; });
    return places;
}

void SortByTaskRow(KernelColumns& kernels)
{
    if (!std::is_sorted(kernels.taskRows.begin(), kernels.taskRows.end())) {
        Reorder(kernels, PlacesByTaskRow(kernels.taskRows));
    }
}

}  // namespace

KeptSortValues::KeptSortValues(std::vector<SortValue> values)
{
    if (AllNumbers(values, false)) {
        reals_.reserve(values.size());
        for (const SortValue& value : values) {
            reals_.push_back(value.real);
        }
    } else if (AllNumbers(values, true)) {
        integers_.reserve(values.size());
        for (const SortValue& value : values) {
            integers_.push_back(value.integer);
        }
    } else {
        values_ = std::move(values);
    }
}

bool KeptSortValues::Equal(size_t a, size_t b, const SortTexts& texts) const
{
    if (!reals_.empty()) {
        return reals_[a] == reals_[b];
    }
    if (!integers_.empty()) {
        return integers_[a] == integers_[b];
    }
    return CompareSortValues(values_[a], values_[b], texts) == 0;
}

std::vector<uint32_t> KeptSortValues::Ascending(const SortTexts& texts, size_t minPartRows) const
{
    if (!reals_.empty()) {
        return PlacesByNumbers<double>(
            reals_.size(), [this](size_t place) { return reals_[place]; }, false, minPartRows);
    }
    if (!integers_.empty()) {
        return PlacesByNumbers<int64_t>(
            integers_.size(), [this](size_t place) { return integers_[place]; }, false, minPartRows);
    }
    return PlacesByValues(values_, texts, false, minPartRows);
}

uint64_t KeptSortValues::Bytes() const
{
    return reals_.capacity() * sizeof(double) + integers_.capacity() * sizeof(int64_t) +
           values_.capacity() * sizeof(SortValue);
}

KeptStringIds::KeptStringIds(std::vector<std::array<int64_t, 3>> ids)
{
    const bool fit = std::all_of(ids.begin(), ids.end(), [](const std::array<int64_t, 3>& kernel) {
        return std::all_of(kernel.begin(), kernel.end(),
                           [](int64_t id) { return id >= 0 && id <= std::numeric_limits<uint32_t>::max(); });
    });
    if (!fit) {
        wide_ = std::move(ids);
        return;
    }
    narrow_.reserve(ids.size());
    for (const std::array<int64_t, 3>& kernel : ids) {
        narrow_.push_back({static_cast<uint32_t>(kernel[0]), static_cast<uint32_t>(kernel[1]),
                           static_cast<uint32_t>(kernel[2])});
    }
}

uint64_t KeptStringIds::Bytes() const
{
    return narrow_.capacity() * sizeof(narrow_[0]) + wide_.capacity() * sizeof(wide_[0]);
}

void KernelColumns::Reserve(size_t count, bool withKernelRows)
{
    taskRows.reserve(count);
    kernelRows.reserve(withKernelRows ? count : 0);
    durations.reserve(count);
    starts.reserve(count);
    blocks.reserve(count);
    stringIds.reserve(count);
}

void KernelColumns::Add(int64_t taskRow, std::optional<int64_t> kernelRow, const SortValue& duration,
                        const SortValue& start, const SortValue& block, const std::array<int64_t, 3>& ids)
{
    taskRows.push_back(taskRow);
    if (kernelRow) {
        kernelRows.push_back(*kernelRow);
    }
    durations.push_back(duration);
    starts.push_back(start);
    blocks.push_back(block);
    stringIds.push_back(ids);
}

DeviceKernelOrders::DeviceKernelOrders(KernelColumns kernels, const SortTexts& texts, size_t minPartRows)
    : minPartRows_(minPartRows)
{
    // By task row first, so that a kernel's place breaks ties as its task row does. The columns
    // are put in each order in place: the build holds them once, beside 4 to 20 bytes a kernel.
    SortByTaskRow(kernels);
    Reorder(kernels, SortedPlaces(kernels.durations, texts, true, minPartRows));
    // Ranks are places in the longest-first order, so equal starts keep it, as a page's stable
    // sort by start does.
    byStart_ = SortedPlaces(kernels.starts, texts, false, minPartRows);
    taskRows_ = std::move(kernels.taskRows);
    if (kernels.kernelRows.size() == taskRows_.size()) {
        kernelRows_ = std::move(kernels.kernelRows);
    }
    durations_ = KeptSortValues(std::move(kernels.durations));
    starts_ = KeptSortValues(std::move(kernels.starts));
    blocks_ = KeptSortValues(std::move(kernels.blocks));
    stringIds_ = KeptStringIds(std::move(kernels.stringIds));
}

bool DeviceKernelOrders::Kept(size_t rank, size_t cut, const KernelOrderQuery& query) const
{
    if (rank >= cut) {
        return false;
    }
    return std::all_of(query.filters.begin(), query.filters.end(), [this, rank](const auto& filter) {
        return filter.second.count(stringIds_.At(rank, filter.first)) != 0;
    });
}

template <typename Emit>
void DeviceKernelOrders::WalkDescending(const std::vector<uint32_t>& order, const KeptSortValues& keys,
                                        const SortTexts& texts, const Emit& emit)
{
    size_t end = order.size();
    while (end > 0) {
        size_t begin = end - 1;
        while (begin > 0 && keys.Equal(order[begin - 1], order[end - 1], texts)) {
            --begin;
        }
        for (size_t at = begin; at < end; ++at) {
            emit(order[at]);
        }
        end = begin;
    }
}

std::vector<uint32_t> DeviceKernelOrders::Ranks(const KernelOrderQuery& query, const SortTexts& texts) const
{
    const size_t cut = query.topK >= 0 && static_cast<uint64_t>(query.topK) < taskRows_.size()
                           ? static_cast<size_t>(query.topK)
                           : taskRows_.size();
    std::vector<uint32_t> ranks;
    const auto emit = [this, cut, &query, &ranks](size_t rank) {
        if (Kept(rank, cut, query)) {
            ranks.push_back(static_cast<uint32_t>(rank));
        }
    };
    if (query.key == KernelOrderQuery::Key::START) {
        if (query.ascending) {
            std::for_each(byStart_.begin(), byStart_.end(), emit);
        } else {
            WalkDescending(byStart_, starts_, texts, emit);
        }
        return ranks;
    }
    if (query.key == KernelOrderQuery::Key::DURATION && query.ascending) {
        // The longest-first order is a descending one by duration: its runs reversed ascend.
        WalkDescending(Places(cut), durations_, texts, emit);
        return ranks;
    }
    if (query.key == KernelOrderQuery::Key::BLOCK) {
        const std::vector<uint32_t> byBlock = blocks_.Ascending(texts, minPartRows_);
        if (query.ascending) {
            std::for_each(byBlock.begin(), byBlock.end(), emit);
        } else {
            WalkDescending(byBlock, blocks_, texts, emit);
        }
        return ranks;
    }
    for (size_t rank = 0; rank < cut; ++rank) {
        emit(rank);
    }
    return ranks;
}

std::vector<int64_t> DeviceKernelOrders::Ids(const KernelOrderQuery& query, const SortTexts& texts) const
{
    std::vector<int64_t> ids;
    for (const uint32_t rank : Ranks(query, texts)) {
        ids.push_back(taskRows_[rank]);
    }
    return ids;
}

std::optional<std::vector<TaskKernelRow>> DeviceKernelOrders::Pairs(const KernelOrderQuery& query,
                                                                   const SortTexts& texts) const
{
    if (kernelRows_.size() != taskRows_.size()) {
        return std::nullopt;
    }
    std::vector<TaskKernelRow> pairs;
    for (const uint32_t rank : Ranks(query, texts)) {
        pairs.push_back({taskRows_[rank], kernelRows_[rank]});
    }
    return pairs;
}

uint64_t DeviceKernelOrders::Bytes() const
{
    return (taskRows_.capacity() + kernelRows_.capacity()) * sizeof(int64_t) + durations_.Bytes() + starts_.Bytes() +
           blocks_.Bytes() + stringIds_.Bytes() + byStart_.capacity() * sizeof(uint32_t);
}

KernelOrders::KernelOrders(int64_t timeBase, SortTexts texts, std::map<int64_t, DeviceKernelOrders> devices,
                           bool withKernelRows)
    : timeBase_(timeBase), withKernelRows_(withKernelRows), texts_(std::move(texts)), devices_(std::move(devices))
{
    for (const auto& [id, device] : devices_) {
        kernels_ += device.KernelCount();
    }
}

std::vector<int64_t> KernelOrders::Ids(int64_t deviceId, const KernelOrderQuery& query) const
{
    const auto device = devices_.find(deviceId);
    return device == devices_.end() ? std::vector<int64_t>() : device->second.Ids(query, texts_);
}

std::optional<std::vector<TaskKernelRow>> KernelOrders::Pairs(int64_t deviceId, const KernelOrderQuery& query) const
{
    if (!withKernelRows_) {
        return std::nullopt;
    }
    const auto device = devices_.find(deviceId);
    return device == devices_.end() ? std::vector<TaskKernelRow>() : device->second.Pairs(query, texts_);
}

uint64_t KernelOrders::Bytes() const
{
    uint64_t bytes = 0;
    for (const auto& [id, device] : devices_) {
        bytes += device.Bytes();
    }
    for (const std::string& text : texts_) {
        bytes += text.capacity();
    }
    return bytes;
}

namespace {

struct ReadPart {
    std::vector<int64_t> devices;  // a kernel's device, beside its columns
    KernelColumns kernels;
    SortTexts texts;
    bool failed = false;
};

// One statement's single integer, or nothing when it fails; NULL reads as 0.
std::optional<int64_t> ReadInteger(sqlite3* db, const std::string& sql)
{
    const SqliteStatementHandle statement = PrepareStatement(db, sql);
    if (!statement) {
        return std::nullopt;
    }
    sqlite3_stmt* raw = statement.get();
    const int stepped = sqlite3_step(raw);
    if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) {
        return std::nullopt;
    }
    return stepped == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
}

// TASK's first and last row id; an empty table reads as the one row id 0, so its orders are
// read as one empty part (known empty, not unknown).
std::optional<RowIdRange> ReadTaskRowIds(sqlite3* db)
{
    const SqliteStatementHandle statement = PrepareStatement(db, RowIdBoundsSelect("TASK"));
    if (!statement) {
        return std::nullopt;
    }
    sqlite3_stmt* raw = statement.get();
    if (sqlite3_step(raw) != SQLITE_ROW) {
        return std::nullopt;
    }
    return RowIdRange{sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1)};
}

std::optional<std::unordered_set<int64_t>> ReadStringIds(sqlite3* db, const std::string& sql)
{
    const SqliteStatementHandle statement = PrepareStatement(db, sql);
    if (!statement) {
        return std::nullopt;
    }
    sqlite3_stmt* raw = statement.get();
    std::unordered_set<int64_t> ids;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(raw)) == SQLITE_ROW) {
        ids.insert(sqlite3_column_int64(raw, 0));
    }
    if (stepped != SQLITE_DONE) {
        return std::nullopt;
    }
    return ids;
}

// The kernels of task rows [from, to]; a kernel whose name, type or core id is not among the
// file's string ids has no row in the detail statements and is left out, one whose id (or
// device) is neither an integer nor NULL fails the read: only the statements match it exactly.
// The kernels the parts of one read have read together, and the most that can still be kept.
struct KernelTally {
    std::atomic<uint64_t> read{0};
    uint64_t most = 0;
    // Set where a part met a task row twice: nothing is kept, so the other parts end too.
    std::atomic<bool> unkept{false};
};

void ReadKernelPart(const std::string& path, const std::atomic<bool>& stopped, const KernelOrdersStatement& statement,
                    int64_t timeBase, const std::unordered_set<int64_t>& stringIds, int64_t from, int64_t to,
                    KernelTally& tally, ReadPart& part)
{
    part.failed = true;
    const SqliteConnectionHandle connection = OpenStoppableReader(path, stopped);
    const SqliteStatementHandle read = PrepareStatement(connection.get(), statement.sql);
    if (!read) {
        return;
    }
    sqlite3_stmt* raw = read.get();
    sqlite3_bind_int64(raw, 1, timeBase);
    sqlite3_bind_int64(raw, 2, from);
    sqlite3_bind_int64(raw, 3, to);
    // Room for every task of the range at once: grown by doubling, the rows would be copied
    // with both blocks held; pages the kernels never fill are never touched.
    const auto tasks = static_cast<uint64_t>(std::max<int64_t>(to - from + 1, 0));
    const auto room = static_cast<size_t>(std::min(tasks, tally.most));
    part.devices.reserve(room);
    part.kernels.Reserve(room, statement.withKernelRows);
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(raw)) == SQLITE_ROW) {
        const int deviceType = sqlite3_column_type(raw, 0);
        if (deviceType == SQLITE_NULL) {
            continue;  // equal to no device
        }
        bool named = true;
        std::array<int64_t, 3> ids{};
        for (int column = 4; column < 7; ++column) {
            const int type = sqlite3_column_type(raw, column);
            if (type != SQLITE_INTEGER && type != SQLITE_NULL) {
                return;
            }
            ids[static_cast<size_t>(column - 4)] = sqlite3_column_int64(raw, column);
            named = named && type == SQLITE_INTEGER && stringIds.count(sqlite3_column_int64(raw, column)) != 0;
        }
        if (deviceType != SQLITE_INTEGER || sqlite3_column_type(raw, 1) != SQLITE_INTEGER) {
            return;
        }
        if (!named) {
            continue;
        }
        const int64_t taskRow = sqlite3_column_int64(raw, 1);
        const std::optional<int64_t> kernelRow =
            statement.withKernelRows ? std::optional<int64_t>(sqlite3_column_int64(raw, 8)) : std::nullopt;
        const SortValue duration = ReadSortValue(raw, 2, part.texts);
        const SortValue start = ReadSortValue(raw, 3, part.texts);
        const SortValue block = ReadSortValue(raw, 7, part.texts);
        if (tally.read.fetch_add(1) >= tally.most || tally.unkept.load(std::memory_order_relaxed)) {
            return;  // more than can be kept, or nothing will be
        }
        if (!part.kernels.taskRows.empty() && part.kernels.taskRows.back() == taskRow) {
            tally.unkept.store(true, std::memory_order_relaxed);
            return;  // a task row met two kernels: none is kept, so the read ends here
        }
        part.devices.push_back(sqlite3_column_int64(raw, 0));
        part.kernels.Add(taskRow, kernelRow, duration, start, block, ids);
    }
    part.failed = stepped != SQLITE_DONE || stopped.load();
}

// The parts' kernels by device, their text indexes moved past the texts of the parts before.
std::map<int64_t, KernelColumns> ByDevice(std::vector<ReadPart>& parts, SortTexts& texts, bool withKernelRows)
{
    std::map<int64_t, KernelColumns> devices;
    // Each device's columns in one block of their final size: grown by doubling they would hold
    // up to twice the kernels beside the parts not yet taken.
    std::map<int64_t, size_t> counts;
    for (const ReadPart& part : parts) {
        for (const int64_t device : part.devices) {
            ++counts[device];
        }
    }
    for (const auto& [device, count] : counts) {
        devices[device].Reserve(count, withKernelRows);
    }
    for (ReadPart& part : parts) {
        const auto offset = static_cast<uint32_t>(texts.size());
        const auto moved = [offset](SortValue value) {
            if (value.kind == SortValue::TEXT || value.kind == SortValue::BLOB) {
                value.text += offset;
            }
            return value;
        };
        const KernelColumns& kernels = part.kernels;
        for (size_t at = 0; at < part.devices.size(); ++at) {
            devices[part.devices[at]].Add(
                kernels.taskRows[at], withKernelRows ? std::optional<int64_t>(kernels.kernelRows[at]) : std::nullopt,
                moved(kernels.durations[at]), moved(kernels.starts[at]), moved(kernels.blocks[at]),
                kernels.stringIds[at]);
        }
        part.devices = {};
        part.kernels = {};
        texts.insert(texts.end(), std::make_move_iterator(part.texts.begin()),
                     std::make_move_iterator(part.texts.end()));
    }
    return devices;
}

// Sorts `kernels` by task row; false when one comes twice (its task met two kernels).
bool EachTaskRowOnce(KernelColumns& kernels)
{
    SortByTaskRow(kernels);
    return std::adjacent_find(kernels.taskRows.begin(), kernels.taskRows.end()) == kernels.taskRows.end();
}

// What the parts need to know of the file before they read.
struct ReadPlan {
    int64_t timeBase = 0;
    std::unordered_set<int64_t> stringIds;
    RowIdRange rowIds;
};

// On a connection closed before the parts open theirs.
std::optional<ReadPlan> PlanRead(const std::string& path, const std::atomic<bool>& stopped,
                                 const KernelOrdersStatement& statement, std::optional<int64_t> knownTimeBase)
{
    const SqliteConnectionHandle connection = OpenStoppableReader(path, stopped);
    if (!connection) {
        return std::nullopt;
    }
    const std::optional<int64_t> timeBase =
        knownTimeBase ? knownTimeBase : ReadInteger(connection.get(), statement.timeBaseSql);
    std::optional<std::unordered_set<int64_t>> stringIds = ReadStringIds(connection.get(), statement.stringIdsSql);
    const std::optional<RowIdRange> rowIds = ReadTaskRowIds(connection.get());
    if (!timeBase || !stringIds || !rowIds) {
        return std::nullopt;
    }
    return ReadPlan{*timeBase, std::move(*stringIds), *rowIds};
}

KernelOrdersScan::Orders ReadOrders(const std::string& path, const std::atomic<bool>& stopped,
                                    const KernelOrdersStatement& statement, std::optional<int64_t> knownTimeBase,
                                    ReadAhead::Scheduler& reads, uint64_t mostBytes)
{
    const std::optional<ReadPlan> plan = PlanRead(path, stopped, statement, knownTimeBase);
    if (!plan) {
        return nullptr;
    }
    const RowIdPartBudget budget{READ_PARTS, static_cast<uint64_t>(std::max<int64_t>(statement.minPartRows, 1))};
    const std::vector<RowIdRange> ranges = SplitRowIds(plan->rowIds, budget);
    std::vector<ReadPart> parts(ranges.size());
    KernelTally tally;
    tally.most = mostBytes / (LEAST_KEPT_BYTES_PER_KERNEL + (statement.withKernelRows ? sizeof(int64_t) : 0));
    reads.RunParts(ranges.size(), [&](size_t part) {
        ReadKernelPart(path, stopped, statement, plan->timeBase, plan->stringIds, ranges[part].first,
                       ranges[part].last, tally, parts[part]);
    });
    if (std::any_of(parts.begin(), parts.end(), [](const ReadPart& part) { return part.failed; })) {
        return nullptr;
    }
    SortTexts texts;
    std::map<int64_t, DeviceKernelOrders> devices;
    for (auto& [device, kernels] : ByDevice(parts, texts, statement.withKernelRows)) {
        if (!EachTaskRowOnce(kernels)) {
            return nullptr;  // a task row with two kernels: only the statement places its rows
        }
        devices.emplace(device, DeviceKernelOrders(std::move(kernels), texts));
    }
    if (stopped.load()) {
        return nullptr;
    }
    return std::make_shared<const KernelOrders>(plan->timeBase, std::move(texts), std::move(devices),
                                                statement.withKernelRows);
}

}  // namespace

std::shared_ptr<ReadAhead::Scheduler> OpeningScheduler()
{
    // Two openings at a time (a file's counter map beside its orders); the read's own thread
    // takes a part, so READ_PARTS - 1 part threads keep one file's parts side by side.
    static const std::shared_ptr<ReadAhead::Scheduler> scheduler =
        std::make_shared<ReadAhead::Scheduler>(ReadAhead::Scheduler::READS_AT_ONCE, READ_PARTS - 1);
    return scheduler;
}

std::shared_ptr<KernelOrdersScan> KernelOrdersScan::Start(const std::string& path, KernelOrdersStatement statement,
                                                          std::optional<int64_t> timeBase, OpeningReads reads)
{
    auto scan = std::make_shared<KernelOrdersScan>(StartToken{});
    scan->reads_ = std::move(reads);
    // The read holds the scheduler only weakly: the scheduler holds its queued reads.
    auto body = [path, statement = std::move(statement), timeBase, kept = scan->kept_, budget = scan->reads_.kept,
                 scheduler = std::weak_ptr<ReadAhead::Scheduler>(scan->reads_.scheduler)](
                    const std::atomic<bool>& stopped) {
        const std::shared_ptr<ReadAhead::Scheduler> reads = scheduler.lock();
        if (!reads) {
            return;
        }
        ReadAhead::ReadsFrom(path);
        // No more than the budget holds, nor than a read ahead may keep of its file.
        const uint64_t most =
            std::min({MOST_KEPT_BYTES, budget->Limit(), ReadAhead::RoomAhead(*budget).value_or(MOST_KEPT_BYTES)});
        Orders orders = ReadOrders(path, stopped, statement, timeBase, *reads, most);
        if (!orders || stopped.load()) {
            return;  // as kernels that cannot be kept: the pages scan
        }
        const uint64_t bytes = orders->Bytes();
        kept->Set(std::move(orders));
        const auto drop = [dropped = std::weak_ptr<Kept>(kept)] {
            if (const std::shared_ptr<Kept> owner = dropped.lock()) {
                owner->Set(nullptr);
            }
        };
        if (!ReadAhead::Keep(*budget, kept.get(), bytes, drop)) {
            drop();
        }
    };
    scan->read_ = std::make_shared<ReadAhead::Read>(std::move(body));
    scan->reads_.scheduler->Queue(scan->read_);
    return scan;
}

KernelOrdersScan::~KernelOrdersScan()
{
    read_->StopAndWait();
    reads_.kept->Forget(kept_.get());
}

KernelOrdersScan::Orders KernelOrdersScan::Wait() const
{
    read_->RunOrWait();
    const Orders orders = kept_->Get();
    if (orders) {
        reads_.kept->Touch(kept_.get());
    }
    return orders;
}

bool KernelOrdersScan::Ready() const
{
    return read_->Done();
}

void KernelOrdersScan::Stop()
{
    read_->Stop();
}

}  // namespace Vorn::Module::Summary

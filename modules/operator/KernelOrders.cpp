#include "modules/operator/KernelOrders.h"

#include <algorithm>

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
// duration, start, string ids and place in the start order). A file with more kernels than the
// orders may keep at this rate is never kept, so its read stops once it has read that many: a
// file of 10^7 kernels would otherwise build gigabytes of orders only to drop them.
constexpr uint64_t LEAST_KEPT_BYTES_PER_KERNEL =
    sizeof(int64_t) + 2 * sizeof(SortValue) + sizeof(std::array<int64_t, 3>) + sizeof(uint32_t);

}  // namespace

DeviceKernelOrders::DeviceKernelOrders(std::vector<KernelOrderRow> rows, const SortTexts& texts)
{
    // By task row first, so that a row's place breaks ties as its task row does.
    std::sort(rows.begin(), rows.end(),
              [](const KernelOrderRow& a, const KernelOrderRow& b) { return a.taskRow < b.taskRow; });
    const std::vector<int64_t> longest = LongestFirstPlaces(
        rows.size(), [&rows](size_t place) -> const SortValue& { return rows[place].duration; }, texts);
    taskRows_.reserve(rows.size());
    durations_.reserve(rows.size());
    starts_.reserve(rows.size());
    stringIds_.reserve(rows.size());
    for (const int64_t place : longest) {
        const KernelOrderRow& row = rows[static_cast<size_t>(place)];
        taskRows_.push_back(row.taskRow);
        durations_.push_back(row.duration);
        starts_.push_back(row.start);
        stringIds_.push_back(row.stringIds);
    }
    // The kept columns hold every row now: the read's rows go before the second sort, which
    // would otherwise hold both beside its own rows.
    std::vector<KernelOrderRow>().swap(rows);
    // Ranks are places in the longest-first order, so its sort leaves them as they are and the
    // stable sort by start keeps equal starts longest first, as a page's sort does.
    DetailOrder byStartOrder;
    byStartOrder.byKey = true;
    const std::vector<int64_t> byStart = OrderOfPlaces(
        durations_.size(), [this](size_t place) -> const SortValue& { return durations_[place]; }, &starts_, texts,
        byStartOrder);
    byStart_.reserve(byStart.size());
    for (const int64_t rank : byStart) {
        byStart_.push_back(static_cast<uint32_t>(rank));
    }
}

bool DeviceKernelOrders::Kept(size_t rank, size_t cut, const KernelOrderQuery& query) const
{
    if (rank >= cut) {
        return false;
    }
    return std::all_of(query.filters.begin(), query.filters.end(), [this, rank](const auto& filter) {
        return filter.second.count(stringIds_[rank][filter.first]) != 0;
    });
}

template <typename Emit>
void DeviceKernelOrders::WalkDescending(const std::vector<uint32_t>& order, const std::vector<SortValue>& keys,
                                        const SortTexts& texts, const Emit& emit)
{
    size_t end = order.size();
    while (end > 0) {
        size_t begin = end - 1;
        while (begin > 0 && CompareSortValues(keys[order[begin - 1]], keys[order[end - 1]], texts) == 0) {
            --begin;
        }
        for (size_t at = begin; at < end; ++at) {
            emit(order[at]);
        }
        end = begin;
    }
}

std::vector<int64_t> DeviceKernelOrders::Ids(const KernelOrderQuery& query, const SortTexts& texts) const
{
    const size_t cut = query.topK >= 0 && static_cast<uint64_t>(query.topK) < taskRows_.size()
                           ? static_cast<size_t>(query.topK)
                           : taskRows_.size();
    std::vector<int64_t> ids;
    const auto emit = [this, cut, &query, &ids](size_t rank) {
        if (Kept(rank, cut, query)) {
            ids.push_back(taskRows_[rank]);
        }
    };
    if (query.key == KernelOrderQuery::Key::START) {
        if (query.ascending) {
            std::for_each(byStart_.begin(), byStart_.end(), emit);
        } else {
            WalkDescending(byStart_, starts_, texts, emit);
        }
        return ids;
    }
    if (query.key == KernelOrderQuery::Key::DURATION && query.ascending) {
        // The longest-first order is a descending one by duration: its runs reversed ascend.
        std::vector<uint32_t> ranks(cut);
        for (size_t rank = 0; rank < cut; ++rank) {
            ranks[rank] = static_cast<uint32_t>(rank);
        }
        WalkDescending(ranks, durations_, texts, emit);
        return ids;
    }
    for (size_t rank = 0; rank < cut; ++rank) {
        emit(rank);
    }
    return ids;
}

uint64_t DeviceKernelOrders::Bytes() const
{
    return taskRows_.capacity() * sizeof(int64_t) + (durations_.capacity() + starts_.capacity()) * sizeof(SortValue) +
           stringIds_.capacity() * sizeof(stringIds_[0]) + byStart_.capacity() * sizeof(uint32_t);
}

KernelOrders::KernelOrders(int64_t timeBase, SortTexts texts, std::map<int64_t, DeviceKernelOrders> devices)
    : timeBase_(timeBase), texts_(std::move(texts)), devices_(std::move(devices))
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
    std::vector<std::pair<int64_t, KernelOrderRow>> rows;  // by device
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
    part.rows.reserve(static_cast<size_t>(std::min(tasks, tally.most)));
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(raw)) == SQLITE_ROW) {
        const int deviceType = sqlite3_column_type(raw, 0);
        if (deviceType == SQLITE_NULL) {
            continue;  // equal to no device
        }
        bool named = true;
        KernelOrderRow row;
        for (int column = 4; column < 7; ++column) {
            const int type = sqlite3_column_type(raw, column);
            if (type != SQLITE_INTEGER && type != SQLITE_NULL) {
                return;
            }
            row.stringIds[static_cast<size_t>(column - 4)] = sqlite3_column_int64(raw, column);
            named = named && type == SQLITE_INTEGER && stringIds.count(sqlite3_column_int64(raw, column)) != 0;
        }
        if (deviceType != SQLITE_INTEGER || sqlite3_column_type(raw, 1) != SQLITE_INTEGER) {
            return;
        }
        if (!named) {
            continue;
        }
        row.taskRow = sqlite3_column_int64(raw, 1);
        row.duration = ReadSortValue(raw, 2, part.texts);
        row.start = ReadSortValue(raw, 3, part.texts);
        if (tally.read.fetch_add(1) >= tally.most) {
            return;  // more than can be kept
        }
        part.rows.emplace_back(sqlite3_column_int64(raw, 0), row);
    }
    part.failed = stepped != SQLITE_DONE || stopped.load();
}

// The parts' rows by device, their text indexes moved past the texts of the parts before.
std::map<int64_t, std::vector<KernelOrderRow>> ByDevice(std::vector<ReadPart>& parts, SortTexts& texts)
{
    std::map<int64_t, std::vector<KernelOrderRow>> devices;
    // Each device's rows in one block of their final size: grown by doubling they would hold
    // up to twice the rows beside the parts not yet taken.
    std::map<int64_t, size_t> counts;
    for (const ReadPart& part : parts) {
        for (const auto& [device, row] : part.rows) {
            ++counts[device];
        }
    }
    for (const auto& [device, count] : counts) {
        devices[device].reserve(count);
    }
    for (ReadPart& part : parts) {
        const auto offset = static_cast<uint32_t>(texts.size());
        for (auto& [device, row] : part.rows) {
            for (SortValue* value : {&row.duration, &row.start}) {
                if (value->kind == SortValue::TEXT || value->kind == SortValue::BLOB) {
                    value->text += offset;
                }
            }
            devices[device].push_back(row);
        }
        part.rows = {};
        texts.insert(texts.end(), std::make_move_iterator(part.texts.begin()),
                     std::make_move_iterator(part.texts.end()));
    }
    return devices;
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
    tally.most = mostBytes / LEAST_KEPT_BYTES_PER_KERNEL;
    reads.RunParts(ranges.size(), [&](size_t part) {
        ReadKernelPart(path, stopped, statement, plan->timeBase, plan->stringIds, ranges[part].first,
                       ranges[part].last, tally, parts[part]);
    });
    if (std::any_of(parts.begin(), parts.end(), [](const ReadPart& part) { return part.failed; })) {
        return nullptr;
    }
    SortTexts texts;
    std::map<int64_t, DeviceKernelOrders> devices;
    for (auto& [device, rows] : ByDevice(parts, texts)) {
        devices.emplace(device, DeviceKernelOrders(std::move(rows), texts));
    }
    if (stopped.load()) {
        return nullptr;
    }
    return std::make_shared<const KernelOrders>(plan->timeBase, std::move(texts), std::move(devices));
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

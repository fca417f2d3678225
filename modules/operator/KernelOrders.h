#pragma once
// The compute kernels of a profiler database read once per opening, in the background, and kept
// in the orders the detail view opens with: longest first (equal durations by task row) and by
// start time, with the string ids of the name, type and core that its text filters test. The
// first page of such a query is then a walk over kept arrays, not a scan and sort of every
// kernel of the device: at 10^6 kernels the scan alone is most of a second.
//
//   auto scan = KernelOrdersScan::Start(path, statement);   // at the opening
//   auto orders = scan->Wait();                               // a page: null when not kept
//   orders->Ids(deviceId, query)                              // task rows in page order
//
// By block count the order is sorted when asked (it is asked seldom; its place would take the
// budget for every file): the kept pages then keep it.
//
// The orders are exactly those of OrderDetailIds over the scan of the detail page: the same
// values (rounded durations, start times off the time base), compared as SQLite compares them.

#include <array>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/KeptMemory.h"
#include "common/ReadAhead.h"
#include "modules/operator/KeptDetailOrder.h"
#include "modules/operator/KeptPages.h"

namespace Vorn::Module::Summary {

// The kernels of one device as the background read gives them, column by column: rows of them
// all would be held beside the kept columns while those are built from them.
struct KernelColumns {
    std::vector<int64_t> taskRows;
    std::vector<int64_t> kernelRows;  // empty unless read for a file whose kernels have no key of their own
    std::vector<SortValue> durations;
    std::vector<SortValue> starts;
    std::vector<SortValue> blocks;
    std::vector<std::array<int64_t, 3>> stringIds;  // name, type, core

    // `withKernelRows` makes room for the kernel rows too.
    void Reserve(size_t count, bool withKernelRows);
    // The kernel row is kept only where `kernelRow` is given.
    void Add(int64_t taskRow, std::optional<int64_t> kernelRow, const SortValue& duration, const SortValue& start,
             const SortValue& block, const std::array<int64_t, 3>& ids);
};

// What a detail query asks of the kept orders: its top-K cut, its order and the string ids each
// of its filters keeps (by the column: 0 name, 1 type, 2 core).
struct KernelOrderQuery {
    enum class Key { NONE, START, DURATION, BLOCK };
    int64_t topK = -1;
    Key key = Key::NONE;
    bool ascending = true;
    std::vector<std::pair<size_t, std::unordered_set<int64_t>>> filters;
};

// Sort values kept as plain numbers where every one is a real, or every one an integer: 8 bytes
// a kernel instead of 24. The walks over the kept orders only tell equal values apart.
class KeptSortValues {
public:
    KeptSortValues() = default;
    explicit KeptSortValues(std::vector<SortValue> values);
    bool Equal(size_t a, size_t b, const SortTexts& texts) const;
    // The places sorted ascending by value, equal values by place.
    std::vector<uint32_t> Ascending(const SortTexts& texts, size_t minPartRows) const;
    uint64_t Bytes() const;

private:
    std::vector<double> reals_;
    std::vector<int64_t> integers_;
    std::vector<SortValue> values_;  // of mixed kinds
};

// Each kernel's name, type and core ids: 4 bytes an id where every id fits in them.
class KeptStringIds {
public:
    KeptStringIds() = default;
    explicit KeptStringIds(std::vector<std::array<int64_t, 3>> ids);
    int64_t At(size_t rank, size_t column) const
    {
        return narrow_.empty() ? wide_[rank][column] : narrow_[rank][column];
    }
    uint64_t Bytes() const;

private:
    std::vector<std::array<uint32_t, 3>> narrow_;
    std::vector<std::array<int64_t, 3>> wide_;
};

// The kept orders of one device.
class DeviceKernelOrders {
public:
    // `kernels` in any order, each task row once; their texts are in `texts`. Their kernel rows
    // are kept where they hold one for each kernel. The sorts run in parts of at least
    // `minPartRows` kernels side by side.
    DeviceKernelOrders(KernelColumns kernels, const SortTexts& texts, size_t minPartRows = DetailOrder().minPartRows);

    // The task rows of the query in page order.
    std::vector<int64_t> Ids(const KernelOrderQuery& query, const SortTexts& texts) const;
    // The same with their kernel rows; nothing unless those are kept.
    std::optional<std::vector<TaskKernelRow>> Pairs(const KernelOrderQuery& query, const SortTexts& texts) const;
    uint64_t Bytes() const;
    size_t KernelCount() const { return taskRows_.size(); }

private:
    // The ranks of the query's rows in page order.
    std::vector<uint32_t> Ranks(const KernelOrderQuery& query, const SortTexts& texts) const;
    bool Kept(size_t rank, size_t cut, const KernelOrderQuery& query) const;
    // `order` (ranks ascending by `keys`) walked as a stable descending sort would leave it: runs
    // of equal keys from the last to the first, each in its own order.
    template <typename Emit>
    static void WalkDescending(const std::vector<uint32_t>& order, const KeptSortValues& keys, const SortTexts& texts,
                               const Emit& emit);

    // By rank: the place in the longest-first order.
    std::vector<int64_t> taskRows_;
    std::vector<int64_t> kernelRows_;  // empty unless kept
    KeptSortValues durations_;
    KeptSortValues starts_;
    KeptSortValues blocks_;
    KeptStringIds stringIds_;
    std::vector<uint32_t> byStart_;  // ranks ascending by start, equal starts by rank
    size_t minPartRows_ = 0;         // for the sort by block count
};

// The kept orders of every device of one opening of a file.
class KernelOrders {
public:
    KernelOrders(int64_t timeBase, SortTexts texts, std::map<int64_t, DeviceKernelOrders> devices,
                 bool withKernelRows = false);

    // The time base the start times were taken off: a query under another one cannot use them.
    int64_t TimeBase() const { return timeBase_; }
    // Nothing for a device the file holds no kernel of with an integer id.
    std::vector<int64_t> Ids(int64_t deviceId, const KernelOrderQuery& query) const;
    // With their kernel rows; nothing unless read `withKernelRows`.
    std::optional<std::vector<TaskKernelRow>> Pairs(int64_t deviceId, const KernelOrderQuery& query) const;
    uint64_t Bytes() const;
    size_t KernelCount() const { return kernels_; }

private:
    int64_t timeBase_ = 0;
    bool withKernelRows_ = false;
    SortTexts texts_;
    std::map<int64_t, DeviceKernelOrders> devices_;
    size_t kernels_ = 0;
};

// The statement the background read runs, in task row parts: its columns are the device, the
// task row, the duration, the start time, the name, type and core ids, the block count (then,
// with `withKernelRows`, the kernel row); the time base is bound first, then the first and last
// task row of the part.
struct KernelOrdersStatement {
    std::string sql;
    // For a file whose kernels have no key of their own: a task row can then meet two kernels,
    // and a file where one does is not kept (its pages then read the statement's own rows).
    bool withKernelRows = false;
    // Ids of the name, type and core a kernel must find among the file's string ids, as the
    // detail statements' inner joins do.
    std::string stringIdsSql = "SELECT id FROM STRING_IDS";
    std::string timeBaseSql = "SELECT MIN(startNs) FROM TASK WHERE startNs > 0";
    // Task rows a part spans at least: each part opens a connection of its own, and a cluster
    // of small files would otherwise keep four descriptors a file for reads of a few rows.
    int64_t minPartRows = 1 << 16;
};

// The scheduler of the profiler databases' openings (their counter maps and kernel orders), the
// process's, apart from the shared one: the first operator page after "parse/success" answers
// from what the opening read, and on the shared scheduler the opening queued behind the import's
// own reads ahead (queued first, seconds of them at 10^6 kernels) and was still read when the
// page came, which then waited for it. A fixed size, whatever the number of files opened.
std::shared_ptr<ReadAhead::Scheduler> OpeningScheduler();

// What a profiler database's opening reads ahead with (its counter map, its kernel orders):
// the openings' scheduler and the process's budget of kept memory, unless a test gives its own.
struct OpeningReads {
    std::shared_ptr<ReadAhead::Scheduler> scheduler = OpeningScheduler();
    std::shared_ptr<KeptMemory> kept = KeptMemory::Shared();
};

// The orders of one file read on connections of their own, queued when the file is opened on
// the shared scheduler of reads ahead, their parts on its part threads, the orders kept in the
// budget of kept memory with everything else kept (least recently used dropped first). Null
// from Wait when the file's kernels cannot be kept exactly (a device, task row or string id
// that is not an integer, a failed read) or were dropped for what was used more recently; the
// pages then scan.
class KernelOrdersScan {
public:
    using Orders = std::shared_ptr<const KernelOrders>;

    // The most one file's orders may take (about 5 * 10^6 kernels at 108 bytes a kernel, 11 * 10^6
    // at 48 where their durations, starts and block counts are numbers of one kind and their ids
    // fit 4 bytes; 8 bytes more with their kernel rows): a file with more kernels than this, or
    // than the budget holds, stops its read early.
    static constexpr uint64_t MOST_KEPT_BYTES = 512ULL << 20U;

    // `timeBase` is the time base of the imported data, if one is known yet; without it the
    // file's first task start is the base, as the pages take it.
    static std::shared_ptr<KernelOrdersScan> Start(const std::string& path, KernelOrdersStatement statement,
                                                   std::optional<int64_t> timeBase, OpeningReads reads = {});
    struct StartToken {};
    explicit KernelOrdersScan(StartToken /*only Start makes one*/) {}
    ~KernelOrdersScan();
    KernelOrdersScan(const KernelOrdersScan&) = delete;
    KernelOrdersScan& operator=(const KernelOrdersScan&) = delete;

    // Still queued, the read runs here at once: the page of the file the user opens does not
    // wait for the files opened before it.
    Orders Wait() const;
    bool Ready() const;
    void Stop();

private:
    OpeningReads reads_;
    // Where the read leaves the orders; the budget drops them from here.
    using Kept = ReadAhead::Result<KernelOrders>;
    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
    std::shared_ptr<ReadAhead::Read> read_;
};

}  // namespace Vorn::Module::Summary

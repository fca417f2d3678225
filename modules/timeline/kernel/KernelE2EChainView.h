#pragma once
// The chains of one kernel end-to-end window, evaluated once, and their grouped rows for each
// path type and order asked so far, kept by chain position. A page, another order or a name
// filter of the same window then copies only the rows it sends.
//
//   KernelE2EWindowViews views(chains);
//   const auto view = views.ViewFor("all", "queueTime", "asc");
//   KernelE2EChain row = KernelE2EChainBuilder::MakeRow(view->rows[0], views.Chains(), &view->groupMetrics);

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/timeline/kernel/KernelE2EChainBuilder.h"
#include "modules/timeline/kernel/KernelE2ERecords.h"

namespace Vorn::Module::Timeline {

using SharedKernelE2EChains = std::shared_ptr<const std::vector<KernelE2EChain>>;

// Rows counted by their status text.
struct KernelE2EStatusCounts {
    uint64_t normal = 0;
    uint64_t fallback = 0;
    uint64_t incomplete = 0;

    void Add(const std::string& status);
};

// The grouped rows of one path type and order. Never changed once made.
struct KernelE2EView {
    std::vector<KernelE2ERowPlan> rows;               // top-level rows, in their order
    std::vector<KernelE2EChainMetrics> groupMetrics;  // every group row's, nested ones included
    KernelE2EStatusCounts counts;  // of the top-level rows

    // What the row answers with: a chain's stored metrics, or its group's evaluation.
    const KernelE2EChainMetrics& MetricsOf(const KernelE2ERowPlan& row, const std::vector<KernelE2EChain>& chains) const;
};

class KernelE2EWindowViews {
public:
    // Views kept per window; the oldest is dropped beyond.
    static constexpr size_t MAX_VIEWS = 16;

    // Chains without stored metrics are copied once and evaluated.
    explicit KernelE2EWindowViews(SharedKernelE2EChains chains);

    const std::vector<KernelE2EChain>& Chains() const { return *chains; }
    const SharedKernelE2EChains& SharedChains() const { return chains; }

    // The view of a path type ("all" or empty for every chain), sort field and sort order,
    // made on first use.
    std::shared_ptr<const KernelE2EView> ViewFor(const std::string& pathType, const std::string& sortField,
                                                 const std::string& sortOrder);

    // Positions of the chains of `pathType`, in the stable order of the sort. Every chain
    // must carry its metrics.
    static std::vector<uint32_t> SortedPositions(const std::vector<KernelE2EChain>& chains, const std::string& pathType,
                                                 const std::string& sortField, const std::string& sortOrder);
    static KernelE2EView MakeView(const std::vector<KernelE2EChain>& chains,
                                  const std::vector<KernelE2EGroupKeys>& groupKeys, const std::string& pathType,
                                  const std::string& sortField, const std::string& sortOrder);

private:
    struct ViewKey {
        std::string pathType;
        std::string sortField;
        bool ascending = false;

        bool operator==(const ViewKey&) const = default;
    };

    // The kept view of `key`, or null; the caller holds `lock`.
    std::shared_ptr<const KernelE2EView> FindLocked(const ViewKey& key) const;

    SharedKernelE2EChains chains;
    std::vector<KernelE2EGroupKeys> groupKeys;  // of every chain, read by each view's grouping
    std::mutex lock;
    std::deque<std::pair<ViewKey, std::shared_ptr<const KernelE2EView>>> views;
};

}  // namespace Vorn::Module::Timeline

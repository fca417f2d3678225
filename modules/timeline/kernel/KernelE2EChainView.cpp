/*
 * Turns one window's chains into sorted, grouped views and keeps those views for later requests.
 * The constructor makes sure the chains carry metrics and derives the grouping keys once; ViewFor
 * then answers from a kept view or runs MakeView, which sorts positions, plans the groups and
 * evaluates the group rows. Chains and keys do not change after construction, so MakeView reads
 * them without the lock, which guards only the list of views. Sorting and status counts read
 * stored metrics, so evaluation has to come first.
 */
#include "modules/timeline/kernel/KernelE2EChainView.h"

#include <algorithm>
#include <optional>

#include "modules/timeline/kernel/KernelE2EChainClassifier.h"
#include "modules/timeline/kernel/KernelE2EService.h"

namespace Vorn::Module::Timeline {

namespace {

bool AllEvaluated(const std::vector<KernelE2EChain>& chains)
{
    // Asks has_value: returning the optional would copy every chain's metrics.
    return std::all_of(chains.begin(), chains.end(),
                       [](const KernelE2EChain& chain) { return chain.metrics.has_value(); });
}

SharedKernelE2EChains Evaluated(SharedKernelE2EChains chains)
{
    // A null list becomes an empty one, so the constructor and Chains() can dereference the result
    // unchecked.
    if (!chains) {
        return std::make_shared<const std::vector<KernelE2EChain>>();
    }
    if (AllEvaluated(*chains)) {
        return chains;
    }
    // The given list is const and may have other holders, so the metrics are stored in a copy.
    auto copy = std::make_shared<std::vector<KernelE2EChain>>(*chains);
    const KernelE2EChainClassifier classifier;
    for (auto& chain : *copy) {
        // Called for its side effect: it stores the metrics in the chain.
        classifier.GetChainMetrics(chain);
    }
    return copy;
}

bool SelectsEveryPathType(const std::string& pathType)
{
    return pathType.empty() || pathType == KernelE2EPathType::ALL;
}

// Evaluates a group row and its nested group rows as the query would meet them, and notes
// where each evaluation is kept.
void EvaluateGroup(KernelE2ERowPlan& plan, const KernelE2EChain& row, const KernelE2EChainClassifier& classifier,
                   std::vector<KernelE2EChainMetrics>& groupMetrics)
{
    // The slot is taken before the push, so a group precedes its nested groups: a Python-call
    // group with two API-call groups gets 0, 1 and 2. An index stays valid when the list
    // reallocates, a reference would not.
    plan.metrics = static_cast<uint32_t>(groupMetrics.size());
    groupMetrics.push_back(classifier.EvaluateChain(row));
    for (size_t i = 0; i < plan.members.size(); ++i) {
        if (plan.members[i].kind != KernelE2ERowPlan::Kind::CHAIN) {
            // Plan members and row children must run in parallel, index for index.
            EvaluateGroup(plan.members[i], row.children[i], classifier, groupMetrics);
        }
    }
}

}  // namespace

void KernelE2EStatusCounts::Add(const std::string& status)
{
    // A status equal to none of the three texts is counted nowhere.
    normal += status == KernelE2EStatus::NORMAL ? 1 : 0;
    fallback += status == KernelE2EStatus::FALLBACK ? 1 : 0;
    incomplete += status == KernelE2EStatus::INCOMPLETE ? 1 : 0;
}

const KernelE2EChainMetrics& KernelE2EView::MetricsOf(const KernelE2ERowPlan& row,
                                                      const std::vector<KernelE2EChain>& chains) const
{
    if (row.kind == KernelE2ERowPlan::Kind::CHAIN) {
        // The chain must already be evaluated; the optional is not checked here.
        return *chains[row.chain].metrics;
    }
    return groupMetrics[row.metrics];
}

// `chains` must stay declared before `groupKeys`, which is made from it; `this->` picks the
// member, as the parameter has been moved from.
KernelE2EWindowViews::KernelE2EWindowViews(SharedKernelE2EChains chains)
    : chains(Evaluated(std::move(chains))), groupKeys(KernelE2EChainBuilder::GroupKeysOf(*this->chains))
{
}

std::shared_ptr<const KernelE2EView> KernelE2EWindowViews::FindLocked(const ViewKey& key) const
{
    for (const auto& [storedKey, view] : views) {
        if (storedKey == key) {
            return view;
        }
    }
    return nullptr;
}

std::shared_ptr<const KernelE2EView> KernelE2EWindowViews::ViewFor(const std::string& pathType,
                                                                   const std::string& sortField,
                                                                   const std::string& sortOrder)
{
    // Empty and "all" share one key, and every order other than "asc" counts as descending.
    const ViewKey key{SelectsEveryPathType(pathType) ? std::string(KernelE2EPathType::ALL) : pathType,
                      KernelE2EService::NormalizeSortField(sortField), sortOrder == "asc"};
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto stored = FindLocked(key)) {
            return stored;
        }
    }
    // Made outside the lock: another order of the window need not wait for this one.
    auto view = std::make_shared<const KernelE2EView>(MakeView(*chains, groupKeys, pathType, sortField, sortOrder));
    std::lock_guard<std::mutex> guard(lock);
    if (auto stored = FindLocked(key)) {
        return stored;  // another request made it meanwhile
    }
    views.emplace_back(key, view);
    // Drops the view added first, however recently it was used; callers still holding it keep it
    // alive.
    if (views.size() > MAX_VIEWS) {
        views.pop_front();
    }
    return view;
}

std::vector<uint32_t> KernelE2EWindowViews::SortedPositions(const std::vector<KernelE2EChain>& chains,
                                                            const std::string& pathType, const std::string& sortField,
                                                            const std::string& sortOrder)
{
    const bool everyPathType = SelectsEveryPathType(pathType);
    const std::string field = KernelE2EService::NormalizeSortField(sortField);
    std::vector<uint32_t> positions;
    // Indexed by chain position, not by place in `positions`, so the comparator can look keys up
    // directly.
    std::vector<std::optional<uint64_t>> keys(chains.size());
    for (size_t i = 0; i < chains.size(); ++i) {
        if (everyPathType || chains[i].pathType == pathType) {
            positions.push_back(static_cast<uint32_t>(i));
            keys[i] = KernelE2EService::GetStageTime(*chains[i].metrics, field);
        }
    }
    const bool ascending = sortOrder == "asc";
    // Chains without the field's value follow all others in both orders.
    std::stable_sort(positions.begin(), positions.end(), [&keys, ascending](uint32_t a, uint32_t b) {
        const auto& left = keys[a];
        const auto& right = keys[b];
        // Two chains without a value compare equal and keep their order. Keys 5, none, 9, 5 give
        // positions 0, 3, 2, 1 ascending and 2, 0, 3, 1 descending.
        if (!left) {
            return false;
        }
        if (!right) {
            return true;
        }
        return ascending ? *left < *right : *left > *right;
    });
    return positions;
}

KernelE2EView KernelE2EWindowViews::MakeView(const std::vector<KernelE2EChain>& chains,
                                             const std::vector<KernelE2EGroupKeys>& groupKeys,
                                             const std::string& pathType, const std::string& sortField,
                                             const std::string& sortOrder)
{
    KernelE2EView view;
    view.rows = KernelE2EChainBuilder::PlanGroups(groupKeys, SortedPositions(chains, pathType, sortField, sortOrder));
    const KernelE2EChainClassifier classifier;
    for (KernelE2ERowPlan& row : view.rows) {
        if (row.kind != KernelE2ERowPlan::Kind::CHAIN) {
            // The row copied for evaluation is temporary; only its metrics stay in the view.
            EvaluateGroup(row, KernelE2EChainBuilder::MakeRow(row, chains), classifier, view.groupMetrics);
        }
        // Must follow EvaluateGroup, which sets the slot MetricsOf reads for a group row.
        view.counts.Add(view.MetricsOf(row, chains).status);
    }
    return view;
}

}  // namespace Vorn::Module::Timeline

#include "modules/operator/KeptDetailOrder.h"

#include <algorithm>

namespace Vorn::Module::Summary {

std::vector<int64_t> OrderDetailIds(std::vector<DetailScanRow> rows, const SortTexts& texts, const DetailOrder& order)
{
    std::sort(rows.begin(), rows.end(), [&texts](const DetailScanRow& a, const DetailScanRow& b) {
        const int byDuration = CompareSortValues(a.duration, b.duration, texts);
        return byDuration != 0 ? byDuration > 0 : a.id < b.id;
    });
    if (order.topK >= 0 && static_cast<uint64_t>(order.topK) < rows.size()) {
        rows.resize(static_cast<size_t>(order.topK));
    }
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const DetailScanRow& row) { return !row.kept; }),
               rows.end());
    if (order.byKey) {
        std::stable_sort(rows.begin(), rows.end(), [&texts, &order](const DetailScanRow& a, const DetailScanRow& b) {
            const int byKey = CompareSortValues(a.key, b.key, texts);
            return order.ascending ? byKey < 0 : byKey > 0;
        });
    }
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (const DetailScanRow& row : rows) {
        ids.push_back(row.id);
    }
    return ids;
}

}  // namespace Vorn::Module::Summary

/*
 * Converts between per-thread maps of flow items and one flat table whose calls refer to shared
 * texts by id. An id is the text's index in the table, so texts must keep their places once
 * interned. Hits index the whole table's calls, while the maps count them from 0 within a thread,
 * so each direction shifts them by the group's begin.
 */
#include "modules/timeline/sql/AffinityCallTable.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace Vorn::Module::Timeline {

uint32_t AffinityCallTable::Intern(const std::string& text)
{
    // The candidate id is the index the text would get if new; a known text keeps its first id.
    // Interning "a", "b", "a" gives 0, 1, 0.
    const auto [found, added] = ids.try_emplace(text, static_cast<uint32_t>(texts.size()));
    if (added) {
        texts.push_back(text);
    }
    return found->second;
}

std::vector<uint32_t> AffinityCallTable::TextRanks() const
{
    std::vector<uint32_t> byText(texts.size());
    std::iota(byText.begin(), byText.end(), 0U);
    std::sort(byText.begin(), byText.end(), [this](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
    std::vector<uint32_t> ranks(texts.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < byText.size(); ++i) {
        // The rank rises only where the text changes: texts {"b", "a", "b"} sort to indices 1, 0,
        // 2 and give ranks {1, 0, 1}.
        if (i > 0 && texts[byText[i]] != texts[byText[i - 1]]) {
            ++rank;
        }
        ranks[byText[i]] = rank;
    }
    return ranks;
}

AffinityCallTable ToAffinityCallTable(std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                                      const std::map<uint64_t, std::vector<uint32_t>>& hits)
{
    AffinityCallTable table;
    for (auto& [key, threadCalls] : calls) {
        AffinityCallGroup group{key, table.calls.size(), table.calls.size(), {}};
        for (Protocol::FlowDetailItem& item : threadCalls) {
            AffinityCall call;
            // Moved out, so the caller's items lose their ids; the other texts are only copied
            // from.
            call.id = std::move(item.id);
            call.name = table.Intern(item.name);
            call.pid = table.Intern(item.pid);
            call.tid = table.Intern(item.tid);
            call.depth = item.depth;
            call.start = item.timestamp;
            call.end = item.duration;  // the trace query keeps the end here
            table.calls.push_back(std::move(call));
        }
        group.end = table.calls.size();
        const auto found = hits.find(key);
        if (found != hits.end()) {
            for (const uint32_t position : found->second) {
                if (position < threadCalls.size()) {
                    // With begin 3, position 2 becomes table index 5.
                    group.hits.push_back(static_cast<uint32_t>(group.begin + position));
                }
            }
        }
        table.groups.push_back(std::move(group));
    }
    return table;
}

void AppendFlowDetails(const AffinityCallTable& table,
                       std::map<uint64_t, std::vector<Protocol::FlowDetailItem>>& calls,
                       std::map<uint64_t, std::vector<uint32_t>>& hits)
{
    for (const AffinityCallGroup& group : table.groups) {
        std::vector<Protocol::FlowDetailItem>& into = calls[group.key];
        // Indexing creates the entry, so a thread without listed calls still gets an empty list.
        std::vector<uint32_t>& positions = hits[group.key];
        for (size_t i = group.begin; i < group.end; ++i) {
            const AffinityCall& call = table.calls[i];
            Protocol::FlowDetailItem item;
            item.id = call.id;
            item.name = table.texts[call.name];
            item.pid = table.texts[call.pid];
            item.tid = table.texts[call.tid];
            item.depth = call.depth;
            item.timestamp = call.start;
            item.duration = call.end;  // the end, as the outermost selection reads it
            into.push_back(std::move(item));
        }
        for (const uint32_t hit : group.hits) {
            positions.push_back(static_cast<uint32_t>(hit - group.begin));
        }
    }
}

}  // namespace Vorn::Module::Timeline

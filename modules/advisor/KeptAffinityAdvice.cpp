/*
 * Holds matched affinity rows between requests, so that paging or reordering them needs no new
 * read. Text() builds the key a request finds them under, Instance() gives the one process-wide
 * store, and EstimateBytes() tells that store what an entry weighs.
 */
#include "modules/advisor/KeptAffinityAdvice.h"

#include "database/FileResetRegistry.h"

namespace Vorn::Module::Advisor {

std::string AffinityAdviceKey::Text() const
{
    std::string text = rankId;
    text += KeptAffinityAdvice::KEY_SEPARATOR;
    text += dbPath;
    for (const uint64_t number : {minimum, startTime, endTime}) {
        text += KeptAffinityAdvice::KEY_SEPARATOR;
        text += std::to_string(number);
    }
    return text;
}

KeptOrders<AffinityMatches>& KeptAffinityAdvice::Instance()
{
    // Declared first, so destroyed last: the registration whose callback clears this store is gone
    // before it.
    static KeptOrders<AffinityMatches> kept(CAPACITY, &KeptAffinityAdvice::EstimateBytes);
    // A replaced or closed file frees its rows at once, not at the next request's generation.
    static const FileResetRegistration reset("affinity advice", [](const ReplacedFile&) { kept.Clear(); });
    return kept;
}

uint64_t KeptAffinityAdvice::EstimateBytes(const AffinityMatches& matches)
{
    const Timeline::AffinityCallTable& table = matches.table;
    // Capacity, not size: reserved slots take memory too. Groups are added one by one below.
    uint64_t bytes = matches.rows.capacity() * sizeof(AffinityAdviceRow) +
                     table.calls.capacity() * sizeof(Timeline::AffinityCall) +
                     table.texts.capacity() * sizeof(std::string);
    for (const Timeline::AffinityCall& call : table.calls) {
        bytes += TextHeapBytes(call.id);
    }
    for (const std::string& text : table.texts) {
        bytes += TextHeapBytes(text);
    }
    for (const Timeline::AffinityCallGroup& group : table.groups) {
        bytes += sizeof(group) + group.hits.capacity() * sizeof(uint32_t);
    }
    return bytes;
}

}  // namespace Vorn::Module::Advisor

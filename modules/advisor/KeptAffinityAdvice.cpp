#include "modules/advisor/KeptAffinityAdvice.h"

namespace Vorn::Module::Advisor {

std::string AffinityAdviceKey::Text() const
{
    constexpr char separator = KeptResults<AffinityAdvice>::KEY_SEPARATOR;
    std::string text = rankId;
    for (const std::string* field : {&dbPath, &orderBy, &order}) {
        text += separator;
        text += *field;
    }
    for (const uint64_t number : {minimum, startTime, endTime}) {
        text += separator;
        text += std::to_string(number);
    }
    return text;
}

KeptResults<AffinityAdvice>& KeptAffinityAdvice::Instance()
{
    static KeptResults<AffinityAdvice> kept(CAPACITY, &KeptAffinityAdvice::EstimateBytes);
    return kept;
}

uint64_t KeptAffinityAdvice::EstimateBytes(const AffinityAdvice& advice)
{
    const Timeline::AffinityCallTable& table = advice.table;
    uint64_t bytes = advice.rows.capacity() * sizeof(AffinityAdviceRow) +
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

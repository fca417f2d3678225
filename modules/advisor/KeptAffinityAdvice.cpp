#include "modules/advisor/KeptAffinityAdvice.h"

namespace Vorn::Module::Advisor {

std::string AffinityAdviceKey::Text() const
{
    constexpr char separator = KeptRows<AffinityApiMatch>::KEY_SEPARATOR;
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

KeptRows<AffinityApiMatch>& KeptAffinityAdvice::Instance()
{
    static KeptRows<AffinityApiMatch> kept(CAPACITY, &KeptAffinityAdvice::EstimateBytes);
    return kept;
}

uint64_t KeptAffinityAdvice::EstimateBytes(const std::vector<AffinityApiMatch>& rows)
{
    uint64_t bytes = rows.capacity() * sizeof(AffinityApiMatch);
    for (const AffinityApiMatch& row : rows) {
        for (const std::string* text :
             {&row.id, &row.pid, &row.tid, &row.name, &row.originApi, &row.replaceApi, &row.note}) {
            bytes += TextHeapBytes(*text);
        }
    }
    return bytes;
}

}  // namespace Vorn::Module::Advisor

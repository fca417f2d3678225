/*
 * Thins counter series and picks group names out of lane names, keeping no state between calls.
 * AppendCounterChangePoints drops repeated values while it reads the rows and passes the rest to
 * SampleCounterPoints, so the limit counts changes of value, not rows.
 * ExtractCommunicationGroupName cuts off the fixed ends and lets IsGroupName judge the middle.
 */
#include "modules/timeline/sql/TraceSqlSharedOps.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace Vorn::Module::Timeline::TraceSql {

namespace {

constexpr std::string_view GROUP_PREFIX = "Group ";
constexpr std::string_view GROUP_SUFFIX = " Communication";

// The classic-locale classes of the group-name pattern, independent of the global locale.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A non-blank run, then optionally one blank and a (possibly empty) run of word characters.
bool IsGroupName(std::string_view name)
{
    // For "a1 b2" the blank is at 2 and the tail "b2" passes; "a b c" fails because its tail "b c"
    // holds a second blank. A single trailing blank passes, since all_of is true for an empty
    // tail.
    const size_t blank = std::find_if(name.begin(), name.end(), IsBlank) - name.begin();
    if (blank == 0) {
        return false;
    }
    if (blank == name.size()) {
        return true;
    }
    const std::string_view tail = name.substr(blank + 1);
    return std::all_of(tail.begin(), tail.end(), IsWordChar);
}

}  // namespace

std::vector<CounterSample> SampleCounterPoints(const std::vector<CounterSample>& samples, uint64_t limit)
{
    const size_t count = samples.size();
    if (limit == 0 || count <= limit) {
        return samples;
    }
    const double step = static_cast<double>(count) / static_cast<double>(limit);
    std::vector<CounterSample> kept;
    kept.reserve(limit);
    for (uint64_t i = 0; i < limit; ++i) {
        const auto index = static_cast<size_t>(static_cast<double>(i) * step);
        // The step exceeds 1 here, so successive indexes move forward; min keeps a rounded-up
        // product inside the vector.
        kept.push_back(samples[std::min(index, count - 1)]);
    }
    return kept;
}

void AppendCounterChangePoints(SqliteResultSet& rows, uint64_t limit, std::vector<CounterSample>& samples)
{
    std::vector<CounterSample> kept;
    CounterSample last;
    std::string lastValue;
    while (rows.Next()) {
        last.timestamp = rows.GetUint64("startTime");
        last.value = rows.GetStringByName("args");
        if (last.value != lastValue) {
            kept.push_back(last);
            lastValue = last.value;
        }
    }
    if (kept.empty()) {
        return;
    }
    // Thinning may drop the newest change, so the last row is added after it, outside the limit. A
    // lone row therefore goes in twice.
    std::vector<CounterSample> thinned = SampleCounterPoints(kept, limit);
    samples.insert(samples.end(), std::make_move_iterator(thinned.begin()), std::make_move_iterator(thinned.end()));
    samples.push_back(std::move(last));
}

std::string ExtractCommunicationGroupName(const std::string& laneName)
{
    const std::string_view text = laneName;
    // The length test protects the unsigned subtraction below: "Group Communication" has 19
    // characters and passes both end tests by sharing its blank, but 19 - 6 - 14 would wrap.
    if (text.size() <= GROUP_PREFIX.size() + GROUP_SUFFIX.size() || !text.starts_with(GROUP_PREFIX) ||
        !text.ends_with(GROUP_SUFFIX)) {
        return {};
    }
    const std::string_view name =
        text.substr(GROUP_PREFIX.size(), text.size() - GROUP_PREFIX.size() - GROUP_SUFFIX.size());
    return IsGroupName(name) ? std::string(name) : std::string();
}

}  // namespace Vorn::Module::Timeline::TraceSql

#include "modules/import/trace/SliceEventBuilders.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/TraceValueReaders.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
using StringUtil::ValueToThousandths;

namespace {

// Room for any number RapidJSON's writer produces (a double with 324 decimal places at most
// is far shorter than this in its shortest form).
constexpr size_t NUMBER_TEXT_BYTES = 32;

// A number's text exactly as RapidJSON's writer writes it, without a writer or a heap buffer.
std::string_view WriteNumber(const rapidjson::Value& number, char (&buffer)[NUMBER_TEXT_BYTES])
{
    char* end = buffer;
    if (number.IsInt64()) {
        end = rapidjson::internal::i64toa(number.GetInt64(), buffer);
    } else if (number.IsUint64()) {
        end = rapidjson::internal::u64toa(number.GetUint64(), buffer);
    } else {
        end = rapidjson::internal::dtoa(number.GetDouble(), buffer);
    }
    return {buffer, static_cast<size_t>(end - buffer)};
}

// ParseMicrosecondText of a member's text, formatting numbers on the stack.
int64_t MemberMicroseconds(const rapidjson::Value& event, const char* key)
{
    const rapidjson::Value* value = FindMemberValue(event, key);
    if (value == nullptr) {
        return 0;
    }
    if (value->IsString()) {
        return ParseMicrosecondText(std::string_view(value->GetString()));
    }
    if (value->IsNumber()) {
        char buffer[NUMBER_TEXT_BYTES];
        return ParseMicrosecondText(WriteNumber(*value, buffer));
    }
    return ParseMicrosecondText(GetMemberText(event, key));
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text to long double conversion of a text with an exponent.
int64_t ParseExponentText(std::string_view text)
{
    const std::string copy(text);  // strtold needs the terminating NUL
    char* end = nullptr;
    errno = 0;
    const long double value = std::strtold(copy.c_str(), &end);
    if (end == copy.c_str() || errno == ERANGE) {
        return 0;
    }
    return ValueToThousandths(value);
}

// "dur" of a simulation slice as a double, with stod's error records for a bad text.
double SimulationDuration(const rapidjson::Value& event)
{
    const rapidjson::Value* value = FindMemberValue(event, "dur");
    if (value == nullptr) {
        return 0;
    }
    if (value->IsNumber()) {
        return value->GetDouble();
    }
    return value->IsString() ? ConvertLeadingNumber<double>(value->GetString(), "stod") : 0;
}

// "ts" of the simulation forms: microseconds as a long double, no offset.
long double SimulationTime(const rapidjson::Value& event)
{
    return GetLongDoubleMember(event, "ts");
}

// "name", then the thread and process names that "tid" and "pid" carry, "cname" and "args".
void ReadSimulationNames(const rapidjson::Value& event, Trace::Slice& slice)
{
    slice.name = GetStringMember(event, "name");
    slice.threadName = GetStringMember(event, "tid");
    slice.processName = GetStringMember(event, "pid");
    slice.cname = GetStringMember(event, "cname");
    slice.args = GetOptionalMemberText(event, "args");
}

}  // namespace

int64_t PositiveDifference(int64_t later, int64_t earlier)
{
    if (later <= earlier) {
        return 0;
    }
    int64_t difference = 0;
    return __builtin_sub_overflow(later, earlier, &difference) ? std::numeric_limits<int64_t>::max() : difference;
}

std::string GetMemberText(const rapidjson::Value& event, const char* key)
{
    const rapidjson::Value* value = FindMemberValue(event, key);
    if (value == nullptr) {
        return {};
    }
    if (value->IsString()) {
        return std::string(value->GetString());
    }
    if (value->IsNumber()) {
        char buffer[NUMBER_TEXT_BYTES];
        return std::string(WriteNumber(*value, buffer));
    }
    std::string text;
    JsonUtil::WriteCompact(*value, text);
    return text;
}

int64_t ParseMicrosecondText(std::string_view text)
{
    if (text.empty() || text.front() == '-') {
        return 0;
    }
    if (text.find_first_of("eE") != std::string_view::npos) {
        return ParseExponentText(text);
    }
    // Within this bound integer * 1000 + 1000 fits in a signed 64-bit integer.
    constexpr int64_t INTEGER_LIMIT = 9223372036854774;
    size_t position = 0;
    int64_t integer = 0;
    for (; position < text.size() && IsDigit(text[position]); ++position) {
        integer = integer * 10 + (text[position] - '0');
        if (integer > INTEGER_LIMIT) {
            return 0;
        }
    }
    int64_t fraction = 0;
    if (position < text.size() && text[position] == '.') {
        ++position;
        constexpr int64_t WEIGHTS[] = {100, 10, 1};
        size_t digits = 0;
        for (; digits < 3 && position < text.size() && IsDigit(text[position]); ++digits, ++position) {
            fraction += (text[position] - '0') * WEIGHTS[digits];
        }
        // A fourth digit rounds; nothing after it is looked at.
        if (digits == 3 && position < text.size() && text[position] >= '5' && text[position] <= '9') {
            ++fraction;
        }
    }
    if (position < text.size() && !IsDigit(text[position])) {
        return 0;
    }
    return integer * 1000 + fraction;
}

int64_t GetEventTimestamp(const rapidjson::Value& event)
{
    const int64_t nanoseconds = MemberMicroseconds(event, "ts");
    const int64_t offset = GetTimestampOffset();
    if (offset == 0) {
        return nanoseconds;
    }
    if (nanoseconds != 0) {
        int64_t sum = 0;
        if (__builtin_add_overflow(nanoseconds, offset, &sum)) {
            ServerLog::Warn("Skip timestamp offset due to overflow. ts:", nanoseconds, ", offset:", offset);
            return nanoseconds;
        }
        return sum;
    }
    // Zero: the offset applies only to a "ts" that says zero, not to a missing or bad one.
    const rapidjson::Value* ts = FindMemberValue(event, "ts");
    const bool saysZero = ts != nullptr && ((ts->IsNumber() && ts->GetDouble() == 0.0) ||
                                            (ts->IsString() && ts->GetString()[0] == '0'));
    return saysZero ? offset : 0;
}

Trace::Event* BuildSliceEvent(const rapidjson::Value& event)
{
    auto& slice = Trace::ThreadRecord<Trace::Slice, struct SliceEventBuilder>();
    slice.ph = GetPhase(event);
    slice.timestamp = GetEventTimestamp(event);
    slice.duration = MemberMicroseconds(event, "dur");
    slice.name = GetStringMember(event, "name");
    slice.tid = GetMemberText(event, "tid");
    slice.pid = GetMemberText(event, "pid");
    slice.cat = GetOptionalMemberText(event, "cat");
    slice.args = GetOptionalMemberText(event, "args");
    slice.groupId = GetStringMember(event, "group_id");
    return &slice;
}

Trace::Event* BuildSimulationSlice(const rapidjson::Value& event)
{
    auto& slice = Trace::ThreadRecord<Trace::Slice, struct SimulationSliceBuilder>();
    slice.ph = "SX";
    const long double start = SimulationTime(event);
    slice.timestamp = ValueToThousandths(start);
    const double duration = SimulationDuration(event);
    const long double end = start > LDBL_MAX - duration ? 0 : start + duration;
    slice.endTime = ValueToThousandths(end);
    slice.duration = PositiveDifference(slice.endTime, slice.timestamp);
    ReadSimulationNames(event, slice);
    slice.groupId = GetStringMember(event, "group_id");
    return &slice;
}

Trace::Event* BuildSimulationBegin(const rapidjson::Value& event)
{
    auto& slice = Trace::ThreadRecord<Trace::Slice, struct SimulationBeginBuilder>();
    slice.ph = "SB";
    slice.timestamp = ValueToThousandths(SimulationTime(event));
    ReadSimulationNames(event, slice);
    slice.flagId = GetMemberText(event, "id");
    slice.groupId = GetStringMember(event, "group_id");
    return &slice;
}

Trace::Event* BuildSimulationEnd(const rapidjson::Value& event)
{
    auto& slice = Trace::ThreadRecord<Trace::Slice, struct SimulationEndBuilder>();
    slice.ph = "SE";
    slice.timestamp = ValueToThousandths(SimulationTime(event));
    slice.name = GetStringMember(event, "name");
    slice.flagId = GetMemberText(event, "id");
    slice.groupId = GetStringMember(event, "group_id");
    return &slice;
}

}  // namespace Vorn::Module::Timeline

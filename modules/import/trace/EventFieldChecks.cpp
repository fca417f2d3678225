/*
 * Judges each element of a trace's event array and turns the bad ones into text a user can read.
 * CheckEventFields walks an element's members once, then tests them in a fixed order and returns a
 * single finding, so an event is counted at most once. Findings collect per file in FileFindings,
 * which keeps two counts and the finding at the lowest byte, and RankFindings merges those per
 * path under a mutex. TakeNote finally empties that store and writes one sentence per file through
 * DescribeFinding. The time rule for texts lives in IsMicrosecondText, and numbers are held to
 * nearly the same bound in IsTime.
 */
#include "modules/import/trace/EventFieldChecks.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/trace/SliceEventBuilders.h"
#include "modules/import/trace/TraceValueReaders.h"

namespace Vorn::Module::Timeline {

namespace {

// Microseconds whose nanoseconds, plus up to 1000, fit in a signed 64-bit integer (the bound
// of the time readers).
constexpr int64_t MICROSECOND_LIMIT = 9223372036854774;
// One above the integer limit and compared with a strict less-than, so an exponent text may have a
// fraction past the last whole microsecond, just as a plain decimal text may.
constexpr long double MICROSECOND_LIMIT_VALUE = 9223372036854775.0L;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Cuts to VALUE_SHOWN bytes and then appends the dots, so a cut text can be 43 bytes long.
std::string Cut(std::string text)
{
    if (text.size() > VALUE_SHOWN) {
        // Not inside a UTF-8 sequence: the note goes out as UTF-8.
        size_t end = VALUE_SHOWN;
        // text[end] is the first byte dropped; while it is a continuation byte the cut moves back.
        // A three-byte character at bytes 39 to 41 moves the cut from 40 to 39, and the character
        // is dropped whole.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
        text += "...";
    }
    return text;
}

// The JSON text of a value as a finding shows it: strings in quotes.
std::string ShownValue(const rapidjson::Value& value)
{
    if (value.IsString()) {
        // The cut comes before the quotes are added, so even a shortened string is shown with its
        // closing quote.
        return "\"" + Cut(value.GetString()) + "\"";
    }
    std::string text;
    JsonUtil::WriteCompact(value, text);
    return Cut(std::move(text));
}

// A null value pointer stands for an absent member, which is kept apart from a JSON null: that one
// is present and is shown as null.
FieldFinding Finding(FieldVerdict verdict, const char* field, const rapidjson::Value* value)
{
    FieldFinding finding;
    finding.verdict = verdict;
    finding.field = field;
    finding.missing = value == nullptr;
    finding.value = value == nullptr ? std::string() : ShownValue(*value);
    return finding;
}

bool IsTime(const rapidjson::Value* value)
{
    if (value == nullptr) {
        return false;
    }
    if (value->IsString()) {
        return IsMicrosecondText(std::string_view(value->GetString()));
    }
    if (value->IsInt64()) {
        return value->GetInt64() >= 0 && value->GetInt64() <= MICROSECOND_LIMIT;
    }
    // Reached by numbers written with a fraction or exponent, or too large for any integer type.
    // At this size doubles lie 2 apart, so the strict comparison accepts at most 9223372036854772,
    // while the integer branch above goes up to 9223372036854774.
    if (value->IsDouble()) {
        const double number = value->GetDouble();
        return std::isfinite(number) && number >= 0 && number < static_cast<double>(MICROSECOND_LIMIT);
    }
    return false;  // an integer above the signed range, a boolean, null, an object, an array
}

// An absent id is accepted; a JSON null, boolean, object or array is not.
bool IsIdValue(const rapidjson::Value* value)
{
    return value == nullptr || value->IsString() || value->IsNumber();
}

// The members a check reads; the first of each name counts, as for the readers.
struct CheckedMembers {
    const rapidjson::Value* ph = nullptr;
    const rapidjson::Value* ts = nullptr;
    const rapidjson::Value* dur = nullptr;
    const rapidjson::Value* name = nullptr;
    const rapidjson::Value* pid = nullptr;
    const rapidjson::Value* tid = nullptr;
};

// The slot of a member the checks read, by its key; nullptr for any other key. Keys are told
// apart by length first: every event is checked, and most of its keys are none of these.
const rapidjson::Value** SlotOf(CheckedMembers& members, std::string_view key)
{
    switch (key.size()) {
        case 2:
            return key == "ph" ? &members.ph : key == "ts" ? &members.ts : nullptr;
        case 3:
            return key == "dur" ? &members.dur : key == "pid" ? &members.pid : key == "tid" ? &members.tid : nullptr;
        case 4:
            return key == "name" ? &members.name : nullptr;
        default:
            return nullptr;
    }
}

// One walk over the members instead of a look-up per member.
CheckedMembers ReadMembers(const rapidjson::Value& event)
{
    // The slots point into the event itself, so they hold only while the event lives and is not
    // changed.
    CheckedMembers members;
    for (const auto& member : event.GetObject()) {
        const rapidjson::Value** slot =
            SlotOf(members, std::string_view(member.name.GetString(), member.name.GetStringLength()));
        if (slot != nullptr && *slot == nullptr) {
            *slot = &member.value;
        }
    }
    return members;
}

bool IsTimedPhase(std::string_view phase, const rapidjson::Value* name)
{
    if (phase == "X" || phase == "I" || phase == "s" || phase == "t" || phase == "f" || phase == "C") {
        return true;
    }
    // Memory samples are the only "i" events imported.
    return phase == "i" && name != nullptr && name->IsString() && std::string_view(name->GetString()) == "[memory]";
}

std::string Plural(int64_t count, const char* what)
{
    return std::to_string(count) + (count == 1 ? " event " : " events ") + what;
}

}  // namespace

bool IsMicrosecondText(std::string_view text)
{
    // Refuses "-0" as well; a minus sign inside an exponent, as in "1e-3", is not affected.
    if (text.empty() || text.front() == '-') {
        return false;
    }
    if (text.find_first_of("eE") != std::string_view::npos) {
        const std::string copy(text);
        char* end = nullptr;
        // strtold sets errno on a range error but does not clear it on success, so a value left by
        // an earlier call would refuse a good text.
        errno = 0;
        const long double value = std::strtold(copy.c_str(), &end);
        // The end test refuses trailing text such as "1e3x". The digit test refuses what strtold
        // would skip or accept at the front, a blank or a plus sign; after a leading point it
        // looks at the next character, which exists because the text also holds an e.
        return end == copy.c_str() + copy.size() && errno != ERANGE && std::isfinite(value) && value >= 0 &&
               value < MICROSECOND_LIMIT_VALUE && IsDigit(copy.front() == '.' ? copy[1] : copy.front());
    }
    size_t position = 0;
    size_t digits = 0;
    int64_t integer = 0;
    for (; position < text.size() && IsDigit(text[position]); ++position, ++digits) {
        integer = integer * 10 + (text[position] - '0');
        // Testing after every digit keeps the sum from overflowing: the value before a step is at
        // most the limit, and ten times that plus 9 is still far below the signed 64-bit maximum.
        // Digits of the fraction are not bounded.
        if (integer > MICROSECOND_LIMIT) {
            return false;
        }
    }
    if (position < text.size() && text[position] == '.') {
        for (++position; position < text.size() && IsDigit(text[position]); ++position) {
            ++digits;
        }
    }
    // The digit count refuses a lone "."; the position test refuses whatever stopped the scan
    // early, such as the second point of "1.2.3".
    return position == text.size() && digits > 0;
}

// The first failing test decides, and those that leave the event out come before those that mend
// it. An event with ts "abc" and name 123 is therefore reported for ts alone, as left out.
FieldFinding CheckEventFields(const rapidjson::Value& element)
{
    if (!element.IsObject()) {
        return Finding(FieldVerdict::LEFT_OUT, "", &element);
    }
    // "{}" holds nothing that could be lost.
    if (element.MemberCount() == 0) {
        return {};
    }
    const CheckedMembers members = ReadMembers(element);
    if (members.ph == nullptr || !members.ph->IsString() || members.ph->GetString()[0] == '\0') {
        return Finding(FieldVerdict::LEFT_OUT, "ph", members.ph);
    }
    const std::string_view phase(members.ph->GetString());
    // Other phases, metadata "M" for one, are sound at this point, whatever their name, pid or tid
    // holds.
    if (!IsTimedPhase(phase, members.name)) {
        return {};
    }
    if (!IsTime(members.ts)) {
        return Finding(FieldVerdict::LEFT_OUT, "ts", members.ts);
    }
    const bool complete = phase == "X";
    // The duration is judged for complete events alone: a flow start "s" with a dur of "abc"
    // passes.
    if (complete && members.dur != nullptr && !IsTime(members.dur)) {
        return Finding(FieldVerdict::LEFT_OUT, "dur", members.dur);
    }
    if (complete && members.dur == nullptr) {
        return Finding(FieldVerdict::MENDED, "dur", nullptr);
    }
    if (members.name != nullptr && !members.name->IsString()) {
        return Finding(FieldVerdict::MENDED, "name", members.name);
    }
    if (!IsIdValue(members.pid)) {
        return Finding(FieldVerdict::MENDED, "pid", members.pid);
    }
    if (!IsIdValue(members.tid)) {
        return Finding(FieldVerdict::MENDED, "tid", members.tid);
    }
    return {};
}

std::string MendedName(const rapidjson::Value& event)
{
    const rapidjson::Value* name = FindMemberValue(event, "name");
    // Both an absent name and a null one give the empty text; without the null test a null would
    // not be told apart from other values of the wrong type.
    return name == nullptr || name->IsNull() ? std::string() : GetMemberText(event, "name");
}

std::string DescribeFinding(const FieldFinding& finding, int64_t byte)
{
    std::string text = "at byte " + std::to_string(byte) + ", ";
    const std::string field = "\"" + finding.field + "\"";
    // Tested first, so that field and value play no part in the sentence for such an event.
    if (finding.tooDeep) {
        return text + "the event nests deeper than " + std::to_string(JsonUtil::MAX_JSON_DEPTH) +
               " levels, so it was left out";
    }
    if (finding.field.empty()) {
        return text + "the entry " + finding.value + " is no event object, so it was left out";
    }
    if (finding.missing) {
        // CheckEventFields mends an absent member in one case, the dur of a complete event, which
        // is why this sentence can speak of a duration. An absent ph or ts takes the next one.
        if (finding.verdict == FieldVerdict::MENDED) {
            return text + "the complete event has no " + field + ", so it is shown with duration 0";
        }
        return text + "the event has no " + field + ", so it was left out";
    }
    if (finding.field == "ph") {
        return text + field + " " + finding.value + " is no phase text, so the event was left out";
    }
    if (finding.field == "ts" || finding.field == "dur") {
        return text + field + " " + finding.value + " is no finite time in range, so the event was left out";
    }
    if (finding.field == "name") {
        return text + field + " " + finding.value + " is no text, so the event is named by it";
    }
    // What is left by now is pid or tid, the two ids that place an event on a lane.
    return text + field + " " + finding.value + " is no number or text, so its lane is named by it";
}

void FileFindings::Add(const FieldFinding& finding, int64_t byte)
{
    if (finding.verdict == FieldVerdict::SOUND) {
        return;
    }
    ++(finding.verdict == FieldVerdict::LEFT_OUT ? leftOut : mended);
    // The byte decides, not the order of calls: findings added at 500 and then at 118 leave the
    // one at 118. firstByte means nothing until first is set, hence the has_value test.
    if (!first.has_value() || byte < firstByte) {
        first = finding;
        firstByte = byte;
    }
}

// Counts add up and the lower byte wins, so chunks of one file can be merged in whatever order
// they finish.
void FileFindings::Merge(const FileFindings& other)
{
    leftOut += other.leftOut;
    mended += other.mended;
    if (other.first.has_value() && (!first.has_value() || other.firstByte < firstByte)) {
        first = other.first;
        firstByte = other.firstByte;
    }
}

std::string FileFindings::Sentence(const std::string& path) const
{
    if (Empty() || !first.has_value()) {
        return {};
    }
    std::string counts;
    if (leftOut > 0) {
        counts = Plural(leftOut, "left out");
    }
    if (mended > 0) {
        counts += (counts.empty() ? "" : ", ") + Plural(mended, "mended");
    }
    // With two events left out, one mended and the first at byte 118, this reads "<path>: 2 events
    // left out, 1 event mended. First, at byte 118, ..." and closes with a full stop.
    return path + ": " + counts + ". First, " + DescribeFinding(*first, firstByte) + ".";
}

void RankFindings::Add(const std::string& path, const FileFindings& findings)
{
    // Returning here keeps files without findings out of the map and spares their chunks the lock.
    if (findings.Empty()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    // The first chunk of a path creates an empty entry and merges into it; later chunks of that
    // path add to the same entry.
    files[path].Merge(findings);
}

std::string RankFindings::TakeNote()
{
    std::map<std::string, FileFindings> taken;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The swap leaves the store empty, so a second call returns "" unless findings were added
        // in between. Building the sentences and logging them then run without the lock, and
        // chunks still adding are not held up.
        taken.swap(files);
    }
    std::string note;
    for (const auto& [path, findings] : taken) {
        const std::string sentence = findings.Sentence(path);
        if (sentence.empty()) {
            continue;
        }
        Server::ServerLog::Warn("Events not taken as they stand. ", sentence);
        note += (note.empty() ? "" : "\n") + sentence;
    }
    return note;
}

}  // namespace Vorn::Module::Timeline

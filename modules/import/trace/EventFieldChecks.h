#pragma once
// What an element of a plain trace holds that the import cannot take as it stands. An event
// whose time or duration is no finite number in range is left out (placed at 0 it would move
// the rank's start and shift every slice shown); a name, pid or tid of the wrong type is
// mended; an element that is no event object, or has no phase text, is left out:
//
//   {"ph":"X","ts":"abc",...}   {"ph":"X","ts":null,...}   {"ph":"X","dur":-5,...}  -> LEFT_OUT, "ts" / "dur"
//   {"ph":1,...}   42                                                               -> LEFT_OUT, "ph" / ""
//   {"ph":"X","name":123,...}   -> MENDED, "name" (the slice is named "123")
//   {"ph":"X","tid":[1],...}    -> MENDED, "tid" (its lane is named "[1]")
//   {"ph":"X","ts":"1234",...}  -> SOUND: a decimal text is a time
//
// Only the phases whose records carry times are checked for them ("X", "I", "s", "t", "f",
// "C" and memory instants); simulation traces are not checked here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace Vorn::Module::Timeline {

enum class FieldVerdict {
    SOUND,     // taken as it stands
    MENDED,    // taken, one member read in another way than it is written
    LEFT_OUT,  // not imported
};

struct FieldFinding {
    FieldVerdict verdict = FieldVerdict::SOUND;
    std::string field;  // the member at fault; "" when the element itself is at fault
    bool missing = false;
    std::string value;  // the member's (or element's) JSON text, cut to VALUE_SHOWN bytes
    bool tooDeep = false;  // the event nests deeper than a chunk may
};

inline constexpr size_t VALUE_SHOWN = 40;

// The status entry of an imported-trace database that keeps the note of its import ("" for
// none), so that a later open of the rank says it again.
inline constexpr const char* IMPORT_NOTE_KEY = "Timeline import note";

// The verdict on one element of a chunk's array, outside simulation mode.
FieldFinding CheckEventFields(const rapidjson::Value& element);

// The text a name of the wrong type is mended to: the JSON text of a number, boolean, object
// or array; "" for null.   123 -> "123"   null -> ""
std::string MendedName(const rapidjson::Value& event);

// True when the text is a decimal count of microseconds the import holds exactly: digits with
// an optional fraction ("12", "1.5", ".5", "12."), or a number with an exponent ("1e3") that
// is finite and in range. "", "-3", "12abc", "1.2.3", "+5", "9223372036854775", "1e300" are not.
bool IsMicrosecondText(std::string_view text);

// The sentence that says one finding, the event's place first:
//   at byte 118, "ts" "abc" is no finite time in range, so the event was left out
std::string DescribeFinding(const FieldFinding& finding, int64_t byte);

// What one file's events held that the import could not take as they stand.
struct FileFindings {
    int64_t leftOut = 0;
    int64_t mended = 0;
    // The first finding in the file and the file byte of its element.
    std::optional<FieldFinding> first;
    int64_t firstByte = 0;

    bool Empty() const { return leftOut == 0 && mended == 0; }
    // Counts `finding` at `byte`; the first finding is the one at the lowest byte.
    void Add(const FieldFinding& finding, int64_t byte);
    void Merge(const FileFindings& other);
    // "<path>: 2 events left out, 1 mended. The first at byte 118: ..."; "" when empty.
    std::string Sentence(const std::string& path) const;
};

// The findings of one rank's files, gathered from its chunks (on any thread).
class RankFindings {
public:
    void Add(const std::string& path, const FileFindings& findings);
    // One sentence per file that had findings, in path order, each logged as a warning; the
    // lines joined with "\n" are the note of the rank's "parse/success". "" when none.
    std::string TakeNote();

private:
    std::mutex mutex;
    std::map<std::string, FileFindings> files;
};

}  // namespace Vorn::Module::Timeline

#pragma once
// Cuts a JSON trace file into byte ranges of whole events, so that chunks can be parsed in
// parallel. The splitter never parses JSON: it finds boundaries with text searches in windows
// of at most 1 MiB and a brace walk that skips strings.
//
// Array form, at most 50 MiB:   [{"ph":"X",...},{"ph":"X",...}]          -> (0, 0), the whole file
// Object form, at most 50 MiB:  {"traceEvents":[{"ph":..},{"ph":..}],..} -> ('[' + 1, last '}')
// Larger files, either form:    one range per ~50 MiB, each from the '{' of an event to the
//                               '}' that closes an event
//
// Ranges are (start, end) with both ends inclusive. A split covers the whole range or yields
// nothing: a caller never sees only the head of a file. 50 MiB is the default chunk step.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vorn::Module::Timeline {

// (start, end), both inclusive; (0, 0) stands for the whole file.
using JsonRange = std::pair<int64_t, int64_t>;

// A range of at most this many bytes is one chunk; the chunk step, unless the backend's
// command line sets another ("--traceChunkSize=").
inline constexpr int64_t JSON_CHUNK_BYTES = 52428800;
// The chunk step in use.
int64_t JsonChunkBytes();
// Window of the key, events-array and event-end searches.
inline constexpr int64_t JSON_SEARCH_WINDOW = 1048576;
// Window of the search for the next '{' or separator.
inline constexpr int64_t JSON_CHAR_WINDOW = 1024;
// The event-end searches widen their window, doubling from JSON_SEARCH_WINDOW, up to this
// when one event is larger than the window (a 1 MiB name, a deep "args").
inline constexpr int64_t JSON_WIDEST_WINDOW = 67108864;

// Splits the file, or the part [start, end) of it when `range` is given (end exclusive).
// Empty when the file cannot be opened or no complete split exists; `failure` (when given)
// then says why in a sentence of its own: "The file is empty.", "The file is cut short at
// byte 104857612: its last event does not end.", "Not JSON at byte 52428931: ...".
std::vector<JsonRange> SplitJsonTraceFile(const std::string& path,
                                          std::optional<std::pair<int64_t, int64_t>> range = std::nullopt,
                                          std::string* failure = nullptr);

// True when the bytes start as gzip's do (1f 8b).
bool StartsCompressed(std::string_view bytes);
// True when the file's first bytes are gzip's.
bool IsCompressedFile(const std::string& path);
// "<path> is gzip-compressed: compressed traces are not read and must be unpacked first."
std::string CompressedTraceRefusal(const std::string& path);

// ---- The steps on one open stream (visible for testing) ----

// Splits [start, end) of the stream (end exclusive, at most the stream's size); `failure` as
// for SplitJsonTraceFile.
std::vector<JsonRange> SplitJsonRange(std::istream& stream, int64_t start, int64_t end,
                                      std::string* failure = nullptr);

// One range for a part of at most 50 MiB. The stream stands on the "traceEvents" key when
// `keyFound`; without the key the file is taken for the array form and the answer is (0, 0).
std::vector<JsonRange> SplitSmallJsonRange(std::istream& stream, bool keyFound, int64_t start, int64_t end,
                                           std::string* failure = nullptr);

// The fixed searches of the splitter. They are matched by hand: std::regex recurses once per
// repeated character and a long run of blanks after '[' would exhaust the stack.
enum class SeekPattern {
    TRACE_EVENTS_KEY,   // \"traceEvents"  the key with its quotes
    EVENT_ARRAY_START,  // \[\s*\{         '[', optional blanks, '{'
};

// Looks for the pattern in the next 1 MiB; found, the stream stands on its first byte.
bool SeekRegex(std::istream& stream, SeekPattern pattern);

// What the search for an event's end found.
enum class PhEndSearch {
    FOUND,        // the stream stands on the event's closing brace
    READ_FAILED,  // nothing could be read
    NO_PH,        // the window holds no quoted "ph"
    NO_END,       // the walk from "ph" reached the end of the window
};

// Reads `byteCount` bytes (at most 1 MiB) from the position, takes the last (`fromEnd`) or
// first quoted "ph" in them and walks to the brace that closes its object. Logs nothing;
// the stream moves only on FOUND.
PhEndSearch FindPhEnd(std::istream& stream, bool fromEnd, int64_t byteCount);
// FindPhEnd with the failure logged; true on FOUND.
bool SeekPhEnd(std::istream& stream, bool fromEnd, int64_t byteCount);

// The end of the first event whose "ph" lies at or after `from`, within [from, end): the
// window widens while it ends short of `end` and of JSON_WIDEST_WINDOW. `reachedEnd` tells
// whether the last window reached `end`. The stream moves only on FOUND.
PhEndSearch FindPhEndForward(std::istream& stream, int64_t from, int64_t end, bool& reachedEnd);
// The end of the last event whose "ph" lies in [lower, end): the window, ending at `end`,
// widens toward `lower` as far as JSON_WIDEST_WINDOW. The stream moves only on FOUND.
PhEndSearch FindPhEndBackward(std::istream& stream, int64_t lower, int64_t end);

// Moves to the next `character` within 1024 bytes.
bool SeekChar(std::istream& stream, char character);

// Index of the '}' that closes the object around `from`, walking forward with a depth count
// and skipping JSON strings (so braces inside string values do not count). `from` lies
// outside every string or on a string's opening quote.
//   R"("ph":"X","name":"a}b"},{)" from 0 -> 21 (the brace after "a}b")
std::optional<size_t> FindClosingBrace(std::string_view window, size_t from);

}  // namespace Vorn::Module::Timeline

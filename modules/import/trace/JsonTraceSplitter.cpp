/*
 * Finds the byte ranges of a JSON trace by text search; the stream's read position is the state
 * the steps share. SplitJsonTraceFile opens the file and passes the bounds to SplitJsonRange,
 * which looks for the events key and hands a range up to the chunk step to SplitSmallJsonRange, a
 * larger one to SplitChunks. Both get the end of a range through FindPhEndIn and then look for the
 * end of the events array. The searches peek through ReadWindow, which restores the position, and
 * then seek by an offset into that window. A failed step yields an empty list, its reason going to
 * `failure`.
 */
#include "modules/import/trace/JsonTraceSplitter.h"

#include <algorithm>
#include <fstream>

#include "common/JsonUtil.h"
#include "common/SafeFile.h"
#include "framework/ParamsParser.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;

namespace {

// The closing quote is part of the match, so a longer name such as "phase" does not count.
constexpr std::string_view QUOTED_PH = "\"ph\"";

int64_t Tell(std::istream& stream)
{
    return static_cast<int64_t>(stream.tellg());
}

// A read that ran into the end of the file leaves the stream failed, and a seek on a failed stream
// does nothing, so the state is cleared first.
void SeekTo(std::istream& stream, int64_t position)
{
    stream.clear();
    stream.seekg(position, std::ios_base::beg);
}

// Up to `count` bytes from the position; the stream is put back where it was.
std::string ReadWindow(std::istream& stream, int64_t count)
{
    stream.clear();
    const int64_t position = Tell(stream);
    if (position < 0 || count <= 0) {
        return {};
    }
    std::string window(static_cast<size_t>(count), '\0');
    stream.read(window.data(), count);
    // Near the end of the file fewer bytes arrive than were asked for; without this cut the zero
    // filler would be searched as content.
    window.resize(static_cast<size_t>(stream.gcount()));
    SeekTo(stream, position);
    return window;
}

bool IsJsonBlank(char c)
{
    // The ASCII white space of ECMAScript's \s.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

size_t FindArrayStart(std::string_view window)
{
    // Tries each '[' in turn until one has '{' as its next non-blank byte: in `[ 1, [ {` the
    // bracket at 0 is followed by 1, so the answer is 5. Blanks that run to the window's end do
    // not count as a match.
    for (size_t open = window.find('['); open != std::string_view::npos; open = window.find('[', open + 1)) {
        size_t next = open + 1;
        while (next < window.size() && IsJsonBlank(window[next])) {
            ++next;
        }
        if (next < window.size() && window[next] == '{') {
            return open;
        }
    }
    return std::string_view::npos;
}

// Text for the log only; SeekRegex does its matching without it.
const char* PatternText(SeekPattern pattern)
{
    return pattern == SeekPattern::TRACE_EVENTS_KEY ? R"(\"traceEvents")" : R"(\[\s*\{)";
}

// Sets the failure's sentence when the caller asked for one.
void SayFailure(std::string* failure, std::string sentence)
{
    if (failure != nullptr) {
        *failure = std::move(sentence);
    }
}

std::string At(int64_t byte)
{
    return " at byte " + std::to_string(byte);
}

// Why an event's end was not found in [from, end): `last` when the search ran to the end of
// the part.
std::string PhEndFailure(PhEndSearch result, int64_t from, int64_t end, bool last)
{
    switch (result) {
        case PhEndSearch::READ_FAILED:
            return "The file could not be read" + At(from) + ".";
        case PhEndSearch::NO_PH:
            return "Not a trace" + At(from) + ": no event (\"ph\") follows there.";
        case PhEndSearch::NO_END:
            // The search of a last part reads up to `end`, so a missing brace means the data stops
            // there, and `end` is the byte to report. The other message gives the widest window in
            // MiB, 67108864 / 1048576 = 64.
            if (last) {
                return "The file is cut short" + At(end) + ": its last event does not end.";
            }
            return "Not JSON" + At(from) + ": the event there does not end within " +
                   std::to_string(JSON_WIDEST_WINDOW / 1048576) + " MiB.";
        case PhEndSearch::FOUND:
            break;
    }
    return {};
}

void LogPhEndFailure(PhEndSearch result)
{
    switch (result) {
        case PhEndSearch::READ_FAILED:
            ServerLog::Error("Seek ph end position. Failed to read file.");
            break;
        case PhEndSearch::NO_PH:
            ServerLog::Error("Failed to find ph.");
            break;
        case PhEndSearch::NO_END:
            ServerLog::Error("Failed to find ph end position.");
            break;
        case PhEndSearch::FOUND:
            break;
    }
}

// FindPhEnd over exactly `byteCount` bytes, however many.
PhEndSearch FindPhEndIn(std::istream& stream, bool fromEnd, int64_t byteCount)
{
    const int64_t position = Tell(stream);
    const std::string window = ReadWindow(stream, byteCount);
    // Empty means that the count was zero or less or that no byte could be read; a window shorter
    // than asked for is still searched.
    if (window.empty()) {
        return PhEndSearch::READ_FAILED;
    }
    const size_t ph = fromEnd ? window.rfind(QUOTED_PH) : window.find(QUOTED_PH);
    if (ph == std::string::npos) {
        return PhEndSearch::NO_PH;
    }
    // The first quote of a match is a string's opening quote, or an escaped quote whose
    // string ends with the match's last quote; either way the walk leaves the match outside
    // every string, as the file does.
    const auto closing = FindClosingBrace(window, ph);
    if (!closing.has_value()) {
        return PhEndSearch::NO_END;
    }
    // The index counts from the window's start: with the window read at byte 4096 and the brace at
    // index 25, the stream goes to byte 4121.
    SeekTo(stream, position + static_cast<int64_t>(*closing));
    return PhEndSearch::FOUND;
}

// What follows a chunk's closing brace: another event, the end of the events array, or
// neither (the split cannot go on).
enum class AfterEvent { NEXT_EVENT, ARRAY_END, UNKNOWN };

AfterEvent ReadSeparator(std::istream& stream, int64_t end)
{
    // The bound keeps the look-ahead inside the range. At `end` itself the count is 0, the window
    // is empty and the answer is UNKNOWN.
    const std::string window = ReadWindow(stream, std::min(JSON_CHAR_WINDOW, end - Tell(stream)));
    const auto first = std::find_if_not(window.begin(), window.end(), IsJsonBlank);
    if (first == window.end()) {
        return AfterEvent::UNKNOWN;
    }
    if (*first == ',') {
        return AfterEvent::NEXT_EVENT;
    }
    return *first == ']' ? AfterEvent::ARRAY_END : AfterEvent::UNKNOWN;
}

// After the part's last event, which ends at `lastEventEnd`, the events array must end: a
// file cut off inside an event that has no "ph" yet would otherwise lose that event without a
// word. The stream is put back. Empty when the array ends.
std::string ArrayEndFailure(std::istream& stream, int64_t lastEventEnd, int64_t end)
{
    const int64_t position = Tell(stream);
    SeekTo(stream, lastEventEnd + 1);
    const AfterEvent next = lastEventEnd + 1 >= end ? AfterEvent::UNKNOWN : ReadSeparator(stream, end);
    // ReadSeparator left the stream in place, so this reads the same bytes again, now to tell a
    // file that just stops from one that goes on with other text.
    const std::string rest = ReadWindow(stream, std::min(JSON_CHAR_WINDOW, end - lastEventEnd - 1));
    SeekTo(stream, position);
    if (next == AfterEvent::ARRAY_END) {
        return {};
    }
    // An empty rest counts as blanks. The length test is needed because 1024 blanks say nothing
    // about the bytes behind them when more remain.
    const bool onlyBlanks = std::all_of(rest.begin(), rest.end(), IsJsonBlank) &&
                            end - lastEventEnd - 1 <= JSON_CHAR_WINDOW;
    if (next == AfterEvent::NEXT_EVENT || onlyBlanks) {
        return "The file is cut short" + At(end) + ": its events array does not end.";
    }
    return "Not JSON" + At(lastEventEnd + 1) + ": neither ',' nor ']' follows the event there.";
}

// The chunk loop of a range above the chunk step; the stream stands at start or on the key.
std::vector<JsonRange> SplitChunks(std::istream& stream, int64_t end, std::string* failure)
{
    const int64_t chunkBytes = JsonChunkBytes();
    std::vector<JsonRange> ranges;
    while (true) {
        const int64_t searchFrom = Tell(stream);
        // SeekChar does not know `end`, so a '{' it finds at or beyond that byte has to be refused
        // here.
        if (!SeekChar(stream, '{') || Tell(stream) >= end) {
            ServerLog::Info("Failed to find json format start position.");
            SayFailure(failure, "Not JSON" + At(searchFrom) + ": no event starts within " +
                                    std::to_string(JSON_CHAR_WINDOW) + " bytes.");
            return {};
        }
        const int64_t chunkStart = Tell(stream);
        bool last = chunkStart + chunkBytes >= end;
        PhEndSearch found = PhEndSearch::NO_PH;
        if (!last) {
            bool reachedEnd = false;
            // The cut is sought one step past the chunk's start: from byte 52428816 for a start of
            // 16 and a step of 52428800. If that byte lies behind the "ph" of the event it falls
            // in, the next "ph" is a later one and the chunk runs on to the end of that object.
            found = FindPhEndForward(stream, chunkStart + chunkBytes, end, reachedEnd);
            // The step landed inside the last event: no later "ph" can end this chunk, so it
            // is the last one and ends with the file's last event.
            last = found == PhEndSearch::NO_PH && reachedEnd;
        }
        // This also follows a forward search that found no "ph" up to `end`; the search then
        // starts over from the range's end, with the chunk's start as its lower bound.
        if (last) {
            found = FindPhEndBackward(stream, chunkStart, end);
        }
        if (found != PhEndSearch::FOUND) {
            LogPhEndFailure(found);
            ServerLog::Error("Failed to find ph json format.");
            SayFailure(failure, PhEndFailure(found, last ? chunkStart : chunkStart + chunkBytes, end, last));
            // The ranges collected so far are dropped too, since a caller must get a complete
            // split or none.
            return {};
        }
        const int64_t chunkEnd = Tell(stream);
        ranges.emplace_back(chunkStart, chunkEnd);
        // The forward search can also stop on the range's final byte. No separator can follow
        // there, so that chunk gets the same check as a last one.
        if (last || chunkEnd + 1 >= end) {
            const std::string cut = ArrayEndFailure(stream, chunkEnd, end);
            if (!cut.empty()) {
                ServerLog::Error("The events array does not end after the last event.");
                SayFailure(failure, cut);
                return {};
            }
            return ranges;
        }
        // ReadSeparator only peeks: the stream stays in front of the comma, and SeekChar in the
        // next round passes over it to the following '{'.
        SeekTo(stream, chunkEnd + 1);
        const AfterEvent next = ReadSeparator(stream, end);
        if (next == AfterEvent::ARRAY_END) {
            return ranges;
        }
        if (next == AfterEvent::UNKNOWN) {
            ServerLog::Error("Failed to find separator.");
            ServerLog::Error("Failed to find ph json format.");
            SayFailure(failure, "Not JSON" + At(chunkEnd + 1) + ": neither ',' nor ']' follows the event there.");
            return {};
        }
    }
}

}  // namespace

int64_t JsonChunkBytes()
{
    return Server::ParamsParser::Instance()->GetOption().traceChunkSize;
}

std::vector<JsonRange> SplitJsonTraceFile(const std::string& path, std::optional<std::pair<int64_t, int64_t>> range,
                                          std::string* failure)
{
    // Binary mode keeps stream positions equal to byte offsets; text mode on Windows translates
    // line ends.
    std::ifstream stream = OpenReadFileSafely(path, std::ios_base::in | std::ios_base::binary);
    if (!stream.is_open()) {
        ServerLog::Error("Split file failed to open json file. filePath:", path);
        SayFailure(failure, "The file cannot be opened for reading.");
        return {};
    }
    int64_t start = 0;
    int64_t end = 0;
    if (range.has_value()) {
        std::tie(start, end) = *range;
    } else {
        stream.seekg(0, std::ios_base::end);
        // A size that cannot be told comes out as -1, which SplitJsonRange rejects as a negative
        // end.
        end = Tell(stream);
    }
    return SplitJsonRange(stream, start, end, failure);
}

bool StartsCompressed(std::string_view bytes)
{
    // The casts matter where char is signed: 0x8b would then compare as -117 and never match.
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

bool IsCompressedFile(const std::string& path)
{
    std::ifstream stream = OpenReadFileSafely(path, std::ios_base::in | std::ios_base::binary);
    char head[2] = {};
    // A file of fewer than two bytes makes the read fail, so it counts as not compressed, as does
    // one that cannot be opened.
    return stream.is_open() && stream.read(head, sizeof(head)) && StartsCompressed(std::string_view(head, 2));
}

std::string CompressedTraceRefusal(const std::string& path)
{
    return path + " is gzip-compressed: compressed traces are not read and must be unpacked first.";
}

std::vector<JsonRange> SplitJsonRange(std::istream& stream, int64_t start, int64_t end, std::string* failure)
{
    stream.clear();
    stream.seekg(0, std::ios_base::end);
    const int64_t fileSize = Tell(stream);
    // An empty file given without a range arrives as (0, 0) and is caught by `start >= end`.
    if (start < 0 || end < 0 || start >= end || end > fileSize) {
        ServerLog::Error("Invalid position to split file, start position is % and end position is %.", start, end);
        SayFailure(failure, fileSize == 0 ? "The file is empty." : "It holds nothing between bytes " +
                                                                      std::to_string(start) + " and " +
                                                                      std::to_string(end) + ".");
        return {};
    }
    SeekTo(stream, start);
    // The result is used for a small range only. In a large one a missing key leaves the stream at
    // `start`, and the chunk loop takes the first '{' from there.
    const bool keyFound = SeekRegex(stream, SeekPattern::TRACE_EVENTS_KEY);
    if (end - start <= JsonChunkBytes()) {
        return SplitSmallJsonRange(stream, keyFound, start, end, failure);
    }
    return SplitChunks(stream, end, failure);
}

std::vector<JsonRange> SplitSmallJsonRange(std::istream& stream, bool keyFound, int64_t start, int64_t end,
                                           std::string* failure)
{
    if (!keyFound) {
        return {JsonRange{0, 0}};
    }
    const int64_t keyAt = Tell(stream);
    if (!SeekRegex(stream, SeekPattern::EVENT_ARRAY_START)) {
        ServerLog::Warn("Failed to find start position of json object format.");
        SayFailure(failure, "Not a trace" + At(keyAt) + ": no event array follows \"traceEvents\".");
        return {};
    }
    const int64_t arrayStart = Tell(stream);
    const PhEndSearch found = FindPhEndBackward(stream, start, end);
    if (found != PhEndSearch::FOUND) {
        LogPhEndFailure(found);
        SayFailure(failure, PhEndFailure(found, arrayStart, end, true));
        return {};
    }
    const int64_t lastEventEnd = Tell(stream);
    // The backward search is bounded by `start`, not by the array, so it may have found a "ph" in
    // front of the '['. A brace at or before the bracket shows that.
    if (arrayStart + 1 > lastEventEnd) {
        ServerLog::Warn("Failed to find legal end position of json object format.");
        SayFailure(failure, "Not a trace" + At(arrayStart) + ": no event of the array ends after it.");
        return {};
    }
    if (const std::string cut = ArrayEndFailure(stream, lastEventEnd, end); !cut.empty()) {
        ServerLog::Warn("The events array does not end after the last event.");
        SayFailure(failure, cut);
        return {};
    }
    // For `{"traceEvents":[{"ph":"X"}]}` the bracket is at 15 and the event's brace at 25, which
    // gives (16, 25).
    return {JsonRange{arrayStart + 1, lastEventEnd}};
}

bool SeekRegex(std::istream& stream, SeekPattern pattern)
{
    const std::string window = ReadWindow(stream, JSON_SEARCH_WINDOW);
    if (window.empty()) {
        ServerLog::Error("Seek regex. Failed to read file.");
        return false;
    }
    const size_t found = pattern == SeekPattern::TRACE_EVENTS_KEY ? window.find("\"traceEvents\"")
                                                                  : FindArrayStart(window);
    if (found == std::string::npos) {
        ServerLog::Warn("Can't find match regex:", PatternText(pattern));
        return false;
    }
    // ReadWindow restored the position, so Tell still gives the byte that index 0 of the window
    // stands for.
    SeekTo(stream, Tell(stream) + static_cast<int64_t>(found));
    return true;
}

PhEndSearch FindPhEnd(std::istream& stream, bool fromEnd, int64_t byteCount)
{
    // A larger count is cut to 1 MiB without notice. The two widening searches call FindPhEndIn
    // directly because this cap would defeat them.
    return FindPhEndIn(stream, fromEnd, std::min(byteCount, JSON_SEARCH_WINDOW));
}

PhEndSearch FindPhEndForward(std::istream& stream, int64_t from, int64_t end, bool& reachedEnd)
{
    // The windows are 1, 2, 4 and so on up to 64 MiB, seven tries at most. Each reads again from
    // `from`, so a "ph" or a brace split by the previous window's edge is seen whole.
    for (int64_t window = JSON_SEARCH_WINDOW;; window *= 2) {
        const int64_t count = std::min(window, end - from);
        reachedEnd = from + count == end;
        SeekTo(stream, from);
        const PhEndSearch found = FindPhEndIn(stream, false, count);
        if (found == PhEndSearch::FOUND || found == PhEndSearch::READ_FAILED || reachedEnd ||
            window >= JSON_WIDEST_WINDOW) {
            if (found != PhEndSearch::FOUND) {
                SeekTo(stream, from);
            }
            return found;
        }
    }
}

PhEndSearch FindPhEndBackward(std::istream& stream, int64_t lower, int64_t end)
{
    for (int64_t window = JSON_SEARCH_WINDOW;; window *= 2) {
        // With `end` at 3 MiB and `lower` at 0, the windows start at 2 MiB, 1 MiB and then 0,
        // where the bound stops the 4 MiB window from going negative.
        const int64_t from = std::max(end - window, lower);
        SeekTo(stream, from);
        const PhEndSearch found = FindPhEndIn(stream, true, end - from);
        // The walk from the last "ph" runs to `end` whatever the window: only a window that
        // holds no "ph" yet gains from widening.
        if (found != PhEndSearch::NO_PH || from == lower || window >= JSON_WIDEST_WINDOW) {
            return found;
        }
    }
}


bool SeekPhEnd(std::istream& stream, bool fromEnd, int64_t byteCount)
{
    const PhEndSearch result = FindPhEnd(stream, fromEnd, byteCount);
    LogPhEndFailure(result);
    return result == PhEndSearch::FOUND;
}

bool SeekChar(std::istream& stream, char character)
{
    const std::string window = ReadWindow(stream, JSON_CHAR_WINDOW);
    if (window.empty()) {
        ServerLog::Error("Seek char. Failed to read file.");
        return false;
    }
    // This is a plain byte search that does not skip strings. A match at the current position
    // counts and leaves the stream where it is.
    const size_t found = window.find(character);
    if (found == std::string::npos) {
        ServerLog::Error("Failed to find separator.");
        return false;
    }
    SeekTo(stream, Tell(stream) + static_cast<int64_t>(found));
    return true;
}

std::optional<size_t> FindClosingBrace(std::string_view window, size_t from)
{
    size_t depth = 0;
    JsonUtil::JsonStringTracker strings;
    for (size_t i = from; i < window.size(); ++i) {
        const char c = window[i];
        if (strings.Step(c)) {
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // Testing for zero before the decrement picks the enclosing object's brace and keeps
            // the unsigned depth from wrapping. In `"ph":"X","args":{"a":1}}` from 0, the depth
            // rises to 1 at index 16, returns to 0 at 22, and 23 is the answer.
            if (depth == 0) {
                return i;
            }
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace Vorn::Module::Timeline

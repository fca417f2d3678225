/*
 * Writes the line curve's SELECT from a slice name, track and offset, and takes such a statement
 * apart again. Both directions share the same four text pieces, with the values standing between
 * them. The reader walks the text with one position that each step moves forward, then rebuilds
 * the statement from what it found and accepts only an exact match.
 */
#include "modules/inference/LineCurveView.h"

#include <charconv>
#include <limits>

namespace Vorn::Module::QLV {

namespace {

constexpr const char* START = "SELECT timestamp - ";
constexpr const char* AFTER_OFFSET =
    " as startTime,AVG( duration ) OVER ( ) AS avg_duration,duration FROM slice WHERE track_id = ";
constexpr const char* AFTER_TRACK = " AND name = '";
constexpr const char* END = "' ORDER BY timestamp";

// The number of digits at `at` of `text`, moving `at` past them; none past int64 or where none.
std::optional<int64_t> ReadNumber(const std::string& text, size_t& at)
{
    // Parsed unsigned, so a minus sign is no number here. 9223372036854775808 fits the uint64 but
    // is refused by the limit below.
    uint64_t value = 0;
    const char* begin = text.data() + at;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end == begin || *begin == '+' ||
        value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
    }
    at += static_cast<size_t>(end - begin);
    return static_cast<int64_t>(value);
}

// Moves `at` only on a match; a text that ends too early is a mismatch.
bool Skip(const std::string& text, size_t& at, const std::string& expected)
{
    if (text.compare(at, expected.size(), expected) != 0) {
        return false;
    }
    at += expected.size();
    return true;
}

}  // namespace

std::string LineCurveSelect(const std::string& sliceName, uint64_t trackId, uint64_t offset)
{
    return START + std::to_string(offset) + AFTER_OFFSET + std::to_string(trackId) + AFTER_TRACK + sliceName + END;
}

std::optional<LineCurveView> ReadLineCurveView(const std::string& createView)
{
    const std::string head = "CREATE VIEW ";
    const size_t body = createView.find(std::string(" AS ") + START);
    if (createView.compare(0, head.size(), head) != 0 || body == std::string::npos) {
        return std::nullopt;
    }
    // Drops the four characters of " AS ", so that the text starts at SELECT.
    std::string select = createView.substr(body + 4);
    if (!select.empty() && select.back() == ';') {
        select.pop_back();
    }
    size_t at = 0;
    LineCurveView view;
    std::optional<int64_t> offset;
    std::optional<int64_t> track;
    // The order of these tests is the order of the text: each starts where the one before left
    // `at`.
    if (!Skip(select, at, START) || !(offset = ReadNumber(select, at)) || !Skip(select, at, AFTER_OFFSET) ||
        !(track = ReadNumber(select, at)) || !Skip(select, at, AFTER_TRACK)) {
        return std::nullopt;
    }
    // The name ends at the first quote. For 'a''b' that gives a, and the statement rebuilt from it
    // differs from the text, so the view is refused.
    const size_t quote = select.find('\'', at);
    if (quote == std::string::npos) {
        return std::nullopt;
    }
    view.offset = *offset;
    view.trackId = *track;
    view.name = select.substr(at, quote - at);
    // Written back, the parts must give the text itself: no other spelling of a number, no text after.
    if (LineCurveSelect(view.name, static_cast<uint64_t>(view.trackId), static_cast<uint64_t>(view.offset)) != select) {
        return std::nullopt;
    }
    return view;
}

}  // namespace Vorn::Module::QLV

/*
 * Folds UTF-8 text one code point at a time. ASCII takes a short path; other bytes are decoded,
 * looked up in a sorted table of ranges and encoded again. A byte that starts no well-formed
 * sequence is copied unchanged, so no input is refused.
 */
#include "common/CaseFold.h"

#include <algorithm>
#include <cstdint>

namespace Vorn {

namespace {

// Code points from `first` to `last`, `stride` apart, that fold by adding `delta`.
struct FoldRange {
    uint32_t first;
    uint32_t last;
    int32_t delta;
    uint32_t stride;  // 0: `first` alone
};

// Must stay sorted by `first` without overlaps: the lookup is a binary search that tests a single
// range.
constexpr FoldRange FOLD_RANGES[] = {
#include "common/CaseFoldTable.inc"
};

uint32_t FoldCodePoint(uint32_t code)
{
    // Finds the first range that starts beyond `code`; the one before it is the only one that can
    // hold it.
    const auto* after = std::upper_bound(std::begin(FOLD_RANGES), std::end(FOLD_RANGES), code,
                                         [](uint32_t value, const FoldRange& range) { return value < range.first; });
    if (after == std::begin(FOLD_RANGES)) {
        return code;
    }
    const FoldRange& range = *(after - 1);
    if (code > range.last) {
        return code;
    }
    // Inside the range, only code points on the stride fold: with `first` 0x100 and a stride of 2,
    // 0x102 folds and 0x101 stays.
    if (range.stride == 0 ? code != range.first : (code - range.first) % range.stride != 0) {
        return code;
    }
    // Widened to a signed type because `delta` may be negative.
    return static_cast<uint32_t>(static_cast<int64_t>(code) + range.delta);
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The code point that starts at `text[at]` and its length in bytes; length 0 when the bytes
// there are not a well-formed sequence.
size_t DecodeAt(std::string_view text, size_t at, uint32_t& code)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(byte)) {
            return 0;
        }
        code = (code << 6) | (byte & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code < 0xE000;
    // The minimum refuses overlong forms: C1 81 decodes to 0x41, below the 0x80 that two bytes
    // must reach.
    return code < minimum || code > 0x10FFFF || surrogate ? 0 : length;
}

// Expects a code point of at most 0x10FFFF. For example 0x43F becomes D0 BF: 0xC0 | 0x10, then
// 0x80 | 0x3F.
void Encode(uint32_t code, std::string& out)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

void FoldCaseInto(std::string_view text, std::string& out)
{
    // `text` must not view `out`, which is emptied before reading starts.
    out.clear();
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
            ++at;
            continue;
        }
        uint32_t code = 0;
        const size_t length = DecodeAt(text, at, code);
        // Only one byte is passed over, so decoding resumes at the next: E9 41 keeps E9 and still
        // folds 41 to 61.
        if (length == 0) {
            out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        Encode(FoldCodePoint(code), out);
        at += length;
    }
}

std::string FoldCase(std::string_view text)
{
    std::string out;
    FoldCaseInto(text, out);
    return out;
}

}  // namespace Vorn

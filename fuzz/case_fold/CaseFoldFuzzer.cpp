// Any bytes (a slice name of an imported trace, a search text) through FoldCase. Beyond "no
// crash": folding twice gives what folding once gave, well-formed UTF-8 stays well-formed,
// and the text never grows past three times its size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/CaseFold.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool IsWellFormedUtf8(std::string_view text)
{
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                              : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || (length == 2 && lead < 0xC2) || at + length > text.size()) {
            return false;
        }
        for (size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = Vorn::Fuzz::TextOf(data, size);
    const std::string folded = Vorn::FoldCase(text);
    if (Vorn::FoldCase(folded) != folded) {
        Vorn::Fuzz::Fail("folding a folded text changed it");
    }
    if (folded.size() > 3 * text.size()) {
        Vorn::Fuzz::Fail("the folded text grew past three times its size");
    }
    if (IsWellFormedUtf8(text) && !IsWellFormedUtf8(folded)) {
        Vorn::Fuzz::Fail("well-formed text folded into malformed text");
    }
    return 0;
}

#include "shell/core/TextUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

namespace Vorn::Shell {

namespace {

// Length of the UTF-8 sequence that starts at `lead`, or 0 for a byte that cannot start one.
size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// A byte that a quoting style writes as a fixed escape.
struct NamedEscape {
    char byte;
    std::string_view text;
};

// Wraps the text in double quotes. Bytes of `named` get their escape; other control
// bytes and DEL are written with `controlFormat` (one %x conversion of the byte).
std::string QuoteWith(std::string_view text, std::span<const NamedEscape> named, const char* controlFormat)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const auto escape =
            std::find_if(named.begin(), named.end(), [c](const NamedEscape& entry) { return entry.byte == c; });
        if (escape != named.end()) {
            out += escape->text;
        } else if (byte < 0x20 || byte == 0x7F) {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, controlFormat, byte);
            out += buffer;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = SequenceLength(lead);
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) {
                return false;
            }
        }
        if (length >= 3) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            // Overlong forms, UTF-16 surrogates and code points above U+10FFFF.
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string QuoteLogText(std::string_view text)
{
    static constexpr NamedEscape kLogEscapes[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\0', "\\0"},
    };
    return QuoteWith(text, kLogEscapes, "\\u{%x}");
}

std::string JsStringLiteral(std::string_view text)
{
    static constexpr NamedEscape kJsEscapes[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\b', "\\b"}, {'\f', "\\f"},
    };
    return QuoteWith(text, kJsEscapes, "\\u%04x");
}

std::string TrimAsciiWhitespace(std::string_view text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> SplitOnce(std::string_view text, char separator)
{
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) {
        return {std::string(text)};
    }
    return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::string SystemErrorText(int error)
{
    // strerrordesc_np, unlike strerror, is safe on any thread.
    const char* description = strerrordesc_np(error);
    return std::string(description != nullptr ? description : "Unknown error") + " (os error " +
           std::to_string(error) + ")";
}

}  // namespace Vorn::Shell

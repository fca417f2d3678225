#pragma once
// Small text helpers of the shell: UTF-8 checks and the two quoting styles it writes
// (log values and JavaScript string literals).

#include <string>
#include <string_view>
#include <vector>

namespace Vorn::Shell {

bool IsValidUtf8(std::string_view text);

// Log value quoting: "app_start" -> "\"app_start\"", a quote or backslash gets a
// backslash, line breaks and tabs their usual escapes, other control bytes \u{1b}.
std::string QuoteLogText(std::string_view text);

// JavaScript string literal in double quotes: C:\a"b -> "C:\\a\"b"; control characters
// become escape sequences so the literal stays on one line.
std::string JsStringLiteral(std::string_view text);

std::string TrimAsciiWhitespace(std::string_view text);

// Splits at the first occurrence of `separator`: "a|b|c" -> {"a", "b|c"}; no separator
// -> {text} alone.
std::vector<std::string> SplitOnce(std::string_view text, char separator);

std::string SystemErrorText(int error);

}  // namespace Vorn::Shell

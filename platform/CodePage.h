#pragma once
// Code pages. The process's narrow ("ANSI") code page is UTF-8 (65001) here; tests may
// pretend it is 936 (GBK) to exercise the conversions the backend makes on such systems.

#include <optional>
#include <string>

namespace Vorn::Platform {

inline constexpr unsigned CP_ACP_CODE_PAGE = 0;  // stands for GetACP()
inline constexpr unsigned CP_UTF16LE_CODE_PAGE = 1200;
inline constexpr unsigned CP_UTF8_CODE_PAGE = 65001;
inline constexpr unsigned CP_GBK_CODE_PAGE = 936;

// The process's narrow code page: 65001 unless an override is set.
unsigned GetACP();
// Test seam: 0 removes the override.
void SetACPOverride(unsigned codePage);

// Converts `text` (all its bytes, NULs included) from one code page to another with iconv
// (0 the narrow code page, 65001 UTF-8, 936 GBK, 1200 UTF-16LE). With `strict`, invalid
// input or a character the target cannot hold fails (empty optional); otherwise each such
// character becomes the target's replacement ("?" in GBK, U+FFFD in UTF-8 and UTF-16).
// An unknown code page always fails.
std::optional<std::string> ConvertCodePage(const std::string& text, unsigned fromCodePage, unsigned toCodePage,
                                           bool strict);

}  // namespace Vorn::Platform

#pragma once
// The "{}" formatter: builds texts (SQL above all) from a template and text arguments.
//
//   FormatString("SELECT * FROM {} WHERE {} = ?;", table, column)
//     -> "SELECT * FROM <table> WHERE <column> = ?;"
//   FormatString("{}.{}", a)            -> ""   (two placeholders, one argument)
//   FormatString("{{}}", std::string("x")) -> "{x}"
//
// Only the exact pair "{}" is a placeholder; there is no escape form. Argument text is
// inserted byte for byte and never searched again. Arguments are texts only (owned
// strings, string views, C strings); callers turn numbers into text themselves.

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

namespace Vorn::StringUtil {

namespace Detail {

// Number of non-overlapping "{}" pairs, scanned from the left.
size_t CountPlaceholders(std::string_view pattern);

// The template with the i-th "{}" replaced by args[i]; empty when the counts differ.
std::string FormatViews(const std::string& pattern, const std::string_view* args, size_t count);

}  // namespace Detail

template <typename... Args>
std::string FormatString(const std::string& pattern, const Args&... args)
{
    static_assert((std::is_convertible_v<const Args&, std::string_view> && ...),
                  "FormatString takes text arguments only; convert numbers to text first");
    const std::array<std::string_view, sizeof...(Args)> views{std::string_view(args)...};
    return Detail::FormatViews(pattern, views.data(), views.size());
}

}  // namespace Vorn::StringUtil

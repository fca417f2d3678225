/*
 * Fills a template's "{}" pairs with texts in one pass from left to right, after checking that
 * there are as many pairs as texts.
 */
#include "common/StringFormat.h"

namespace Vorn::StringUtil::Detail {

namespace {
constexpr std::string_view kPlaceholder = "{}";
}

size_t CountPlaceholders(std::string_view pattern)
{
    size_t count = 0;
    // Searching on behind the whole pair keeps matches apart: "{{}}" counts one, found at index 1.
    for (size_t at = pattern.find(kPlaceholder); at != std::string_view::npos;
         at = pattern.find(kPlaceholder, at + kPlaceholder.size())) {
        ++count;
    }
    return count;
}

std::string FormatViews(const std::string& pattern, const std::string_view* args, size_t count)
{
    // With equal counts, no find below can miss.
    if (CountPlaceholders(pattern) != count) {
        return {};
    }
    const std::string_view text(pattern);
    std::string result;
    size_t from = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = text.find(kPlaceholder, from);
        result.append(text.substr(from, at - from));
        result.append(args[i]);
        from = at + kPlaceholder.size();
    }
    result.append(text.substr(from));
    return result;
}

}  // namespace Vorn::StringUtil::Detail

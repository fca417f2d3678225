/*
 * Compares origins as plain text, case-sensitively and without parsing a URL: the shell's origin
 * must match whole, a loopback base may be followed by nothing or by a colon and a port.
 */
#include "server/OriginPolicy.h"

#include <algorithm>

namespace Vorn::Server {

namespace {

constexpr size_t kMaxPortDigits = 5;

bool IsLoopbackOrigin(std::string_view origin, std::string_view base)
{
    if (origin.substr(0, base.size()) != base) {
        return false;
    }
    const std::string_view rest = origin.substr(base.size());
    if (rest.empty()) {
        return true;
    }
    if (rest.front() != ':') {
        return false;
    }
    const std::string_view digits = rest.substr(1);
    return !digits.empty() && digits.size() <= kMaxPortDigits &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsOriginAllowed(std::string_view origin)
{
    return origin == SHELL_ORIGIN || IsLoopbackOrigin(origin, "http://localhost") ||
           IsLoopbackOrigin(origin, "http://127.0.0.1");
}

}  // namespace Vorn::Server

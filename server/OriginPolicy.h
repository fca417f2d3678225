#pragma once
// Which web pages may open the backend's WebSocket. Browsers send the page's origin with
// every upgrade; only the front end's own pages may talk to the backend.

#include <string_view>

namespace Vorn::Server {

// The origin of the pages the desktop shell serves from its resource protocol.
inline constexpr const char SHELL_ORIGIN[] = "morvenic://app";

// "http://localhost", "http://127.0.0.1", either with ":<port>", and SHELL_ORIGIN pass;
// anything else, "null" included, does not. An upgrade without an Origin header does not
// come from a browser page and is not judged here.
bool IsOriginAllowed(std::string_view origin);

}  // namespace Vorn::Server

#pragma once

#include <string>
#include <string_view>

namespace Vorn::Core {

// A plain HTTP route a plug-in may offer beside the WebSocket: GET (method 0) passes the
// query text, POST the body; the output text becomes the response body.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    virtual bool Handle(std::string_view input, std::string& output) = 0;

    int method = 0;
};

}  // namespace Vorn::Core

#pragma once
// The handler of the shell's custom scheme: the front end's files are served from
// <executable folder>/resources/profiler/frontend, addressed by request paths under
// "/resources/profiler/frontend/", and "/acp-startup-status" answers the companion
// server's state. Nothing outside the front-end root is ever read.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Vorn::Shell {

inline constexpr std::string_view kFrontendPathPrefix = "/resources/profiler/frontend/";
inline constexpr std::string_view kCompanionStatusPath = "/acp-startup-status";

struct ResourceResponse {
    int status = 200;
    std::string contentType;
    std::optional<std::string> cacheControl;
    std::string body;
};

// Error texts stay inside the handler; the log only gets the reason word.
struct ResourcePathError {
    std::string message;
};

// Maps a request path (still percent-encoded) to a canonical file inside the root.
//   prefix + "index.html"       -> <root>/index.html
//   prefix + "../server/x"      -> error "invalid resource path"
//   prefix + "a%2F..%2Fb"       -> error (".." after decoding)
std::variant<std::filesystem::path, ResourcePathError> ResolveResourcePath(const std::filesystem::path& executableFolder,
                                                                           std::string_view requestPath);

// By the text after the last "." of the whole path, lower case only: "app.js" ->
// "text/javascript", "APP.JS" -> "text/html".
std::string MimeTypeForExtension(std::string_view requestPath);

// The file name for the log when the path is plain (letters, digits, "-", ".", "/", "_",
// no empty, "." or ".." piece); none otherwise, so odd request text never reaches the log.
std::optional<std::string> ResourceLogName(std::string_view requestPath);

ResourceResponse BuildResourceResponse(int status, std::string contentType, std::string body);

// One request: `requestPath` is the path of the request address without its query.
// `companionStatus` answers the status endpoint (QueryCompanionStatus in the program).
ResourceResponse HandleResourceRequest(const std::filesystem::path& executableFolder, std::string_view requestPath,
                                       const std::function<std::string()>& companionStatus);

}  // namespace Vorn::Shell

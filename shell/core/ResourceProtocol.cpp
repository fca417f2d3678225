/*
 * Answers a request path either with the companion's state or with a front-end file. A file
 * request is decoded, checked for the prefix, split into plain names, appended to the canonical
 * root and made canonical again, and it is read only if the result still lies below that root.
 * Failures travel back as values, and HandleResourceRequest turns them all into the same 404, so
 * the cause shows only in the log. The log name and the content type are taken from the path as it
 * was sent, not from the decoded one. No state is kept between requests.
 */
#include "shell/core/ResourceProtocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/core/ChildProcess.h"
#include "shell/core/ShellLog.h"
#include "shell/core/TextUtil.h"

namespace Vorn::Shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidPath = "invalid resource path";
constexpr std::string_view kRootEscapes = "resource root escapes expected static location";
constexpr std::string_view kPathEscapes = "resource path escapes resource root";

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes exactly once: "%252e" becomes "%2e" and stays that way. A "+" is not turned into a
// blank.
std::optional<std::string> PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // i + 2 is the index of the second digit. In "a%2" the sign is at 1 and 3 >= 3 refuses it;
        // in "%41" 2 < 3 holds and the digits give 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment has already accounted for the percent
        // sign.
        i += 2;
    }
    // Tested on the finished bytes, because one character may be spread over several escapes, as
    // in "%C3%A9".
    if (!IsValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

// Follows all links and needs the path to exist; a missing file or a failed lookup gives nothing
// instead of an exception.
std::optional<fs::path> Canonical(const fs::path& path)
{
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return result;
}

// Compares whole components, so "/srv/frontend-old" does not count as below "/srv/frontend", which
// a plain text comparison would accept. A path equal to the prefix passes.
bool StartsWithComponents(const fs::path& path, const fs::path& prefix)
{
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (p == path.end() || *p != *q) {
            return false;
        }
    }
    return true;
}

// Canonical <exe>/resources/profiler/frontend, where no link or differently spelt name
// in the chain leads elsewhere.
std::variant<fs::path, ResourcePathError> FrontendRoot(const fs::path& executableFolder)
{
    // The executable folder itself may be reached through links; only the three names below it
    // must be real folders spelt exactly so.
    auto root = Canonical(executableFolder);
    if (!root) {
        return ResourcePathError{"cannot resolve executable folder"};
    }
    for (const char* name : {"resources", "profiler", "frontend"}) {
        const fs::path appended = *root / name;
        const auto canonical = Canonical(appended);
        if (!canonical) {
            return ResourcePathError{"cannot resolve resource root"};
        }
        // If "profiler" were a link to /data/x, the canonical form would be /data/x and differ
        // from the appended path.
        if (*canonical != appended) {
            return ResourcePathError{std::string(kRootEscapes)};
        }
        root = canonical;
    }
    return *root;
}

// The names of a remainder such as "assets/app.js"; a leading "." piece, "..", a
// leading "/" or a backslash make it invalid. Repeated "/" and inner "." vanish.
std::optional<std::vector<std::string>> PlainNames(std::string_view remainder)
{
    if (remainder.empty() || remainder.front() == '/' || remainder.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    size_t begin = 0;
    bool first = true;
    // The "<=" admits one last empty piece after a trailing "/"; after the final piece begin is
    // size + 1 and the loop ends. "assets//./app.js" yields the pieces "assets", "", "." and
    // "app.js", of which the first and last are kept.
    while (begin <= remainder.size()) {
        size_t end = remainder.find('/', begin);
        if (end == std::string_view::npos) {
            end = remainder.size();
        }
        const std::string_view piece = remainder.substr(begin, end - begin);
        if (piece == "..") {
            return std::nullopt;
        }
        if (piece == ".") {
            if (first) {
                return std::nullopt;
            }
        } else if (!piece.empty()) {
            names.emplace_back(piece);
        }
        first = false;
        begin = end + 1;
    }
    if (names.empty()) {
        return std::nullopt;
    }
    return names;
}

// Plain ASCII ranges do not depend on the locale. "%" is not among them, so a path with any escape
// after the prefix gets no log name.
bool IsLogNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

// Reads a regular file whole; a folder or an unreadable file is an error.
std::optional<std::string> ReadWholeFile(const fs::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return std::nullopt;
    }
    struct stat info {};
    // Opening a folder for reading succeeds, so the type has to be asked for. Asking the
    // descriptor rather than the path makes sure that the thing checked is the thing read.
    if (::fstat(fd.Get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        // Zero means end of file, so an empty file is a success with empty content.
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

ResourceResponse NotFound()
{
    return BuildResourceResponse(404, "text/html", "Not Found");
}

}  // namespace

std::variant<fs::path, ResourcePathError> ResolveResourcePath(const fs::path& executableFolder,
                                                              std::string_view requestPath)
{
    const auto decoded = PercentDecode(requestPath);
    if (!decoded) {
        return ResourcePathError{"invalid percent encoding"};
    }
    // The prefix is compared after decoding, so a path with escaped letters in the prefix matches
    // as well.
    if (decoded->rfind(kFrontendPathPrefix, 0) != 0) {
        return ResourcePathError{std::string(kInvalidPath)};
    }
    const std::string_view remainder = std::string_view(*decoded).substr(kFrontendPathPrefix.size());

    // The root is resolved before the names are checked, so a missing root is reported even when
    // the rest of the path is invalid too.
    auto root = FrontendRoot(executableFolder);
    if (auto* error = std::get_if<ResourcePathError>(&root)) {
        return *error;
    }
    const auto names = PlainNames(remainder);
    if (!names) {
        return ResourcePathError{std::string(kInvalidPath)};
    }
    // FrontendRoot answers a canonical path already.
    const fs::path& canonicalRoot = std::get<fs::path>(root);
    fs::path candidate = canonicalRoot;
    // Appending an absolute path would replace the root, but no name can hold a "/" since
    // PlainNames split the text there.
    for (const std::string& name : *names) {
        candidate /= name;
    }
    const auto file = Canonical(candidate);
    if (!file) {
        return ResourcePathError{"resource not found"};
    }
    // PlainNames has already refused "..", but a link inside the root may still lead out of it.
    // The test therefore looks at the canonical file, not at the candidate.
    if (!StartsWithComponents(*file, canonicalRoot)) {
        return ResourcePathError{std::string(kPathEscapes)};
    }
    return *file;
}

std::string MimeTypeForExtension(std::string_view requestPath)
{
    const size_t dot = requestPath.rfind('.');
    if (dot == std::string_view::npos) {
        return "text/html";
    }
    // The path is still encoded here, so "app%2Ejs" holds no dot and gets "text/html". A dot in a
    // folder name counts as well: "v1.2/readme" has the extension "2/readme" and also falls
    // through to "text/html".
    const std::string_view extension = requestPath.substr(dot + 1);
    if (extension == "js") {
        return "text/javascript";
    }
    if (extension == "css") {
        return "text/css";
    }
    if (extension == "svg") {
        return "image/svg+xml";
    }
    if (extension == "png") {
        return "image/png";
    }
    if (extension == "wasm") {
        return "application/wasm";
    }
    return "text/html";
}

std::optional<std::string> ResourceLogName(std::string_view requestPath)
{
    if (requestPath.rfind(kFrontendPathPrefix, 0) != 0) {
        return std::nullopt;
    }
    const std::string_view remainder = requestPath.substr(kFrontendPathPrefix.size());
    for (const char c : remainder) {
        if (!IsLogNameCharacter(c)) {
            return std::nullopt;
        }
    }
    std::string_view last;
    size_t begin = 0;
    for (;;) {
        const size_t end = remainder.find('/', begin);
        const std::string_view piece =
            remainder.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        // A trailing "/" leaves an empty last piece and is refused here, so an accepted path
        // always ends in a file name: "assets/app.js" gives "app.js".
        if (piece.empty() || piece == "." || piece == "..") {
            return std::nullopt;
        }
        last = piece;
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }
    return std::string(last);
}

// Leaves cacheControl unset; the status branch of HandleResourceRequest adds it afterwards.
ResourceResponse BuildResourceResponse(int status, std::string contentType, std::string body)
{
    ResourceResponse response;
    response.status = status;
    response.contentType = std::move(contentType);
    response.body = std::move(body);
    return response;
}

ResourceResponse HandleResourceRequest(const fs::path& executableFolder, std::string_view requestPath,
                                       const std::function<std::string()>& companionStatus)
{
    // An empty path becomes "/", which matches neither the status path nor the prefix and so ends
    // as a 404.
    const std::string_view path = requestPath.empty() ? std::string_view("/") : requestPath;
    if (path == kCompanionStatusPath) {
        ResourceResponse response =
            BuildResourceResponse(200, "application/json", "{\"status\":\"" + companionStatus() + "\"}");
        // The state can change between two requests, so a stored answer must not be reused.
        response.cacheControl = "no-store";
        return response;
    }

    const std::string logName = ResourceLogName(path).value_or("<redacted>");
    const auto resolved = ResolveResourcePath(executableFolder, path);
    // A missing file lands here too, because resolving needs it to exist; "read_failed" below is
    // left for files that resolve but cannot be read, and for folders.
    if (std::holds_alternative<ResourcePathError>(resolved)) {
        LogShellEvent(ShellLogLevel::Warn, "resource_read_failed",
                      {LogField::Text("resource_name", logName), LogField::Text("reason", "invalid_path")});
        return NotFound();
    }
    auto content = ReadWholeFile(std::get<fs::path>(resolved));
    if (!content) {
        LogShellEvent(ShellLogLevel::Warn, "resource_read_failed",
                      {LogField::Text("resource_name", logName), LogField::Text("reason", "read_failed")});
        return NotFound();
    }
    std::string mime = MimeTypeForExtension(path);
    // Has to run before the return, which moves `mime` away.
    LogShellEvent(ShellLogLevel::Debug, "resource_read_succeeded",
                  {LogField::Text("resource_name", logName), LogField::Text("response_mime", mime)});
    return BuildResourceResponse(200, std::move(mime), std::move(*content));
}

}  // namespace Vorn::Shell

#include "database/NormalizeFilePath.h"

#include "framework/FileUtil.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Vorn::Module {

namespace {

std::string WithForwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The absolute, lexically normal form of `path`; empty when it cannot be made.
std::string AbsoluteForm(const std::string& path)
{
    if (path.empty()) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error) {
        return {};
    }
    return absolute.lexically_normal().string();
}

// When no absolute form can be made: an absolute input as it is, else the current folder
// joined with the input.
std::string FallbackForm(const std::string& path)
{
    if (FileUtil::IsAbsolutePath(path)) {
        return path;
    }
    return FileUtil::JoinPath(FileUtil::GetCurrPath(), path);
}

}  // namespace

std::string NormalizeFilePath(const std::string& path)
{
    if (path.empty()) {
        return {};
    }
    // Both separators are accepted; the text ends at its first NUL like any C path.
    const std::string input = WithForwardSlashes(path.substr(0, path.find('\0')));
    std::string normalized = AbsoluteForm(input);
    if (normalized.empty()) {
        normalized = FallbackForm(WithForwardSlashes(path));
    }
    return WithForwardSlashes(normalized);
}

}  // namespace Vorn::Module

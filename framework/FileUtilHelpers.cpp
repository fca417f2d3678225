// Path text, listing, search, copy and command helpers of Vorn::FileUtil.

#include <algorithm>
#include <mutex>
#include <system_error>

#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace Vorn {

namespace fs = std::filesystem;

namespace {

// Pieces between "/" separators: empty pieces at the start and between separators are
// kept, an empty piece after the last separator is not.
std::vector<std::string> SplitAtSlash(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t from = 0;
    // "/data/x.db" becomes "", "data", "x.db": the leading slash yields an empty first piece,
    // which GetGrandparentName counts on.
    for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', from)) {
        pieces.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    // A trailing slash adds no piece ("/a/" gives "" and "a"), but an empty text still gives one
    // empty piece, so the result is never empty.
    if (from < text.size() || pieces.empty()) {
        pieces.push_back(text.substr(from));
    }
    return pieces;
}

void CollectMatches(const fs::path& folder, int depth, const std::regex& pattern, std::vector<std::string>& found)
{
    // The limit itself is still searched: starting at 0, the folder at depth 20 is read and those
    // at 21 are not.
    if (depth > FileUtil::MAX_SEARCH_DEPTH) {
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A subfolder that cannot be opened contributes nothing, and the search goes on with its
    // siblings.
    if (ec) {
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return;
        }
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // Tested before descending, so a hidden folder drops out with everything below it. The
        // starting folder's own name is not tested.
        if (Platform::IsHiddenName(name)) {
            continue;
        }
        std::error_code kindError;
        // is_directory() follows links, so the second test is what keeps a link to a parent folder
        // from sending the search in circles. A link to a regular file passes the branch below and
        // can be found.
        if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
            CollectMatches(entry.path(), depth + 1, pattern, found);
        } else if (entry.is_regular_file(kindError) && std::regex_match(name, pattern)) {
            found.push_back(entry.path().string());
        }
    }
}

}  // namespace

int64_t FileUtil::GetFileSize(const std::string& path)
{
    std::error_code ec;
    const fs::path longPath = ConvertToLongPathW(path);
    if (!fs::is_regular_file(longPath, ec)) {
        // 0 stands for an empty file as well, so a caller cannot tell the two apart by this
        // result.
        return 0;
    }
    const auto size = fs::file_size(longPath, ec);
    return ec ? 0 : static_cast<int64_t>(size);
}

std::vector<std::string> FileUtil::FindFirstByRegex(const std::string& folder, int depth, const std::regex& pattern)
{
    std::vector<std::string> found;
    CollectMatches(ConvertToLongPathW(folder), depth, pattern, found);
    // Directory order is unspecified; sorting makes the result repeatable. The order is that of
    // the text, so "run10" comes before "run2".
    std::sort(found.begin(), found.end());
    return found;
}

std::string FileUtil::ReadCommandOutput(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        return {};
    }
    auto captured = Platform::RunAndCapture(arguments);
    // A program that could not be started and one that printed nothing both give an empty text.
    return captured ? std::move(captured->output) : std::string();
}

namespace {

std::mutex& FolderPickerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out a bare reference, so callers hold FolderPickerMutex for as long as they use it.
std::function<std::string()>& FolderPickerForTesting()
{
    static std::function<std::string()> picker;
    return picker;
}

}  // namespace

std::string FileUtil::ReadFolderPickerOutput()
{
    std::lock_guard<std::mutex> guard(FolderPickerMutex());
    const auto& picker = FolderPickerForTesting();
    // The picker runs with the mutex held. It must not call ReadFolderPickerOutput or
    // SetFolderPickerForTesting itself, because the mutex is not recursive.
    return picker ? picker() : std::string();
}

void FileUtil::SetFolderPickerForTesting(std::function<std::string()> picker)
{
    std::lock_guard<std::mutex> guard(FolderPickerMutex());
    FolderPickerForTesting() = std::move(picker);
}

std::string FileUtil::JoinPath(const std::string& folder, const std::string& name)
{
    // An empty folder adds no slash; otherwise "" and "x" would become "/x", a path from the root.
    // A name with a leading slash is appended as it stands, unlike with the path operator "/",
    // which would drop the folder.
    if (!folder.empty() && !Platform::IsPathSeparator(folder.back())) {
        return folder + "/" + name;
    }
    return folder + name;
}

std::string FileUtil::JoinPath(const std::string& folder, const char* name)
{
    // The explicit std::string selects the other overload; passing the pointer on would call this
    // one again. A null name counts as empty, so "/data" gives "/data/".
    return JoinPath(folder, std::string(name == nullptr ? "" : name));
}

bool FileUtil::ListFiles(const std::string& folder, std::vector<std::string>& folders,
                         std::vector<std::string>& files, bool checkEntries)
{
    std::error_code ec;
    fs::directory_iterator it(ConvertToLongPathW(folder), ec);
    if (ec) {
        // Both lists are still untouched at this point.
        return false;
    }
    // The platform gives no order; sort so that callers taking "the first" entry agree.
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        if (!Platform::IsHiddenName(it->path().filename().string())) {
            entries.push_back(*it);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });

    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // The check needs the joined path, since a bare name would be looked up in the current
        // folder.
        if (checkEntries && !CheckPathSecurity(JoinPath(folder, name), MODE_LIST_ENTRY).passed) {
            continue;
        }
        // Links are followed, so a link to a folder is listed as a folder. Whatever is not a
        // folder, or whose kind cannot be read, lands in `files`.
        std::error_code kindError;
        (entry.is_directory(kindError) ? folders : files).push_back(name);
        // Names the caller had in the lists before the call count towards the limit and are
        // cleared with the rest.
        if (folders.size() + files.size() > MAX_LISTED_ENTRIES) {
            Server::ServerLog::Warn("There are too many sub files in the folder");
            folders.clear();
            files.clear();
            return true;
        }
    }
    return true;
}

std::string FileUtil::GetFileName(const std::string& path)
{
    const size_t at = Platform::FindLastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string FileUtil::GetParentPath(const std::string& path)
{
    const size_t at = Platform::FindLastSeparator(path);
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string FileUtil::GetGrandparentName(const std::string& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(ConvertToLongPathW(path), ec);
    if (ec || path.empty()) {
        return {};
    }
    std::string text = absolute.lexically_normal().string();
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::vector<std::string> pieces = SplitAtSlash(text);
    // The third piece from the end is wanted, and with fewer than three the unsigned index would
    // wrap around. "/data/run1/device_0/x.db" has five pieces, the first one empty, so index 2
    // gives "run1"; "/a/x.db" has three and gives the empty first one.
    if (pieces.size() <= 2) {
        return {};
    }
    return pieces[pieces.size() - 3];
}

bool FileUtil::CopyFileToDir(const std::string& source, const std::string& target)
{
    if (!CheckPathSecurity(source, MODE_READ).passed) {
        Server::ServerLog::Error("Source file path is invalid when copy file.");
        return false;
    }
    // The target has to carry a folder part: for a bare "x.db" the parent is empty, which
    // CheckPathSecurity refuses.
    if (!CheckPathSecurity(GetParentPath(target), MODE_WRITE_DIR).passed) {
        Server::ServerLog::Error("Target directory is invalid or not writable when copy file.");
        return false;
    }
    std::error_code ec;
    const bool copied = fs::copy_file(ConvertToLongPathW(source), ConvertToLongPathW(target),
                                      fs::copy_options::overwrite_existing, ec);
    return copied && !ec;
}

std::string FileUtil::GetProfilerInfoId(const std::string& path)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    // For "/run/a/x.db" the folder listed is "/run". A folder that cannot be listed or holds no
    // usable file gives the path back as the id.
    if (!ListFiles(GetParentPath(GetParentPath(path)), folders, files, true) || files.empty()) {
        return path;
    }
    // The dot before "json" matches any character, as the file naming has always allowed.
    static const std::regex infoName("^profiler_info_[0-9]{1,5}.json$");
    // The first match in sorted order wins, so "profiler_info_10.json" is taken before
    // "profiler_info_2.json".
    for (const auto& name : files) {
        if (!std::regex_match(name, infoName)) {
            continue;
        }
        const size_t underscore = name.rfind('_');
        const size_t dot = name.rfind('.');
        // The pattern also admits a name such as "profiler_info_7_json", which has no dot to end
        // the number; the whole name is then the id.
        if (underscore == std::string::npos || dot == std::string::npos) {
            return name;
        }
        // In "profiler_info_12.json" the underscore is at 13 and the dot at 16, so two characters
        // from 14 on give "12".
        return dot > underscore ? name.substr(underscore + 1, dot - underscore - 1) : name.substr(underscore + 1);
    }
    return path;
}

std::vector<std::string> FileUtil::FindFilesByRegex(const std::string& path, const std::regex& pattern)
{
    if (IsDirectory(path)) {
        return FindFirstByRegex(path, 0, pattern);
    }
    // Only the name is looked at: a path that does not exist is returned too when its name
    // matches.
    if (std::regex_match(GetFileName(path), pattern)) {
        return {path};
    }
    return {};
}

std::vector<std::string> FileUtil::FindFilesByNamePattern(const std::string& path, const std::string& pattern)
{
    // "." does not match a line break in ECMAScript patterns, while this class matches every
    // character. The end of the name stays bound: "trace" finds "xtrace" but not "trace.db".
    static const std::string ANY_PREFIX = "[\\s\\S]*";
    return FindFilesByRegex(path, std::regex(ANY_PREFIX + pattern, std::regex::ECMAScript));
}

std::vector<std::string> FileUtil::FindFilesWithFilter(const std::string& path, const std::string& name)
{
    std::vector<std::string> found;
    for (auto& file : FindFilesByRegex(path, std::regex(".*"))) {
        // The name is compared as plain text after a search for everything, so a dot or bracket in
        // it has no special meaning.
        if (GetFileName(file) == name) {
            found.push_back(std::move(file));
        }
    }
    return found;
}

bool FileUtil::FindIfDbTypeByRegex(const std::string& path, const std::string& /*firstPattern*/,
                                   const std::string& secondPattern)
{
    try {
        return !FindFilesByRegex(path, std::regex(secondPattern, std::regex::ECMAScript)).empty();
    } catch (const std::regex_error&) {
        // A malformed pattern counts as no match here, whereas FindFilesByNamePattern lets the
        // exception reach its caller.
        return false;
    }
}

bool FileUtil::IsDirectory(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(ConvertToLongPathW(path), ec);
}

}  // namespace Vorn

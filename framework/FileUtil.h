#pragma once
// File checks and helpers of the framework. Every file or folder the backend touches is
// checked first with CheckPathSecurity.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace Vorn {

// What a path leads to, links followed: two paths with equal identities name the same
// file or folder.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

struct PathCheckResult {
    bool passed = false;
    std::string reason;  // empty when passed
};

class FileUtil {
public:
    // Check modes: what the path is about to be used for.
    static constexpr int MODE_LIST_ENTRY = 1;   // an entry of a listed folder
    static constexpr int MODE_WRITE_DIR = 2;    // a folder a file is written into
    static constexpr int MODE_READ = 4;         // a file or folder to be read
    static constexpr int MODE_DATABASE = 8;     // a database file

    static constexpr size_t MAX_PATH_BYTES = 4096;
    static constexpr size_t MAX_NAME_BYTES = 255;

    // Strict mode (the default) also refuses symbolic links and group- or world-writable
    // targets. The shell starts the backend with "--notStrict".
    static void SetStrictMode(bool strict);
    static bool IsStrictMode();

    // Always: not empty, no NUL byte, within the length limits, exists, of the right kind
    // for the mode, and accessible as the mode needs:
    //   1 list entry  a regular file or folder, readable
    //   2 write dir   a folder, writable and searchable
    //   4 read        a regular file (readable) or folder (readable and searchable)
    //   8 database    a regular file, readable
    // Modes may be or-ed together; every named check must pass. `reason` says what failed.
    static PathCheckResult CheckPathSecurity(const std::string& path, int mode);

    // Why a file cannot be written in place, together with what SQLite keeps beside it (its
    // journal or write-ahead log): "the folder /data/run cannot be written (Read-only file
    // system)" or "the file /data/run/x.db cannot be written (Permission denied)". Empty when
    // both can be written, when the file does not exist yet and its folder can be written, and
    // when the folder does not exist.
    static std::string InPlaceWriteRefusal(const std::string& file);

    // The platform's long form of a path; on this platform the path itself.
    static std::filesystem::path ConvertToLongPathW(const std::string& path);

    // Replaces each path by its canonical form (absolute, links and "." / ".." resolved).
    // False, with the reason in `errorText`, when a path does not exist or cannot be
    // resolved; the list is then left unchanged.
    static bool ConvertToRealPath(std::string& errorText, std::vector<std::string>& paths);
    static bool ConvertToRealPath(std::string& errorText, std::string& path);

    // False when the path is longer than GetFilePathLengthLimit() bytes or one of its
    // components is longer than MAX_NAME_BYTES.
    static bool CheckFilePathLength(const std::string& path);
    static size_t GetFilePathLengthLimit() { return MAX_PATH_BYTES; }
    // True when the path holds a byte no path of a user may hold: NUL or another control
    // character (below 0x20, and 0x7F). Every other byte is a legal name here ("run's",
    // "a;b", "x$y"): no path reaches a shell or SQL text, so no wider list is needed.
    static bool CheckPathInvalidChar(std::string_view path);
    // True when the size of the entry at `path` is at most `limit` bytes; with `mustBeFile`
    // anything but an existing regular file fails.
    static bool CheckFileSize(const std::string& path, bool mustBeFile, int64_t limit);
    // The platform's long form of a path as text; on this platform the path itself.
    static std::string ConvertToLongPath(const std::string& path);
    static bool IsAbsolutePath(const std::string& path);
    // The process's current folder, without a trailing separator.
    static std::string GetCurrPath();
    // True when `child` lies inside `parent` (both taken in their lexical absolute form);
    // a path is not inside itself.
    static bool IsSubDir(const std::string& parent, const std::string& child);
    static bool IsRegularFile(const std::string& path);
    static bool IsFilePathExist(const std::string& path);
    static bool CheckFilePathExist(const std::string& path) { return IsFilePathExist(path); }

    // ---- Further file and path helpers (common/) ----
    // Implemented in framework/FileUtilHelpers.cpp. Paths are narrow UTF-8 texts; helpers
    // that take a path apart accept both "/" and "\\" as separators.

    // Size in bytes of the file at `path`; 0 when it cannot be read (missing, not a file).
    static int64_t GetFileSize(const std::string& path);
    // Full paths of the regular files below `folder` whose names fully match `pattern`,
    // sorted by path. `depth` is the level of `folder` itself (callers pass 0); the search
    // goes at most MAX_SEARCH_DEPTH levels down, skips hidden entries and does not follow
    // links to folders. An unreadable folder gives an empty list.
    static constexpr int MAX_SEARCH_DEPTH = 20;
    static std::vector<std::string> FindFirstByRegex(const std::string& folder, int depth, const std::regex& pattern);

    // Runs a program (arguments[0], looked up in PATH) with the given arguments, never through
    // a shell, and returns everything it wrote to its standard output; empty when it cannot
    // be started. Its exit status is not looked at.
    static std::string ReadCommandOutput(const std::vector<std::string>& arguments);
    // The interactive folder picker of other platforms; there is none here, so no folder is
    // ever chosen and the result is empty.
    static std::string ReadFolderPickerOutput();
    // Tests choose what the picker prints; an empty function restores the picker above.
    static void SetFolderPickerForTesting(std::function<std::string()> picker);

    // folder + "/" + name, unless folder is empty or already ends in "/" or "\\".
    static std::string JoinPath(const std::string& folder, const std::string& name);
    static std::string JoinPath(const std::string& folder, const char* name);
    // Appends the names of the folder's entries to `folders` and `files` (sorted by name;
    // hidden entries skipped; with `checkEntries`, entries refused by CheckPathSecurity mode 1
    // skipped). Beyond MAX_LISTED_ENTRIES names in both lists together, both lists are
    // emptied, a warning is logged and the result is still true. False when the folder cannot
    // be listed.
    static constexpr size_t MAX_LISTED_ENTRIES = 100000;
    static bool ListFiles(const std::string& folder, std::vector<std::string>& folders,
                          std::vector<std::string>& files, bool checkEntries);
    // "a/b\\c.txt" -> "c.txt"; "a/b/" -> "".
    static std::string GetFileName(const std::string& path);
    // "a/b/c.txt" -> "a/b"; "c.txt" -> "".
    static std::string GetParentPath(const std::string& path);
    // Name of the folder two levels above the last component of the absolute path:
    // "/data/run1/device_0/x.db" -> "run1"; "" when there is none.
    static std::string GetGrandparentName(const std::string& path);
    // Copies `source` to the file `target` (replaced when it exists) after checking the
    // source (mode 4) and the target's folder (mode 2).
    static bool CopyFileToDir(const std::string& source, const std::string& target);
    // The number N of a "profiler_info_N.json" file two folders above `path`, or `path`.
    static std::string GetProfilerInfoId(const std::string& path);
    // A folder: FindFirstByRegex(path, 0, pattern). Otherwise the path itself when its file
    // name fully matches the pattern, else nothing.
    static std::vector<std::string> FindFilesByRegex(const std::string& path, const std::regex& pattern);
    // FindFilesByRegex with `pattern` searched in the file name (anything may come before it):
    // "cluster_analysis\\.db$" finds "x_cluster_analysis.db".
    static std::vector<std::string> FindFilesByNamePattern(const std::string& path, const std::string& pattern);
    // The regular files below `path` (searched as FindFirstByRegex does) named exactly
    // `name`; for a file, the file itself when its name is `name`.
    static std::vector<std::string> FindFilesWithFilter(const std::string& path, const std::string& name);
    // True when a file whose name fully matches `secondPattern` lies below `path` (or is
    // `path`). `firstPattern`, the text-trace pattern callers pass, is accepted and not needed.
    static bool FindIfDbTypeByRegex(const std::string& path, const std::string& firstPattern,
                                    const std::string& secondPattern);
    // True when the path names an existing folder (no security check).
    static bool IsDirectory(const std::string& path);
    // The identity of what the path leads to; nothing when it cannot be reached.
    static std::optional<FileIdentity> GetFileIdentity(const std::string& path);
    // True when the path itself is a symbolic link (whatever it leads to).
    static bool IsSymbolicLink(const std::string& path);
};

}  // namespace Vorn

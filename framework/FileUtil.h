#pragma once
// File checks and helpers of the framework. Every file or folder the backend touches is
// checked first with CheckPathSecurity.

#include <filesystem>
#include <string>
#include <vector>

namespace Vorn {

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

    // Strict mode also refuses symbolic links and group- or world-writable targets.
    static void SetStrictMode(bool strict);
    static bool IsStrictMode();

    // Always: not empty, within the length limits, exists, of the right kind for the mode,
    // and accessible as the mode needs.
    static PathCheckResult CheckPathSecurity(const std::string& path, int mode);

    // The platform's long form of a path; on this platform the path itself.
    static std::filesystem::path ConvertToLongPathW(const std::string& path);
};

}  // namespace Vorn

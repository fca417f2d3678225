#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

#include "common/SafeFile.h"
#include "framework/Plugin.h"
#include "framework/ServerLog.h"

namespace Vorn::Fuzz {

namespace {

constexpr int kLogFileBytes = 1024 * 1024;  // per file, before it is rotated

}  // namespace

void PrepareBackend()
{
    static const bool prepared = []() {
        Core::PluginsManager::Instance()->LoadPlugins();
        const char* chosen = std::getenv("PENDRASK_FUZZ_LOG_DIR");
        const std::string folder = chosen != nullptr && *chosen != '\0'
                                       ? std::string(chosen)
                                       : (std::filesystem::temp_directory_path() / "pendrask-fuzz-log").string();
        // One file per process, so targets running side by side do not share one.
        Server::ServerLog::Instance()->Initialize(folder, kLogFileBytes, "error", std::to_string(::getpid()));
        Server::ServerLog::Instance()->SetConsoleOutput(false);
        return true;
    }();
    (void)prepared;
}

namespace {

// A folder of this process only, mode 0700: the backend's path checks refuse files whose
// folder others may write, as the shared temporary folder is.
std::filesystem::path MakePrivateFolder(const std::string& tag)
{
    std::string pattern = (std::filesystem::temp_directory_path() / ("pendrask-fuzz-" + tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail("no private scratch folder can be made under the temporary folder");
    }
    return pattern;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& tag)
    : folder(MakePrivateFolder(tag)),
      path(folder / ("pendrask-fuzz-" + tag + "-" + std::to_string(::getpid()) + ".json"))
{
}

ScratchFile::~ScratchFile()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string ScratchFile::Write(const std::string& text) const
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path.string();
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "property failed: %s\n", what.c_str());
    std::abort();
}

std::string CsvTextAsRead(const std::string& text)
{
    std::istringstream stream(text);
    Module::SkipByteOrderMark(stream);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace Vorn::Fuzz

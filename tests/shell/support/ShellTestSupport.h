#pragma once
// Helpers of the shell tests: temporary folders, a shell install tree, the shell log of
// a test, environment overrides and waiting with a deadline.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ShellTest {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The layout the shell expects below its executable folder:
//   <exe>/resources/profiler/server/pendrask
//   <exe>/resources/profiler/server/plimset_web_agent/index.mjs
//   <exe>/resources/profiler/frontend/...
class InstallTree {
public:
    explicit InstallTree(const fs::path& root);
    const fs::path& ExecutableFolder() const { return exe_; }
    fs::path FrontendFolder() const;
    fs::path ServerFolder() const;
    // Links the backend program into place.
    void PlaceBackend(const fs::path& program) const;
    void PlaceCompanionScript() const;
    void WriteFrontendFile(const std::string& relative, const std::string& content) const;

private:
    fs::path exe_;
};

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& content);

// Lines of a shell log without their time stamp: " INFO quorlet_platform: event=..."
// becomes "INFO event=...", the level trimmed and the target dropped.
std::vector<std::string> LogEvents(const fs::path& logFile);

// Whether some line of the events contains every one of the pieces.
bool HasEvent(const std::vector<std::string>& events, const std::string& text);

// Polls `done` every few milliseconds until it holds or the limit passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The process no longer runs: gone, or a zombie waiting for its parent.
bool ProcessEnded(pid_t pid);

// A folder holding "node" (and optionally "xdg-open") links to stand-ins; put it first
// on PATH with ScopedEnv.
fs::path MakeToolFolder(const fs::path& parent, bool withNode, bool withOpener);

// PATH with only the given folder and the system folders a test needs.
std::string PathWith(const fs::path& folder);

}  // namespace ShellTest

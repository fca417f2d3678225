#include "tests/shell/support/ShellTestSupport.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ShellTest {

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "shell-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code error;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
{
    if (const char* old = getenv(name_.c_str())) {
        old_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv()
{
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

InstallTree::InstallTree(const fs::path& root) : exe_(root / "app")
{
    fs::create_directories(ServerFolder());
    fs::create_directories(FrontendFolder());
}

fs::path InstallTree::FrontendFolder() const
{
    return exe_ / "resources" / "profiler" / "frontend";
}

fs::path InstallTree::ServerFolder() const
{
    return exe_ / "resources" / "profiler" / "server";
}

void InstallTree::PlaceBackend(const fs::path& program) const
{
    fs::create_symlink(program, ServerFolder() / "pendrask");
}

void InstallTree::PlaceCompanionScript() const
{
    fs::create_directories(ServerFolder() / "plimset_web_agent");
    WriteFile(ServerFolder() / "plimset_web_agent" / "index.mjs", "// companion entry\n");
}

void InstallTree::WriteFrontendFile(const std::string& relative, const std::string& content) const
{
    const fs::path file = FrontendFolder() / relative;
    fs::create_directories(file.parent_path());
    WriteFile(file, content);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> LogEvents(const fs::path& logFile)
{
    std::vector<std::string> events;
    std::istringstream lines(ReadFile(logFile));
    std::string line;
    const std::string target = " quorlet_platform: ";
    while (std::getline(lines, line)) {
        const size_t levelStart = line.find(' ');
        const size_t targetAt = line.find(target);
        if (levelStart == std::string::npos || targetAt == std::string::npos) {
            events.push_back(line);
            continue;
        }
        std::string level = line.substr(levelStart + 1, targetAt - levelStart - 1);
        level.erase(0, level.find_first_not_of(' '));
        events.push_back(level + " " + line.substr(targetAt + target.size()));
    }
    return events;
}

bool HasEvent(const std::vector<std::string>& events, const std::string& text)
{
    for (const std::string& event : events) {
        if (event.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ProcessEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

fs::path MakeToolFolder(const fs::path& parent, bool withNode, bool withOpener)
{
    const fs::path folder = parent / "tools";
    fs::create_directories(folder);
    if (withNode) {
        fs::create_symlink(SHELL_STANDIN_NODE, folder / "node");
    }
    if (withOpener) {
        // Records the one argument it was given next to itself.
        WriteFile(folder / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (folder / "opened.txt").string() +
                                           "\"\n");
        fs::permissions(folder / "xdg-open", fs::perms::owner_all);
    }
    return folder;
}

std::string PathWith(const fs::path& folder)
{
    return folder.string() + ":/usr/bin:/bin";
}

}  // namespace ShellTest

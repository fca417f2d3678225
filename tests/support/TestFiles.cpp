/*
 * Writes and reads fixture files, and takes a comparable picture of a file's state. Writing goes
 * through system calls on a descriptor that a scope guard closes, so an exception thrown halfway
 * leaves no descriptor open. Failures to open, set the mode or write become exceptions carrying
 * the errno text, while the two readers give back an empty result for a file they cannot open.
 */
#include "tests/support/TestFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/FileHash.h"

namespace Vorn::Test {

namespace {

// Closes the descriptor at the end of the scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int Get() const { return fd; }

private:
    int fd;
};

// Reads errno, so it has to be called before another library call can overwrite the failed call's
// value.
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path)
{
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Plain system calls, and parent folders made only when missing: some tests make a hundred
// thousand files.
int OpenForWriting(const std::filesystem::path& path)
{
    constexpr int kFlags = O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC;
    const int fd = ::open(path.c_str(), kFlags, 0600);
    // Only a missing parent leads to the second attempt; another error, or a bare file name
    // without a parent, returns the failed descriptor with errno still set for the caller.
    if (fd >= 0 || errno != ENOENT || !path.has_parent_path()) {
        return fd;
    }
    std::filesystem::create_directories(path.parent_path());
    return ::open(path.c_str(), kFlags, 0600);
}

}  // namespace

std::string WriteFile(const std::filesystem::path& path, std::string_view content, std::filesystem::perms mode)
{
    const FileDescriptor file(OpenForWriting(path));
    if (file.Get() < 0) {
        Fail("Cannot create", path);
    }
    // The mode passed to open is cut by the umask and ignored for a file that already exists;
    // fchmod is subject to neither.
    if (::fchmod(file.Get(), static_cast<mode_t>(mode)) != 0) {
        Fail("Cannot set the mode of", path);
    }
    size_t written = 0;
    // write may take fewer bytes than asked, so each round goes on from `written`; a call
    // interrupted by a signal is simply repeated. Empty content skips the loop and leaves an empty
    // file.
    while (written < content.size()) {
        const ssize_t count = ::write(file.Get(), content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            Fail("Cannot write", path);
        }
        written += static_cast<size_t>(count);
    }
    return path.string();
}

std::string MakeFolder(const std::filesystem::path& path, std::filesystem::perms mode)
{
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, mode);
    return path.string();
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    // An empty line is kept and a last line without a line end still counts: "a\n\nb" gives "a",
    // "" and "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

FileState StateOf(const std::filesystem::path& path)
{
    FileState state;
    state.sha256 = Module::ComputeFileSha256(path.string(), "");
    // The suffix follows the full file name, so "x.db" is checked for "x.db-wal". The fixed order
    // of suffixes lets two states be compared as plain vectors.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::error_code error;
        if (std::filesystem::exists(path.string() + suffix, error)) {
            state.sideFiles.push_back(path.filename().string() + suffix);
        }
    }
    return state;
}

// GoogleTest finds this overload by argument lookup and uses it to print a state when an assertion
// on it fails.
void PrintTo(const FileState& state, std::ostream* out)
{
    *out << "sha256 " << state.sha256 << ", beside it:";
    for (const auto& name : state.sideFiles) {
        *out << " " << name;
    }
}

}  // namespace Vorn::Test

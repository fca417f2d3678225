/*
 * Turns a path into a SQLite connection, or into null with the reason in `cause`. Each opener
 * first makes the path absolute, then picks the flags, and a shared helper opens the name and sets
 * the busy timeout. The SQL functions are registered only on a connection that opened. No state is
 * kept between calls, and the caller owns the handle it gets.
 */
#include "database/ReadOnlyFile.h"

#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "database/LongPathVfs.h"
#include "database/SqlFunctions.h"
#include "database/StoppableReader.h"

namespace Vorn::Module {

namespace {

// "file:<path>?immutable=1", the bytes of the path that a URI would read otherwise written
// as %XX.
std::string ImmutableFileUri(const std::string& path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        // Unsigned, so that a byte of 0x80 or more gives a HEX index from 0 to 15: 0xC3 becomes
        // "%C3". A path "/a b?.db" ends as "file:/a%20b%3F.db?immutable=1".
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '%' || byte == '?' || byte == '#' || byte <= 0x20 || byte >= 0x7F) {
            uri += '%';
            uri += HEX[byte >> 4];
            uri += HEX[byte & 0x0F];
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

// The absolute form of `path`, so that a relative name beginning with "file:" is never read as a
// URI; empty, with `cause` set, when it has none.
std::string AbsoluteName(const std::string& path, std::string& cause)
{
    std::error_code error;
    // An empty path is refused here, since SQLite takes an empty name as a request for a temporary
    // database and would open one.
    const std::string name = path.empty() ? std::string() : std::filesystem::absolute(path, error).string();
    if (name.empty() || error) {
        cause = "the path has no absolute form";
        return {};
    }
    return name;
}

// `name` opened with `flags` through the long-path layer, waiting up to `busyTimeoutMs` for a
// lock; null, with `cause` set, when SQLite cannot open it.
SqliteConnectionHandle OpenWithTimeout(const std::string& name, int flags, int busyTimeoutMs, std::string& cause)
{
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(name.c_str(), &raw, flags, LongPathVfsName());
    // Owned before the result is checked: SQLite usually hands back a handle even when the open
    // fails, and it has to be closed. The cause is read from it while it still lives.
    SqliteConnectionHandle connection(raw);
    if (result != SQLITE_OK) {
        cause = OpenFailureCause(raw, result);
        return nullptr;
    }
    sqlite3_busy_timeout(connection.get(), busyTimeoutMs);
    return connection;
}

int ThreadingFlag(bool oneThread)
{
    // With SQLITE_OPEN_NOMUTEX the caller must keep two threads from using the connection at once.
    return oneThread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
}

}  // namespace

std::string OpenFailureCause(sqlite3* failed, int result)
{
    std::string cause = sqlite3_errstr(result);
    const int systemError = failed != nullptr ? sqlite3_system_errno(failed) : 0;
    if (systemError == 0) {
        return cause;
    }
    cause += " (" + std::generic_category().message(systemError) + ")";
    rlimit limit{};
    // With a limit of 1024 the cause ends "; every one of the backend's 1024 file descriptors is
    // in use". When the limit cannot be read, the system's message stands alone.
    if (systemError == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        cause += "; every one of the backend's " + std::to_string(limit.rlim_cur) + " file descriptors is in use";
    } else if (systemError == ENFILE) {
        cause += "; the system's table of open files is full";
    }
    return cause;
}

SqliteConnectionHandle OpenReadOnlyFile(const std::string& path, std::string& cause, ReadOnlyFileOptions options)
{
    const std::string name = AbsoluteName(path, cause);
    if (name.empty()) {
        return nullptr;
    }
    const int flags =
        SQLITE_OPEN_READONLY | ThreadingFlag(options.oneThread) | (options.untouched ? SQLITE_OPEN_URI : 0);
    // The escaped name goes only with SQLITE_OPEN_URI; without that flag SQLite would look for a
    // file with "%20" in its name.
    SqliteConnectionHandle connection =
        OpenWithTimeout(options.untouched ? ImmutableFileUri(name) : name, flags, options.busyTimeoutMs, cause);
    if (connection != nullptr) {
        StepsMakeRoom(connection.get());
        RegisterSqlFunctions(connection.get());
    }
    return connection;
}

SqliteConnectionHandle OpenOwnFile(const std::string& path, std::string& cause, OwnFileOptions options)
{
    const std::string name = AbsoluteName(path, cause);
    if (name.empty()) {
        return nullptr;
    }
    const int flags =
        SQLITE_OPEN_READWRITE | ThreadingFlag(options.oneThread) | (options.create ? SQLITE_OPEN_CREATE : 0);
    SqliteConnectionHandle connection = OpenWithTimeout(name, flags, options.busyTimeoutMs, cause);
    if (connection != nullptr) {
        RegisterSqlFunctions(connection.get());
    }
    return connection;
}

SqliteConnectionHandle OpenUserFileToWrite(const std::string& path, std::string& cause, OwnFileOptions options)
{
    // Overrides what the caller asked for, so a missing file gives null instead of a new empty
    // database.
    options.create = false;
    return OpenOwnFile(path, cause, options);
}

}  // namespace Vorn::Module

// A test-only module of the backend's test build that makes the disk under one database fill
// at a chosen point of its writes, below every file layer of ours: the unix layer's own write
// calls are wrapped (SQLite's system-call hooks), so that a refused write comes back from SQLite
// as it does on a full disk (SQLITE_FULL, errno ENOSPC).
//   "disktest/fill" {"file": path, "point": "commit" | "checkpoint" | "count" | "none",
//                    "at": n, "failures": n, "reportFile": path}  answers {"done": true}.
//   "commit":     the writes of the database, its log or its journal fail from the first write
//                 after `at` commits were written to its log (0: from its first write at all);
//   "checkpoint": the writes of the database file itself fail once, with a commit in its log,
//                 `at` of them went through (a copy of the log into the file stopped there);
//   "count":      nothing fails; the writes are counted;
//   "none":       room again: nothing fails from here on.
// `failures` writes fail, then the disk has room again (0: every write until "none"). Every
// command first writes "commits=<n> checkpointWrites=<n> failed=<n>" of the fault it ends into
// `reportFile`, when one is given.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <rapidjson/document.h>
#include <sqlite3.h>

#include "database/sqlite/FileFormat.h"
#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"
#include "framework/WsSession.h"
#include "protocol/JsonFields.h"
#include "framework/ModulePlugin.h"
#include "tests/support/testmodule/DoneCommandModule.h"

namespace Vorn::Test {

namespace {

constexpr char kModule[] = "disktest";
constexpr char kFill[] = "disktest/fill";

// A frame header of the log is written on its own; its second word is nonzero only in the last
// frame of a commit (the database's size in pages after it).
bool IsCommitFrameHeader(const void* buffer, size_t size)
{
    return size == Module::SqliteFormat::FRAME_HEADER_BYTES &&
           Module::SqliteFormat::BigEndian32(static_cast<const unsigned char*>(buffer) + 4) != 0;
}

enum class Point { NONE, COUNT, COMMIT, CHECKPOINT };
enum class FileKind { OTHER, DATABASE, LOG, JOURNAL };

// The fault armed, and what the writes of its database did since.
class DiskFault {
public:
    static DiskFault& Instance()
    {
        static DiskFault fault;
        return fault;
    }

    void Arm(const std::string& file, Point armed, int64_t at, int64_t failures, const std::string& reportFile)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!reportFile.empty()) {
            std::ofstream(reportFile) << "commits=" << commits << " checkpointWrites=" << checkpointWrites
                                      << " failed=" << failed << "\n";
        }
        std::error_code error;
        database = armed == Point::NONE ? std::string() : std::filesystem::weakly_canonical(file, error).string();
        point = armed;
        this->at = at;
        failuresLeft = failures;
        unlimited = failures == 0;
        commits = 0;
        checkpointWrites = 0;
        failed = 0;
    }

    // Whether a write to `fd` fails for want of room; a write that goes through is counted by
    // Written.
    bool Refuses(int fd)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (point == Point::NONE || point == Point::COUNT) {
            return false;
        }
        const FileKind kind = KindOf(fd);
        bool refuse = false;
        if (point == Point::COMMIT) {
            refuse = kind != FileKind::OTHER && commits >= at;
        } else if (point == Point::CHECKPOINT) {
            refuse = kind == FileKind::DATABASE && commits > 0 && checkpointWrites >= at;
        }
        if (!refuse || (!unlimited && failuresLeft <= 0)) {
            return false;
        }
        ++failed;
        --failuresLeft;
        return true;
    }

    void Written(int fd, const void* buffer, size_t size)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (point == Point::NONE) {
            return;
        }
        const FileKind kind = KindOf(fd);
        if (kind == FileKind::LOG && IsCommitFrameHeader(buffer, size)) {
            ++commits;
        } else if (kind == FileKind::DATABASE && commits > 0) {
            ++checkpointWrites;
        }
    }

private:
    FileKind KindOf(int fd) const
    {
        std::error_code error;
        const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
        if (error || database.empty()) {
            return FileKind::OTHER;
        }
        if (path == database) {
            return FileKind::DATABASE;
        }
        if (path == database + "-wal") {
            return FileKind::LOG;
        }
        return path == database + "-journal" ? FileKind::JOURNAL : FileKind::OTHER;
    }

    std::mutex mutex;
    std::string database;
    Point point = Point::NONE;
    int64_t at = 0;
    int64_t failuresLeft = 0;
    bool unlimited = false;
    int64_t commits = 0;
    int64_t checkpointWrites = 0;
    int64_t failed = 0;
};

using WriteCall = ssize_t (*)(int, const void*, size_t);
using PositionedWriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using PositionedWrite64Call = ssize_t (*)(int, const void*, size_t, off64_t);

// The unix layer's own calls, taken before they are wrapped.
struct RealCalls {
    WriteCall write = nullptr;
    PositionedWriteCall pwrite = nullptr;
    PositionedWrite64Call pwrite64 = nullptr;
};

RealCalls& Real()
{
    static RealCalls calls;
    return calls;
}

template <typename Call>
ssize_t Guarded(int fd, const void* buffer, size_t size, const Call& call)
{
    if (DiskFault::Instance().Refuses(fd)) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t written = call();
    if (written > 0) {
        DiskFault::Instance().Written(fd, buffer, size);
    }
    return written;
}

ssize_t WrappedWrite(int fd, const void* buffer, size_t size)
{
    return Guarded(fd, buffer, size, [&] { return Real().write(fd, buffer, size); });
}
ssize_t WrappedPwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    return Guarded(fd, buffer, size, [&] { return Real().pwrite(fd, buffer, size, offset); });
}
ssize_t WrappedPwrite64(int fd, const void* buffer, size_t size, off64_t offset)
{
    return Guarded(fd, buffer, size, [&] { return Real().pwrite64(fd, buffer, size, offset); });
}

// Wraps the unix layer's write calls once (those of its build: it has pwrite or pwrite64 only
// when built to use them); false when the linked SQLite cannot.
bool WrapWriteCalls()
{
    static const bool wrapped = [] {
        sqlite3_vfs* unix = sqlite3_vfs_find("unix");
        if (unix == nullptr || unix->iVersion < 3 || unix->xSetSystemCall == nullptr) {
            return false;
        }
        RealCalls& real = Real();
        real.write = reinterpret_cast<WriteCall>(unix->xGetSystemCall(unix, "write"));
        real.pwrite = reinterpret_cast<PositionedWriteCall>(unix->xGetSystemCall(unix, "pwrite"));
        real.pwrite64 = reinterpret_cast<PositionedWrite64Call>(unix->xGetSystemCall(unix, "pwrite64"));
        const auto wrap = [unix](const char* name, bool present, auto wrapper) {
            return !present ||
                   unix->xSetSystemCall(unix, name, reinterpret_cast<sqlite3_syscall_ptr>(wrapper)) == SQLITE_OK;
        };
        return real.write != nullptr && wrap("write", true, WrappedWrite) &&
               wrap("pwrite", real.pwrite != nullptr, WrappedPwrite) &&
               wrap("pwrite64", real.pwrite64 != nullptr, WrappedPwrite64);
    }();
    return wrapped;
}

class FillRequest : public Protocol::Request {
public:
    FillRequest() : Request(kFill) {}
    std::string file;
    std::string point;
    int64_t at = 0;
    int64_t failures = 1;
    std::string reportFile;
};

std::unique_ptr<Protocol::Request> ReadFillRequest(const rapidjson::Value& json, std::string& error)
{
    auto request = std::make_unique<FillRequest>();
    if (!Protocol::ProtocolUtil::SetRequestBaseInfo(*request, json)) {
        error = std::string("Failed to set request base info, command is: ") + kFill;
        return nullptr;
    }
    const auto& params = Protocol::Json::ParamsOf(json);
    Protocol::Json::ReadText(params, "file", request->file);
    Protocol::Json::ReadText(params, "point", request->point);
    Protocol::Json::ReadInteger(params, "at", request->at);
    Protocol::Json::ReadInteger(params, "failures", request->failures);
    Protocol::Json::ReadText(params, "reportFile", request->reportFile);
    return request;
}

class FillHandler : public Module::ModuleRequestHandler {
public:
    FillHandler()
    {
        command = kFill;
        moduleName = kModule;
    }
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override
    {
        const auto& typed = dynamic_cast<const FillRequest&>(*request);
        auto response = std::make_unique<DoneResponse>(kFill);
        SetBaseResponse(typed, *response);
        const Point point = typed.point == "commit"       ? Point::COMMIT
                            : typed.point == "checkpoint" ? Point::CHECKPOINT
                            : typed.point == "count"      ? Point::COUNT
                                                          : Point::NONE;
        if (point == Point::NONE && typed.point != "none") {
            SendResponse(std::move(response), false, "unknown point: " + typed.point, 1101);
            return false;
        }
        if (!WrapWriteCalls()) {
            SendResponse(std::move(response), false, "the linked SQLite lets no write call be wrapped", 1101);
            return false;
        }
        DiskFault::Instance().Arm(typed.file, point, typed.at, typed.failures, typed.reportFile);
        SendResponse(std::move(response), true);
        return true;
    }
};

const Core::PluginRegister diskFullPluginRegister(
    std::make_unique<DoneCommandPlugin<kModule, kFill, ReadFillRequest, FillHandler>>());

}  // namespace

}  // namespace Vorn::Test

#include "server/ServerMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/KeptMemory.h"
#include "database/sqlite/QueryPlan.h"
#include "database/sqlite/SqliteVersion.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/import/project/ImportGeneration.h"
#include "platform/Ports.h"
#include "platform/Process.h"
#include "server/WsServer.h"

namespace Vorn::Server {

namespace {

constexpr int kScanRange = 100;
constexpr int kBytesPerMegabyte = 1024 * 1024;
constexpr const char kBanner[] =
    "=============================== Server Start ===============================";

// Room for the log's first lines and the system database with its write-ahead log.
constexpr size_t kRoomNeeded = 64 * 1024;

// Why the folder's disk cannot take kRoomNeeded bytes more, found by writing them to a file of
// our own there and removing it; empty when it can.
std::string RoomInFolder(const std::filesystem::path& folder)
{
    const std::string probe = (folder / (".pendrask-room-" + std::to_string(::getpid()))).string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return "the log folder " + folder.string() + " cannot be written (" +
               std::generic_category().message(errno) + ")";
    }
    const std::vector<char> bytes(kRoomNeeded, '\0');
    size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            error = wrote < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<size_t>(wrote);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    if (error != 0) {
        return "the disk of the log folder " + folder.string() + " is full (" +
               std::generic_category().message(error) + ")";
    }
    return {};
}

}  // namespace

int RunMain(int argc, char* argv[])
{
    std::vector<std::string> args(argv, argv + argc);
    ParamsParser* parser = ParamsParser::Instance();
    const ServerOption& options = parser->GetOption();
    if (!parser->Parse(args)) {
        ServerLog::Instance()->Initialize(options.logPath, options.logMaxSize, options.logLevel, "");
        ServerLog::Error(parser->GetError());
        // Someone starting the backend by hand sees why it stopped.
        std::cerr << parser->GetError() << std::endl;
        return -1;
    }
    if (options.scanPortStart > 0) {
        ScanAvailablePort(options.scanPortStart);
        return 0;
    }
    // Without its log folder no import could be recorded, so none would ever succeed: the
    // backend refuses to start, and the shell that started it reports a failed start.
    if (const std::string problem = CheckLogFolder(options.logPath); !problem.empty()) {
        std::cerr << "pendrask cannot start: " << problem
                  << "; --logPath= must name a folder it can write its log and system database into." << std::endl;
        return -1;
    }
    ServerLog::Instance()->Initialize(options.logPath, options.logMaxSize, options.logLevel,
                                      std::to_string(options.wsPort));
    LogServerSettings();
    // The system may have swapped the library since the build: every import would meet it.
    if (const std::string refusal = Module::LinkedSqliteRefusal(); !refusal.empty()) {
        ServerLog::Error("pendrask cannot start: ", refusal);
        std::cerr << "pendrask cannot start: " << refusal << std::endl;
        return -1;
    }
    ServerLog::Info("SQLite ", sqlite3_libversion());
    // Asked once here, so that its log line (if any) stands at the start.
    Module::QueryPlanQuestionsHold();
    ServerLog::Info("Open file limit: ", Platform::RaiseOpenFileLimit());
    ServerLog::Info("Kept memory limit: ", Module::KeptMemory::Instance().Limit(), " bytes");
    RunServer(options);
    // Before the statics go: the import pools' tasks read them.
    Module::ShutDownImportPools();
    return 0;
}

std::string CheckLogFolder(const std::string& folder)
{
    const std::filesystem::path path = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error)) {
        return "the log folder " + path.string() + " is not a folder";
    }
    if (!std::filesystem::create_directories(path, error) && error) {
        return "the log folder " + path.string() + " cannot be made (" + error.message() + ")";
    }
    const std::string systemDatabase = Module::Global::ProjectExplorerManager::BuildDatabasePath(path.string());
    if (std::string refusal = FileUtil::InPlaceWriteRefusal(systemDatabase); !refusal.empty()) {
        return refusal;
    }
    return RoomInFolder(path);
}

void ScanAvailablePort(int start, std::ostream& out)
{
    const int end = start + kScanRange;
    for (int port = start; port < end; ++port) {
        if (!Platform::IsPortInUse(port)) {
            out << "Available port: " << port << std::endl;
            return;
        }
    }
    out << "[Error] Can't find port between " << start << " and " << end << std::endl;
}

void LogServerSettings()
{
    const ServerOption& options = ParamsParser::Instance()->GetOption();
    ServerLog::Info("Server Log Path: ", options.logPath);
    ServerLog::Info("Server Log Max Size: ", options.logMaxSize / kBytesPerMegabyte, "MB");
    ServerLog::Info("Server Log Level: ", options.logLevel);
    ServerLog::Info("Strict Mode: ", options.strict);
}

void RunServer(const ServerOption& options)
{
    ServerLog::Info(kBanner);
    WsServer server(options.host, options.wsPort, options.strict);
    server.Start();
    while (server.IsRunning()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace Vorn::Server

#include "server/ServerMain.h"

#include <chrono>
#include <thread>

#include "framework/ServerLog.h"
#include "platform/Ports.h"
#include "platform/Process.h"
#include "server/WsServer.h"

namespace Vorn::Server {

namespace {

constexpr int kScanRange = 100;
constexpr int kBytesPerMegabyte = 1024 * 1024;
constexpr const char kBanner[] =
    "=============================== Server Start ===============================";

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
    ServerLog::Instance()->Initialize(options.logPath, options.logMaxSize, options.logLevel,
                                      std::to_string(options.wsPort));
    LogServerSettings();
    ServerLog::Info("Open file limit: ", Platform::RaiseOpenFileLimit());
    RunServer(options);
    return 0;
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

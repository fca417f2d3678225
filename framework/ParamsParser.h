#pragma once
// The backend's command line. Options take the form "--name=value" except the flag
// "--notStrict"; anything else is refused with a message from GetError().

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vorn::Server {

struct ServerOption {
    int wsPort = 9000;
    int logMaxSize = 10 * 1024 * 1024;
    std::string host = "127.0.0.1";
    std::string logLevel = "info";
    std::string logPath = "log";
    std::string startupPath;
    // Folder in which scripts named without a folder are looked up; empty: the folder of the
    // backend's executable.
    std::string scriptDir;
    int scanPortStart = 0;
    // Bytes of answers and events waiting to be sent beyond which no further request is
    // taken until they have gone out.
    int sendQueueLimit = 200 * 1024 * 1024;
    // Bytes of the chunks a large JSON trace is cut into and read in, each on its own.
    int traceChunkSize = 50 * 1024 * 1024;
    // Bytes that everything kept for later answers may take together; unset: a share of the
    // machine's memory.
    std::optional<uint64_t> keptMemory;
    bool strict = true;
};

class ParamsParser {
public:
    static ParamsParser* Instance();

    // Fills the option record from the argument list (program path first). False when
    // an option is unknown or a value is not acceptable.
    bool Parse(const std::vector<std::string>& args);
    ServerOption& GetOption() { return option; }
    std::string GetError() const { return error; }

    // Usage text listing every option.
    static std::string Usage();

private:
    ParamsParser() = default;
    ServerOption option;
    std::string error;
};

}  // namespace Vorn::Server

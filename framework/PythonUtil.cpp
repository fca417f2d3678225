/*
 * Resolves a script name to a path, checks that a regular file is there, and runs it as a child
 * process with its duration measured. ExecuteScript takes its path from ResolveScript, so the
 * check, the run and the log lines all use the same resolved text.
 */
#include "framework/PythonUtil.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "framework/ParamsParser.h"
#include "framework/ServerLog.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace Vorn {

std::string PythonUtil::ResolveScript(const std::string& script)
{
    const std::filesystem::path path(script);
    // An empty name stays empty instead of turning into the script folder, so ExecuteScript
    // reports it as not found.
    if (script.empty() || path.is_absolute()) {
        return script;
    }
    const std::string& option = Server::ParamsParser::Instance()->GetOption().scriptDir;
    const std::filesystem::path folder = option.empty() ? Platform::ExecutableFolder() : std::filesystem::path(option);
    // Normalising works on the text alone: folder /opt/app with ../tools/a.py gives
    // /opt/tools/a.py, whether or not that file exists.
    return (folder / path).lexically_normal().string();
}

int PythonUtil::ExecuteScript(const std::string& script, const std::vector<std::string>& args,
                              const std::string& logFile, const std::string& workDir,
                              Platform::ProcessStopHandle* stop)
{
    const std::string resolved = ResolveScript(script);
    std::error_code error;
    // With the error code passed in, a path that cannot be queried counts as missing instead of
    // throwing.
    if (resolved.empty() || !std::filesystem::is_regular_file(resolved, error)) {
        Server::ServerLog::Error("Python script not found: ", resolved);
        return -1;
    }
    std::vector<std::string> argv;
    argv.reserve(args.size() + 2);
    argv.emplace_back("python3");
    argv.push_back(resolved);
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const int code = Platform::RunProcess(argv, Platform::ProcessOptions{workDir, logFile, stop});
    const auto cost =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    Server::ServerLog::Info("Python script ", resolved, " ended with ", std::to_string(code), " after ",
                            std::to_string(cost), " ms");
    return code;
}

}  // namespace Vorn

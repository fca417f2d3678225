#include "framework/PythonUtil.h"

#include "platform/Process.h"

namespace Vorn {

int PythonUtil::ExecuteScript(const std::string& script, const std::vector<std::string>& args,
                              const std::string& logFile, const std::string& workDir)
{
    std::vector<std::string> argv;
    argv.reserve(args.size() + 2);
    argv.emplace_back("python3");
    argv.push_back(script);
    argv.insert(argv.end(), args.begin(), args.end());
    return Platform::RunProcess(argv, Platform::ProcessOptions{workDir, logFile});
}

}  // namespace Vorn

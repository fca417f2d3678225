#pragma once

#include <string>
#include <vector>

namespace Vorn {

class PythonUtil {
public:
    // Runs "python3 <script> <args...>" to its end, without a shell. Standard output and
    // error go to `logFile` when given (appended), and the script runs in `workDir` when
    // given. Returns the script's exit code, or -1 when it could not be started or was
    // ended by a signal.
    static int ExecuteScript(const std::string& script, const std::vector<std::string>& args,
                             const std::string& logFile = "", const std::string& workDir = "");
};

}  // namespace Vorn

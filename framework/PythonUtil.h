#pragma once

#include <string>
#include <vector>

#include "platform/Process.h"

namespace Vorn {

class PythonUtil {
public:
    // Runs "python3 <script> <args...>" to its end, without a shell. A script path that is
    // not absolute is looked up in the folder of the "--scriptDir=" option (default: the
    // folder of the backend's executable). Standard output and error go to `logFile` when
    // given (appended), and the script runs in `workDir` when given. Returns the script's
    // exit code, or -1 when the script file is missing ("Python script not found: " logged),
    // python3 could not be started, or the script was ended by a signal.
    // With `stop`, the script runs in a process group of its own that the handle can end
    // (the call then returns -1).
    static int ExecuteScript(const std::string& script, const std::vector<std::string>& args,
                             const std::string& logFile = "", const std::string& workDir = "",
                             Platform::ProcessStopHandle* stop = nullptr);
    // The path a script name is run from.
    static std::string ResolveScript(const std::string& script);
};

}  // namespace Vorn

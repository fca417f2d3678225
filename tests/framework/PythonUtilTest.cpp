#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/PythonUtil.h"

using Vorn::PythonUtil;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "pythonutil-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string Write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path / name) << content;
        return (path / name).string();
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(path / name);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    fs::path path;
};

// Writes its arguments one per line into "args.txt" of the working folder, talks on both
// streams, and exits with the code given as its first argument.
const char* const kScript = R"(import sys
with open("args.txt", "w") as out:
    out.write("\n".join(sys.argv[1:]))
print("to stdout")
print("to stderr", file=sys.stderr)
sys.exit(int(sys.argv[1]))
)";

}  // namespace

TEST(PythonUtil, RunsTheScriptWithArgumentsLogFileAndWorkingFolder)
{
    TempDir dir;
    const std::string script = dir.Write("script.py", kScript);
    const std::string log = (dir.path / "run.log").string();
    const std::string hostile = "$(touch pwned); rm -rf x | `id` > y";

    EXPECT_EQ(PythonUtil::ExecuteScript(script, {"0", "two words", hostile}, log, dir.path.string()), 0);
    EXPECT_EQ(dir.Read("args.txt"), "0\ntwo words\n" + hostile);
    EXPECT_FALSE(fs::exists(dir.path / "pwned"));
    EXPECT_FALSE(fs::exists(dir.path / "y"));

    EXPECT_EQ(PythonUtil::ExecuteScript(script, {"3"}, log, dir.path.string()), 3);
    const std::string once = "to stdout\nto stderr\n";
    EXPECT_EQ(dir.Read("run.log"), once + once);  // appended, both streams
}

TEST(PythonUtil, FailuresToStartOrFinish)
{
    TempDir dir;
    const std::string script = dir.Write("script.py", kScript);
    const std::string killer =
        dir.Write("killer.py", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n");
    const std::string log = (dir.path / "run.log").string();

    EXPECT_EQ(PythonUtil::ExecuteScript(killer, {}, log), -1);
    EXPECT_EQ(PythonUtil::ExecuteScript(script, {"0"}, log, (dir.path / "missing").string()), -1);
    EXPECT_EQ(PythonUtil::ExecuteScript(script, {"0"}, (dir.path / "no" / "run.log").string(), dir.path.string()),
              -1);
    // A missing script is Python's own failure, reported through its exit code.
    EXPECT_NE(PythonUtil::ExecuteScript((dir.path / "missing.py").string(), {}, log), 0);
}

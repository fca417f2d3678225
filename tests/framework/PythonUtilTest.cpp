/*
 * Runs small Python scripts through PythonUtil in temporary folders and checks the exit code, the
 * arguments that arrive, the log and how a script named without a folder is found. The script
 * writes its arguments to a file in its working folder, so that file shows both what it received
 * and where it ran. The script folder comes from the shared ParamsParser, which the lookup test
 * sets by parsing a command line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/ParamsParser.h"
#include "framework/PythonUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using Vorn::PythonUtil;
using Vorn::Test::ReadFile;
using Vorn::Test::TempDir;
using Vorn::Test::WriteFile;
namespace fs = std::filesystem;

namespace {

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
    const std::string script = WriteFile(dir / "script.py", kScript);
    const std::string log = (dir / "run.log").string();
    // A shell would create pwned or y from this text. It must arrive as one unchanged argument,
    // and neither file may appear.
    const std::string hostile = "$(touch pwned); rm -rf x | `id` > y";

    EXPECT_EQ(PythonUtil::ExecuteScript(script, {"0", "two words", hostile}, log, dir.Path().string()), 0);
    EXPECT_EQ(ReadFile(dir / "args.txt"), "0\ntwo words\n" + hostile);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "y"));

    EXPECT_EQ(PythonUtil::ExecuteScript(script, {"3"}, log, dir.Path().string()), 3);
    const std::string once = "to stdout\nto stderr\n";
    EXPECT_EQ(ReadFile(dir / "run.log"), once + once);  // appended, both streams
}

TEST(PythonUtil, FailuresToStartOrFinish)
{
    TempDir dir;
    const std::string script = WriteFile(dir / "script.py", kScript);
    const std::string killer =
        WriteFile(dir / "killer.py", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n");
    const std::string log = (dir / "run.log").string();

    // A script killed by a signal has no exit code of its own, so the result is -1.
    EXPECT_EQ(PythonUtil::ExecuteScript(killer, {}, log), -1);
    // The script would exit with 0, so -1 here comes from the setup: first a working folder that
    // does not exist, then a log file in a missing folder.
    EXPECT_EQ(PythonUtil::ExecuteScript(script, {"0"}, log, (dir / "missing").string()), -1);
    EXPECT_EQ(PythonUtil::ExecuteScript(script, {"0"}, (dir / "no/run.log").string(), dir.Path().string()),
              -1);
}

TEST(PythonUtil, ScriptsNamedWithoutAFolderAreLookedUpInTheScriptFolder)
{
    TempDir dir;
    WriteFile(dir / "tools" / "script.py", kScript);
    auto& parser = *Vorn::Server::ParamsParser::Instance();
    ASSERT_TRUE(parser.Parse({"pendrask", "--scriptDir=" + (dir / "tools").string()}));
    // An empty log path is allowed; the script runs all the same.
    EXPECT_EQ(PythonUtil::ExecuteScript("script.py", {"4"}, "", dir.Path().string()), 4);
    EXPECT_EQ(ReadFile(dir / "args.txt"), "4");

    // A missing script starts nothing and says where it was looked for.
    Vorn::Test::LogCapture log;
    EXPECT_EQ(PythonUtil::ExecuteScript("absent.py", {}, (dir / "run.log").string()), -1);
    EXPECT_TRUE(log.Contains("Python script not found: " + (dir / "tools" / "absent.py").string()));
    EXPECT_FALSE(fs::exists(dir / "run.log"));
    ASSERT_TRUE(parser.Parse({"pendrask", "--scriptDir=" + (dir / "missing").string()}));
    EXPECT_EQ(PythonUtil::ExecuteScript("script.py", {"0"}), -1);

    // By default the folder is the executable's own.
    ASSERT_TRUE(parser.Parse({"pendrask"}));
    // On Linux this link names the running program, here the test binary. Parsing without
    // --scriptDir has just cleared the folder set earlier.
    EXPECT_EQ(fs::path(PythonUtil::ResolveScript("x.py")).parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(PythonUtil::ResolveScript("/abs/x.py"), "/abs/x.py");
}

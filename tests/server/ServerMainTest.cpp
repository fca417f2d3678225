/*
 * Calls the server's start-up helpers inside the test process and compares what they log or print.
 * The settings test writes to the parser's single, process-wide option record, so a guard puts the
 * old values back after each case. The scan tests occupy real ports first and hand the scan a
 * string stream, so its output can be read as text.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/ParamsParser.h"
#include "platform/Ports.h"
#include "server/ServerMain.h"
#include "tests/server/PortBlocker.h"
#include "tests/support/LogCapture.h"

using Vorn::Test::LogCapture;

namespace {

// Restores the parser's option record at the end of the scope.
class OptionGuard {
public:
    // Takes a copy of the record, so it must be built before the first write to the options; the
    // destructor assigns that copy back through the reference GetOption returns.
    OptionGuard() : saved(Vorn::Server::ParamsParser::Instance()->GetOption()) {}
    ~OptionGuard() { Vorn::Server::ParamsParser::Instance()->GetOption() = saved; }

private:
    Vorn::Server::ServerOption saved;
};

}  // namespace

TEST(ServerMain, SettingsLinesShowTheOptionRecord)
{
    struct Case {
        int logMaxSize;
        bool strict;
        std::string sizeText;
        std::string strictText;
    };
    // Sizes are shown in whole megabytes, rounded down: 1048575 is one byte short of 1048576 and
    // gives 0, and 10485760 / 1048576 gives 10.
    const std::vector<Case> cases = {
        {1048575, false, "0", "false"},
        {10485760, true, "10", "true"},
    };
    for (const auto& c : cases) {
        OptionGuard guard;
        auto& options = Vorn::Server::ParamsParser::Instance()->GetOption();
        options.logPath = "/var/log/pendrask";
        options.logMaxSize = c.logMaxSize;
        options.logLevel = "warn";
        options.strict = c.strict;
        // Starts after the options are set, just before the call whose four records are counted.
        LogCapture log;
        Vorn::Server::LogServerSettings();
        const auto records = log.Records();
        ASSERT_EQ(records.size(), 4u);
        const std::vector<std::vector<std::string>> expected = {
            {"Server Log Path: ", "/var/log/pendrask"},
            {"Server Log Max Size: ", c.sizeText, "MB"},
            {"Server Log Level: ", "warn"},
            {"Strict Mode: ", c.strictText},
        };
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(records[i].level, Vorn::LogLevel::INFO);
            EXPECT_EQ(records[i].parts, expected[i]);
        }
    }
}

TEST(ServerMain, ScanReportsTheFirstFreePortAfterATakenOne)
{
    PortBlocker blocker(1);
    ASSERT_TRUE(blocker.Ok());
    const int start = blocker.First();
    EXPECT_TRUE(Vorn::Platform::IsPortInUse(start));

    std::ostringstream out;
    Vorn::Server::ScanAvailablePort(start, out);
    const std::string text = out.str();
    ASSERT_EQ(text.rfind("Available port: ", 0), 0u) << text;
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "exactly one line expected";
    const int found = std::stoi(text.substr(16));
    EXPECT_GT(found, start);
    EXPECT_LT(found, start + 100);
    // The scan must leave the port it reports unoccupied.
    EXPECT_FALSE(Vorn::Platform::IsPortInUse(found));
}

TEST(ServerMain, ScanWithEveryPortTakenNamesStartPlus100)
{
    PortBlocker blocker(100);
    ASSERT_TRUE(blocker.Ok()) << "no run of 100 free ports found";
    std::ostringstream out;
    Vorn::Server::ScanAvailablePort(blocker.First(), out);
    EXPECT_EQ(out.str(), "[Error] Can't find port between " + std::to_string(blocker.First()) + " and " +
                             std::to_string(blocker.First() + 100) + "\n");
}

TEST(ServerMain, NumbersThatNameNoPortCountAsTaken)
{
    // The valid ports are 1 to 65535. Cut to 16 bits, 70000 would become 4464, a real port, so the
    // range has to be judged on the full int.
    for (int port : {-1, 0, 65536, 70000}) {
        EXPECT_TRUE(Vorn::Platform::IsPortInUse(port)) << port;
    }
}

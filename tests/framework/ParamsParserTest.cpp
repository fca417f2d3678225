/*
 * Checks how command line arguments become the shared ServerOption: accepted values, defaults,
 * refusals with their messages, and the usage text. The parser is a singleton that fills its
 * option object in place, so a reference taken once shows the result of each later parse. Parse
 * starts again from the defaults and an empty error, and a refused argument makes it return false
 * while the values read before it stay.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ParamsParser.h"

using Vorn::Server::ParamsParser;
using Vorn::Server::ServerOption;

namespace {

// Puts a program path in front, because Parse skips the first element; without it the first option
// under test would be ignored.
std::vector<std::string> Args(std::vector<std::string> options)
{
    options.insert(options.begin(), "/opt/pendrask/pendrask");
    return options;
}

}  // namespace

TEST(ParamsParser, FillsEveryOptionAndSkipsTheProgramPath)
{
    ParamsParser* parser = ParamsParser::Instance();
    ServerOption& option = parser->GetOption();
    ASSERT_TRUE(parser->Parse({"--notAnOption-but-program-path"}));  // args[0] is never read
    EXPECT_TRUE(option.strict);

    // The text after the equals sign is taken whole, so the blank in the log path survives without
    // quotes.
    ASSERT_TRUE(parser->Parse(Args({"--wsPort=9123", "--logPath=/var/log/p dir", "--notStrict", "--host=0.0.0.0",
                                    "--logMaxSize=1048575", "--logLevel=WARN", "--startupPath=/data/prof",
                                    "--scriptDir=/opt/scripts", "--scanPortStart=0", "--sendQueueLimit=1048576",
                                    "--traceChunkSize=4096", "--keptMemory=8589934592"})))
        << parser->GetError();
    EXPECT_EQ(option.wsPort, 9123);
    EXPECT_EQ(option.logPath, "/var/log/p dir");
    EXPECT_FALSE(option.strict);
    EXPECT_EQ(option.host, "0.0.0.0");
    EXPECT_EQ(option.logMaxSize, 1048575);
    EXPECT_EQ(option.logLevel, "WARN");
    EXPECT_EQ(option.startupPath, "/data/prof");
    EXPECT_EQ(option.scriptDir, "/opt/scripts");
    EXPECT_EQ(option.scanPortStart, 0);
    EXPECT_EQ(option.sendQueueLimit, 1048576);
    EXPECT_EQ(option.traceChunkSize, 4096);
    EXPECT_EQ(option.keptMemory, 8ULL << 30U) << "a size over what an int holds";
    EXPECT_TRUE(parser->GetError().empty());

    // A new parse starts from the defaults; the last of a repeated option wins; an empty
    // host means every interface.
    ASSERT_TRUE(parser->Parse(Args({"--wsPort=1", "--wsPort=65535", "--host="})));
    // A new ServerOption supplies most expected defaults, so these may change without touching the
    // test. The defaults written out as figures below are pinned and must be changed here as well.
    const ServerOption defaults;
    EXPECT_EQ(option.wsPort, 65535);
    EXPECT_EQ(option.host, "");
    EXPECT_TRUE(option.strict);
    EXPECT_EQ(option.logPath, defaults.logPath);
    EXPECT_EQ(option.logMaxSize, defaults.logMaxSize);
    EXPECT_EQ(option.logLevel, defaults.logLevel);
    EXPECT_EQ(option.scriptDir, "");
    EXPECT_EQ(option.scanPortStart, 0);
    EXPECT_EQ(option.sendQueueLimit, 200 * 1024 * 1024);
    EXPECT_EQ(option.traceChunkSize, 50 * 1024 * 1024);
    EXPECT_FALSE(option.keptMemory.has_value()) << "unset: a share of the machine's memory";
}

TEST(ParamsParser, RefusesUnknownOptionsAndBadNumbers)
{
    struct Case {
        std::string arg;
        std::string errorPart;
    };
    // Names must match exactly, with their case and dashes, and --notStrict takes no value, so
    // --notStrict=1 counts as unknown rather than invalid. Numbers allow no sign such as +80, no
    // blank and no trailing text. The boundary rows lie one step outside: 65536 and -1 for a port,
    // 2147483648 for a 32-bit int, 0 for the two sizes that must be positive.
    const std::vector<Case> cases = {
        {"--port=9000", "Unknown option \"--port=9000\""},
        {"--notStrict=1", "Unknown option"},
        {"--wsport=9000", "Unknown option"},
        {"wsPort=9000", "Unknown option"},
        {"", "Unknown option"},
        {"--wsPort=", "Invalid value \"\" for option --wsPort="},
        {"--wsPort=90a", "Invalid value \"90a\" for option --wsPort="},
        {"--wsPort=+80", "--wsPort="},
        {"--wsPort= 80", "--wsPort="},
        {"--wsPort=65536", "0 to 65535"},
        {"--wsPort=-1", "0 to 65535"},
        {"--wsPort=99999999999999999999", "--wsPort="},
        {"--scanPortStart=70000", "--scanPortStart="},
        {"--scanPortStart=x", "--scanPortStart="},
        {"--logMaxSize=-5", "Invalid value \"-5\" for option --logMaxSize="},
        {"--logMaxSize=2147483648", "--logMaxSize="},
        {"--logMaxSize=1.5", "--logMaxSize="},
        {"--logLevel=verbose", "--logLevel="},
        {"--sendQueueLimit=0", "Invalid value \"0\" for option --sendQueueLimit="},
        {"--traceChunkSize=0", "Invalid value \"0\" for option --traceChunkSize="},
        {"--keptMemory=", "Invalid value \"\" for option --keptMemory="},
        {"--keptMemory=-1", "--keptMemory="},
        {"--keptMemory=1G", "--keptMemory="},
        {"--keptMemory=99999999999999999999", "--keptMemory="},
    };
    ParamsParser* parser = ParamsParser::Instance();
    for (const auto& c : cases) {
        // The valid option is repeated in every round because each parse drops the values of the
        // one before.
        EXPECT_FALSE(parser->Parse(Args({"--logPath=/tmp/l", c.arg}))) << c.arg;
        EXPECT_NE(parser->GetError().find(c.errorPart), std::string::npos) << c.arg << " -> " << parser->GetError();
        // What was parsed before the refusal is kept, so the log can still start there.
        EXPECT_EQ(parser->GetOption().logPath, "/tmp/l");
    }
    // A program path alone is a valid command line. Parsing it last also puts the shared options
    // back to their defaults for tests that run afterwards.
    EXPECT_TRUE(parser->Parse(Args({})));
    EXPECT_TRUE(parser->GetError().empty());  // the last error does not linger
}

TEST(ParamsParser, UsageNamesEveryOption)
{
    const std::string usage = ParamsParser::Usage();
    // This list is kept by hand: an option added to the parser is covered only once it is named
    // here too.
    for (const char* word : {"--wsPort=", "--logPath=", "--notStrict", "--host=", "--logMaxSize=", "--logLevel=",
                             "--startupPath=", "--scriptDir=", "--scanPortStart=", "--sendQueueLimit=",
                             "--traceChunkSize=", "--keptMemory="}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
}

// The callback setters of the file-parser base.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/FileParser.h"

using Vorn::Module::FileParser;

namespace {

// Reports through the base's notification; the progress callback is read as the base holds it.
class RecordingParser : public FileParser {
public:
    bool Parse(const std::vector<std::string>&, const std::string&, const std::string&, const std::string&) override
    {
        return true;
    }
    void Finish(const std::string& fileId, bool success) { NotifyParseEnd(fileId, "out.db", success, ""); }
    void Progress(const std::string& fileId, int32_t percent)
    {
        if (const auto callback = CopyProgressCallback()) {
            callback(fileId, 1, 2, percent);
        }
    }
};

TEST(FileParserTest, InstallingTwiceKeepsOnlyTheSecondCallback)
{
    RecordingParser parser;
    std::vector<std::string> calls;
    parser.SetParseEndCallback([&calls](const std::string& id, const std::string&, bool, const std::string&) {
        calls.push_back("first:" + id);
    });
    parser.SetParseEndCallback(
        [&calls](const std::string& id, const std::string& dbPath, bool success, const std::string& message) {
            calls.push_back("second:" + id + ":" + dbPath + ":" + (success ? "ok" : "fail") + ":" + message);
        });
    parser.SetProgressCallback([&calls](const std::string&, uint64_t, uint64_t, int32_t) { calls.push_back("p1"); });
    parser.SetProgressCallback([&calls](const std::string& id, uint64_t parsed, uint64_t total, int32_t percent) {
        calls.push_back("p2:" + id + ":" + std::to_string(parsed) + "/" + std::to_string(total) + ":" +
                        std::to_string(percent));
    });

    parser.Finish("file-1", true);
    parser.Progress("file-1", 50);
    EXPECT_EQ(calls, (std::vector<std::string>{"second:file-1:out.db:ok:", "p2:file-1:1/2:50"}));
}

TEST(FileParserTest, AnEmptyCallbackSwitchesTheNotificationOff)
{
    RecordingParser parser;
    int calls = 0;
    parser.SetParseEndCallback([&calls](const std::string&, const std::string&, bool, const std::string&) { ++calls; });
    parser.SetProgressCallback([&calls](const std::string&, uint64_t, uint64_t, int32_t) { ++calls; });
    parser.SetParseEndCallback(nullptr);
    parser.SetProgressCallback(FileParser::ProgressCallback());
    parser.Finish("file-1", false);
    parser.Progress("file-1", 10);
    EXPECT_EQ(calls, 0);
}

// A callback replaced while notifications run: every call reaches a whole callback, old or new.
TEST(FileParserTest, ReplacingACallbackWhileNotifyingIsSafe)
{
    RecordingParser parser;
    std::atomic<int> oldCalls{0};
    std::atomic<int> newCalls{0};
    parser.SetParseEndCallback(
        [&oldCalls](const std::string&, const std::string&, bool, const std::string&) { ++oldCalls; });
    std::thread notifier([&parser] {
        for (int i = 0; i < 2000; ++i) {
            parser.Finish("file-1", true);
        }
    });
    for (int i = 0; i < 200; ++i) {
        parser.SetParseEndCallback(
            [&newCalls](const std::string&, const std::string&, bool, const std::string&) { ++newCalls; });
    }
    notifier.join();
    EXPECT_EQ(oldCalls + newCalls, 2000);
}

}  // namespace

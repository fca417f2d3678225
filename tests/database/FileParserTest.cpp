// The callback setters of the file-parser base.
#include <atomic>
#include <cstdint>
#include <memory>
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
    // Parses nothing: the tests drive the notifications directly through Finish and Progress.
    bool Parse(const std::vector<std::string>&, const std::string&, const std::string&, const std::string&) override
    {
        return true;
    }
    // The path is fixed and the message empty, so a test that joins the arguments with colons sees
    // "out.db:ok:" with nothing after the last colon.
    void Finish(const std::string& fileId, bool success) { NotifyParseEnd(fileId, "out.db", success, ""); }
    void Progress(const std::string& fileId, int32_t percent)
    {
        // Calls through a local copy, so replacing the callback meanwhile cannot pull it away
        // during the call; with none installed, nothing happens.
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
    // One entry per notification: a setter that added to the earlier callback, instead of
    // replacing it, would leave "first:file-1" or "p1" here as well.
    EXPECT_EQ(calls, (std::vector<std::string>{"second:file-1:out.db:ok:", "p2:file-1:1/2:50"}));
}

TEST(FileParserTest, AnEmptyCallbackSwitchesTheNotificationOff)
{
    RecordingParser parser;
    int calls = 0;
    parser.SetParseEndCallback([&calls](const std::string&, const std::string&, bool, const std::string&) { ++calls; });
    parser.SetProgressCallback([&calls](const std::string&, uint64_t, uint64_t, int32_t) { ++calls; });
    // Covers both spellings of an empty callback, a null pointer here and a default-constructed
    // object below. Progress tests for emptiness itself, while for Finish that is left to
    // NotifyParseEnd.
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
    // Installed before the thread starts, so that no notification finds the parser without a
    // callback; one that did would be missing from the sum at the end.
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
    // Both counts are final only after the join, and the thread uses the parser by reference, so
    // it must end before the parser goes out of scope.
    notifier.join();
    // How the calls split between old and new depends on scheduling, so only their sum is fixed:
    // one per Finish.
    EXPECT_EQ(oldCalls + newCalls, 2000);
}

TEST(FileParserTest, ProgressIsTruncatedAndNeverPassesItsCap)
{
    struct Case {
        uint64_t parsed;
        uint64_t total;
        int32_t percent;
    };
    // The fraction is cut, not rounded: 989 of 1000 is 98.9 and gives 98. A total of 0 gives 0
    // instead of a division by zero, and 3 of 3 already meets the cap of 99, as does anything
    // beyond the total.
    for (const Case& c : {Case{1, 3, 33}, Case{5, 0, 0}, Case{3, 3, 99}, Case{7, 3, 99}, Case{0, 10, 0},
                          Case{UINT64_MAX, 1, 99}, Case{989, 1000, 98}}) {
        EXPECT_EQ(FileParser::ProgressPercent(c.parsed, c.total, 99), c.percent) << c.parsed << "/" << c.total;
    }
}

TEST(FileParserTest, ProgressAccountsReportTheirCountsUntilCleared)
{
    RecordingParser parser;
    std::vector<std::string> calls;
    parser.SetProgressCallback([&calls](const std::string& id, uint64_t parsed, uint64_t total, int32_t percent) {
        calls.push_back(id + ":" + std::to_string(parsed) + "/" + std::to_string(total) + ":" + std::to_string(percent));
    });
    // A progress callback alone does not count; the answer turns true once the parse-end callback
    // is installed too.
    EXPECT_FALSE(parser.HasCallbacks());
    parser.SetParseEndCallback([](const std::string&, const std::string&, bool, const std::string&) {});
    EXPECT_TRUE(parser.HasCallbacks());

    auto first = std::make_unique<Vorn::Module::FileProgress>();
    first->totalBytes = 3;
    // The parser takes ownership of the account, so its total is set before the move.
    parser.RegisterFileProgress("rank", std::move(first));
    parser.OnFileTaskFinished("rank", 1);
    parser.OnFileTaskFinished("unknown", 1);  // never registered: dropped
    // Registering again starts from 0 against the new total.
    auto second = std::make_unique<Vorn::Module::FileProgress>();
    second->totalBytes = 10;
    parser.RegisterFileProgress("rank", std::move(second));
    // Had the 1 from the replaced account been kept, this would report 11/10. A finished file
    // still shows 99, not 100, because the reported percentage is capped.
    parser.OnFileTaskFinished("rank", 10);
    EXPECT_EQ(calls, (std::vector<std::string>{"rank:1/3:33", "rank:10/10:99"}));

    parser.Reset();
    EXPECT_FALSE(parser.HasCallbacks());
    EXPECT_EQ(parser.GetFileId(), "");
    // Installed again so that the silence after the next call can come only from the missing
    // account, not from a missing callback.
    parser.SetProgressCallback([&calls](const std::string&, uint64_t, uint64_t, int32_t) { calls.push_back("late"); });
    parser.OnFileTaskFinished("rank", 1);  // the account went with the reset
    EXPECT_EQ(calls.size(), 2U);
}

}  // namespace

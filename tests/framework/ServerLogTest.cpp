/*
 * Checks the shared ServerLog from two sides: what a record hook sees (level, parts, rendered
 * message) and what ends up in the log file. Hook tests install a capture, log through the static
 * calls, then compare copies of the records. File tests point the one log instance at a temporary
 * folder with Initialize and read the lines back. Hook and file settings belong to the
 * process-wide instance, so a capture has to take its hook down when it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/ServerLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using Vorn::LogLevel;
using Vorn::Server::ServerLog;
using Vorn::Test::LogCapture;
using Vorn::Test::ReadLines;
using Vorn::Test::TempDir;

namespace {

// One hook call, stored by value because the hook receives its parts and message by reference.
struct ObservedRecord {
    LogLevel level;
    std::vector<std::string> parts;
    std::string message;
    bool lockHeld = false;
};

// Like LogCapture, but also notes whether the log lock was held while each record was
// written, which the shared capture cannot see.
class LockObservingCapture {
public:
    LockObservingCapture()
    {
        ServerLog::SetRecordHook(
            [this](LogLevel level, const std::vector<std::string>& parts, const std::string& message) {
                const bool free = ServerLog::Instance()->mutex.try_lock();
                // A successful try_lock has taken the log's lock, so it is given back at once;
                // otherwise the next record would block.
                if (free) {
                    ServerLog::Instance()->mutex.unlock();
                }
                // This is the capture's own mutex, not the log's: it guards `records` against a
                // Records() call from another thread.
                std::lock_guard<std::mutex> lock(mutex);
                records.push_back({level, parts, message, !free});
            });
    }
    // The hook holds this object's address, and a copy's destructor would clear the hook while the
    // original still relied on it.
    LockObservingCapture(const LockObservingCapture&) = delete;
    LockObservingCapture& operator=(const LockObservingCapture&) = delete;
    // The hook must not outlive the object whose `this` it captured.
    ~LockObservingCapture() { ServerLog::SetRecordHook(nullptr); }
    std::vector<ObservedRecord> Records()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

private:
    std::mutex mutex;
    std::vector<ObservedRecord> records;
};

}  // namespace

TEST(ServerLog, EachArgumentBecomesOnePartUnderTheLock)
{
    LockObservingCapture capture;
    ServerLog::Warn("Invalid position to split file, start position is % and end position is %.", 3, 7);
    // A null C string is logged as an empty part, so the record still has two parts.
    const char* nullText = nullptr;
    ServerLog::Error("sqlite says: ", nullText);
    ServerLog::Instance()->Record(LogLevel::DEBUG, "Grouped into ", uint64_t{4}, " tracks");
    ServerLog::Info(std::string("only"));

    const auto records = capture.Records();
    // Fatal on a mismatch, since the lines below index the first four records.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].level, LogLevel::WARN);
    EXPECT_EQ(records[0].parts,
              (std::vector<std::string>{"Invalid position to split file, start position is % and end position is %.",
                                        "3", "7"}));
    // Two marks and two further arguments: the first % takes 3, the second 7. The parts themselves
    // keep the marks unreplaced.
    EXPECT_EQ(records[0].message, "Invalid position to split file, start position is 3 and end position is 7.");
    EXPECT_EQ(records[1].level, LogLevel::ERROR);
    EXPECT_EQ(records[1].parts, (std::vector<std::string>{"sqlite says: ", ""}));
    EXPECT_EQ(records[2].level, LogLevel::DEBUG);
    // No mark but two further arguments, so the parts are simply joined: "Grouped into " + "4" + "
    // tracks".
    EXPECT_EQ(records[2].message, "Grouped into 4 tracks");
    EXPECT_EQ(records[3].level, LogLevel::INFO);
    for (const auto& record : records) {
        EXPECT_TRUE(record.lockHeld);
    }
}

TEST(ServerLog, ArgumentTexts)
{
    LogCapture capture;
    // The explicit length keeps the embedded NUL; built from the pointer alone, the string would
    // end after "a".
    const std::string withNul("a\0b", 3);
    int marker = 0;
    const int* nullPointer = nullptr;
    // The two limits need all 64 bits, signed and unsigned, so a detour through a narrower type or
    // a double would change their digits.
    ServerLog::Info(std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::min(), int32_t{-42},
                    uint32_t{7}, true, false, withNul, nullPointer, &marker);
    // Doubles are expected as %g prints them: six significant digits without trailing zeros.
    // 123456.0 still fits as "123456", while 1234567.0 needs seven and becomes "1.23457e+06".
    ServerLog::Info(0.5, 100.0, 1234567.0, 0.0001, 0.00001, 3.14159265, -2.5e-10, 123456.0);

    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    const auto& parts = records[0].parts;
    ASSERT_EQ(parts.size(), 9u);
    EXPECT_EQ(parts[0], "18446744073709551615");
    EXPECT_EQ(parts[1], "-9223372036854775808");
    EXPECT_EQ(parts[2], "-42");
    EXPECT_EQ(parts[3], "7");
    EXPECT_EQ(parts[4], "true");
    EXPECT_EQ(parts[5], "false");
    EXPECT_EQ(parts[6], withNul);
    EXPECT_EQ(parts[7], "0");
    // The address differs from run to run, so only its form is checked; a null pointer is the
    // plain "0" above.
    EXPECT_TRUE(std::regex_match(parts[8], std::regex("0x[0-9a-f]+"))) << parts[8];

    EXPECT_EQ(records[1].parts, (std::vector<std::string>{"0.5", "100", "1.23457e+06", "0.0001", "1e-05",
                                                          "3.14159", "-2.5e-10", "123456"}));
}

TEST(ServerLog, RenderMessagePicksTheStyleByCountingMarks)
{
    EXPECT_EQ(ServerLog::RenderMessage({}), "");
    // One mark but no argument to fill it: the counts differ and the text stays as it is.
    EXPECT_EQ(ServerLog::RenderMessage({"100%"}), "100%");
    EXPECT_EQ(ServerLog::RenderMessage({"a % b %", "1", "2"}), "a 1 b 2");
    // A mark inside an argument is not taken as a placeholder.
    EXPECT_EQ(ServerLog::RenderMessage({"x=%", "50%"}), "x=50%");
    // Counts differ: joined style.
    EXPECT_EQ(ServerLog::RenderMessage({"Read json array. filePath:", "/p", ", start:", "3"}),
              "Read json array. filePath:/p, start:3");
    // Only marks in the first part count: one there against two arguments gives the joined style.
    // Counting the % in " in %" as well would make two and wrongly select substitution.
    EXPECT_EQ(ServerLog::RenderMessage({"rate 100% of ", "4", " in %"}), "rate 100% of 4 in %");
}

// One test for the file side: threshold, line form, rotation and concurrent writers.
TEST(ServerLog, FileRecordsAreWholeLinesFilteredAndRotated)
{
    TempDir dir;
    const auto folder = dir / "logs";
    ServerLog* log = ServerLog::Instance();
    ASSERT_TRUE(log->Initialize(folder.string(), 64 * 1024, "info", "4242"));
    const std::filesystem::path file = folder / "pendrask_4242.log";
    EXPECT_EQ(log->GetLogFilePath(), file.string());

    // Below the "info" threshold given to Initialize, so no file may contain it.
    ServerLog::Instance()->Record(LogLevel::DEBUG, "hidden debug record");
    constexpr int kThreads = 4;
    // 4 x 300 lines of at least 98 characters each exceed 117,000 bytes, well past the 65,536 byte
    // limit, so at least one rotation happens while the writers are running.
    constexpr int kRecords = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                ServerLog::Info("writer ", t, " record ", i, " ", std::string(40, 'x'));
            }
        });
    }
    for (auto& writer : writers) {
        // Nothing flushes the log between these joins and the reads below, so each record must be
        // readable once its call has returned.
        writer.join();
    }

    std::vector<std::string> lines;
    for (const auto& name : {file.string() + ".2", file.string() + ".1", file.string()}) {
        const auto part = ReadLines(name);
        lines.insert(lines.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".1"));  // 64 KiB was passed: rotated
    const std::regex whole(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[INFO\] \[\d+\] \[[^\]]*\] writer \d record \d+ x{40})");
    int matched = 0;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("hidden debug record"), std::string::npos);
        // regex_match has to cover the entire line, so two records run together or one cut by a
        // rotation would not count.
        if (std::regex_match(line, whole)) {
            ++matched;
        }
    }
    // Up to 5 rotated files are kept; everything written fits in three, and every line is whole.
    EXPECT_EQ(matched, kThreads * kRecords);
    // Together with the count above this rules out extra lines: 1200 whole records and nothing
    // else.
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));

}

// Request texts reach the log; a line break inside one must not start a forged record.
TEST(ServerLog, LineBreaksInsideARecordStayOnItsLine)
{
    TempDir dir;
    ServerLog* log = ServerLog::Instance();
    ASSERT_TRUE(log->Initialize((dir.Path() / "logs").string(), 1 << 20, "info", "4343"));
    {
        LogCapture capture;
        ServerLog::Warn("path: ", "a\n[2026-01-01 00:00:00.000] [ERROR] forged\rb");
        // The hook sees the raw line breaks; only the text written to the file is escaped.
        EXPECT_EQ(capture.Messages().back(), "path: a\n[2026-01-01 00:00:00.000] [ERROR] forged\rb");
    }
    const auto lines = ReadLines(dir.Path() / "logs" / "pendrask_4343.log");
    ASSERT_EQ(lines.size(), 1u);
    // In the file each break has become two characters, a backslash followed by n or r.
    EXPECT_NE(lines[0].find("path: a\\n[2026-01-01 00:00:00.000] [ERROR] forged\\rb"), std::string::npos);
}

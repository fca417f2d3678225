// A rank whose start task does not start it, on both JSON trace parsers: a rank still asked for
// gets one failure report and ends failed; a rank stopped before its start task ran (a reset or
// DeleteFile) gets no report and ends completed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "framework/ThreadPool.h"
#include "modules/import/trace/TraceFileParser.h"
#include "modules/import/trace/TraceFileSimulationParser.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;
using TraceImportTest::ImportOwner;

namespace {

// Holds every start task at its wait for the import's answer until Release (or the end).
class HeldStarts {
public:
    HeldStarts() { ParseStatusManager::Instance().ClearImportResponded(); }
    HeldStarts(const HeldStarts&) = delete;
    HeldStarts& operator=(const HeldStarts&) = delete;
    ~HeldStarts() { Release(); }
    void Release() { ParseStatusManager::Instance().SetImportResponded(); }
};

struct ParserCase {
    const char* name;
    std::function<std::unique_ptr<FileParser>()> make;
    std::function<void(FileParser&)> waitForTasks;
    bool reportsFileId;          // the failure report carries the file id as its database path
    std::string failurePrefix;   // the failure message starts so
};

std::vector<ParserCase> Parsers()
{
    static const auto pool = std::make_shared<Vorn::ThreadPool>(2);
    return {
        {"json trace", [] { return std::make_unique<TraceFileParser>(pool); }, [](FileParser&) { pool->WaitForAllTasks(); },
         false, "Failed to open db. Please delete dbFile and try again or see logs in "},
        {"simulation", [] { return std::make_unique<TraceFileSimulationParser>(); },
         [](FileParser& parser) { static_cast<TraceFileSimulationParser&>(parser).WaitForTasks(); }, true,
         "Failed to open db. Please delete dbFile and try again or see logs."},
    };
}

TEST(RankStartTest, AFailedStartIsReportedOnceUnlessTheRankWasStopped)
{
    Vorn::Test::TempDir dir{"pendrask-rank-start"};
    const Vorn::Test::SessionScope session;
    const std::string trace = Vorn::Test::WriteFile(
        dir.Path() / "a.json", R"([{"ph":"X","pid":1,"tid":2,"ts":10,"dur":5,"name":"a"}])");
    for (const ParserCase& parserCase : Parsers()) {
        SCOPED_TRACE(parserCase.name);
        const std::unique_ptr<FileParser> parser = parserCase.make();
        ImportOwner owner(*parser);
        // No database registered under the file id: the start fails once the rank is claimed.
        const std::string asked = std::string(parserCase.name) + "-asked";
        const std::string askedFileId = "/nowhere/" + asked + ".db";
        parser->Parse({trace}, asked, trace, askedFileId);
        ASSERT_TRUE(owner.WaitForReports(1));
        ParseStatusManager::Instance().WaitParseFinished({asked});
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus(asked), ParseState::FAILED);

        // Stopped while its start task waits: not claimed, nothing said, completed.
        const std::string stopped = std::string(parserCase.name) + "-stopped";
        {
            HeldStarts held;
            parser->Parse({trace}, stopped, trace, "/nowhere/" + stopped + ".db");
            ParseStatusManager::Instance().TakeFinalStatus(stopped);
            held.Release();
            ParseStatusManager::Instance().WaitParseFinished({stopped});
        }
        parserCase.waitForTasks(*parser);
        EXPECT_EQ(ParseStatusManager::Instance().GetStatus(stopped), ParseState::COMPLETED);

        const auto reports = owner.Reports();
        ASSERT_EQ(reports.size(), 1U);
        EXPECT_EQ(reports[0].id, asked);
        EXPECT_FALSE(reports[0].success);
        EXPECT_EQ(reports[0].dbPath, parserCase.reportsFileId ? askedFileId : "");
        EXPECT_EQ(reports[0].message.rfind(parserCase.failurePrefix, 0), 0U) << reports[0].message;
        parser->Reset();
    }
}

}  // namespace

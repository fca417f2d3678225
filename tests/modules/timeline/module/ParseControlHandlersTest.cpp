// "parse/cards", "remote/delete" and "remote/reset" run in-process on the shared trace parser,
// with ranks imported from small generated JSON traces.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/PlatformFileId.h"
#include "modules/import/ProjectParserBase.h"
#include "modules/import/fulldb/FullDbParser.h"
#include "modules/import/trace/ParseTaskPool.h"
#include "modules/import/trace/SharedTraceParsers.h"
#include "modules/timeline/handler/ParseCardsHandler.h"
#include "modules/timeline/handler/RemoteDeleteHandler.h"
#include "modules/timeline/handler/ResetWindowHandler.h"
#include "protocol/ParseEvents.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace Vorn::Module;
using namespace Vorn::Module::Timeline;
using TraceImportTest::ImportOwner;

TEST(StripPlatformFileId, KeepsTheFileIdBeforeTheSuffix)
{
    // The suffix counts only at the very end and is taken off once: "a#platform#platform" keeps
    // one, "a#platformx" is left whole, and a card that is nothing but the suffix gives an empty
    // id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3", "3"},           {"3#platform", "3"}, {"#platform", ""}, {"a#platform", "a"},
        {"platform", "platform"}, {"a#platformx", "a#platformx"}, {"", ""}, {"a#platform#platform", "a#platform"},
    };
    for (const auto& [card, fileId] : cases) {
        EXPECT_EQ(Vorn::Module::Platform::StripPlatformFileId(card), fileId) << card;
    }
}

// One JSON trace of a single slice from `startUs` lasting `durationUs`.
std::string OneSliceTrace(uint64_t startUs, uint64_t durationUs)
{
    // Times are written in microseconds, while the handlers answer in nanoseconds: a slice at 100
    // lasting 20 is later seen as 100000 to 120000.
    return R"({"traceEvents":[{"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"host"}},)"
           R"({"ph":"X","name":"s","pid":1,"tid":2,"ts":)" +
           std::to_string(startUs) + R"(,"dur":)" + std::to_string(durationUs) + "}]}";
}

// The parsers, the status manager and the time manager are process-wide singletons, so state would
// leak from one test into the next. The fixture therefore clears them both before and after each
// test.
class ParseControlHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The parsers are reset first, so that whatever an ending parse still records is wiped by
        // the two resets after it.
        ResetWindowHandler::ResetParsers();
        ParseStatusManager::Instance().Reset();
        TraceTimeManager::Instance().Reset();
        owner.Attach(parser);  // the reset dropped the callbacks
    }
    void TearDown() override
    {
        ResetWindowHandler::ResetParsers();
        // The databases are dropped from the manager while their files still exist; the temporary
        // folder is removed later, when the members are destroyed.
        for (const auto& path : dbPaths) {
            DataBaseManager::Instance().DeleteFileDatabases(path);
        }
        ParseStatusManager::Instance().Reset();
        TraceTimeManager::Instance().Reset();
    }

    std::string DbPath(const std::string& rankId) const { return (dir.Path() / (rankId + ".db")).string(); }
    std::string WriteTrace(const std::string& rankId, const std::string& text)
    {
        const std::string path = (dir.Path() / (rankId + ".json")).string();
        Vorn::Test::WriteFile(path, text);
        return path;
    }
    std::string Register(const std::string& rankId)
    {
        // Remembered for TearDown, so a test that registers a database through this helper need
        // not clean up itself. The value returned is the file id that Parse expects.
        dbPaths.push_back(DbPath(rankId));
        return ImportOwner::Register(rankId, DbPath(rankId));
    }
    // Imports a rank of one slice, waits for its report and registers its range as project
    // import does with the rank's "parse/success".
    void ImportRank(const std::string& rankId, uint64_t startUs, uint64_t durationUs)
    {
        const std::string trace = WriteTrace(rankId, OneSliceTrace(startUs, durationUs));
        // Reports add up over a test, so the wait is for one more than there were: the second
        // import waits for two. A fixed number would be met at once by an earlier report.
        const size_t before = owner.Reports().size();
        const std::string fileId = Register(rankId);
        parser.Parse({trace}, rankId, trace, fileId);
        ASSERT_TRUE(owner.WaitForReports(before + 1));
        ParseStatusManager::Instance().WaitParseFinished({rankId});
        // A failed assertion here leaves only this helper; the calling test goes on with its next
        // line.
        ASSERT_EQ(ParseStatusManager::Instance().GetStatus(rankId), ParseState::COMPLETED);
        ProjectParserBase::SendParseSuccessEvent(rankId, fileId);
    }
    template <typename Handler, typename Request>
    void Handle(std::unique_ptr<Request> request)
    {
        // HandleRequest works on a pointer to the base request, so the concrete request is moved
        // into one first. The call returns after the reply is recorded, which lets tests read
        // LastResponse straight away.
        std::unique_ptr<Vorn::Protocol::Request> base = std::move(request);
        Handler handler;
        EXPECT_TRUE(handler.HandleRequest(base));
    }
    template <typename Response>
    const Response& LastResponse()
    {
        // The result refers to the object owned by the recorded pointer, not to a slot of the
        // list, so a reference taken earlier outlives the replies that follow it.
        const auto& responses = session.session->responses;
        EXPECT_FALSE(responses.empty());
        const auto* response = dynamic_cast<const Response*>(responses.back().get());
        EXPECT_NE(response, nullptr);
        return *response;
    }
    std::unique_ptr<Vorn::Protocol::RemoteDeleteRequest> DeleteRequest(std::vector<std::string> ranks)
    {
        // An empty list of ranks is a valid request: nothing is deleted, but the time range is
        // still rebuilt.
        auto request = std::make_unique<Vorn::Protocol::RemoteDeleteRequest>();
        request->params.rankId = std::move(ranks);
        return request;
    }
    std::unique_ptr<Vorn::Protocol::ParseCardsRequest> CardsRequest(std::vector<std::string> cards,
                                                                    std::vector<std::string> paths)
    {
        auto request = std::make_unique<Vorn::Protocol::ParseCardsRequest>();
        // Cards and paths are matched by position, so the two lists are normally of equal length.
        request->params.cards = std::move(cards);
        request->params.dbPaths = std::move(paths);
        return request;
    }

    // Member order matters: the folder comes first and so is removed last, and the owner needs the
    // parser reference that is declared before it.
    Vorn::Test::TempDir dir{"pendrask-parse-control"};
    Vorn::Test::SessionScope session;
    TraceFileParser& parser = GetTraceFileParser(ParseTaskPool::Instance());
    ImportOwner owner{parser};
    std::vector<std::string> dbPaths;
};

TEST_F(ParseControlHandlers, DeletingARankRebuildsTheRangeOfTheRemainingRanks)
{
    // In microseconds, a covers 100 to 120, b 150 to 400 and c 300 to 350. Key starts are relative
    // to the earliest rank, so b's is 150 - 100 = 50, or 50000 ns.
    ImportRank("a", 100, 20);
    ImportRank("b", 150, 250);
    ImportRank("c", 300, 50);
    auto& times = TraceTimeManager::Instance();
    const uint64_t startOfB = times.GetKeyStart("b");
    ASSERT_EQ(startOfB, 50000u);
    const uint64_t fileOffsetOfB = times.GetFileOffset("b");

    Handle<RemoteDeleteHandler>(DeleteRequest({"c"}));
    const auto& response = LastResponse<Vorn::Protocol::RemoteDeleteResponse>();
    EXPECT_TRUE(response.result);
    EXPECT_TRUE(response.startTimeUpdated);
    // The maximum is the longest span of a single rank, 400 - 150 = 250 us, and not the 300 us
    // from a's start to b's end.
    EXPECT_EQ(response.maxTimeStamp, 250000u);  // b's span: the longest range left
    EXPECT_EQ(times.GetKeyStart("b"), startOfB);
    EXPECT_EQ(times.GetKeyStart("a"), 0u);
    EXPECT_EQ(times.GetMinTimestamp(), 100000u);
    EXPECT_EQ(times.GetFileOffset("b"), fileOffsetOfB) << "registered as its import did";
    // With a as the earliest rank, c would start at 200000 if it were still registered; 0 is the
    // answer for a key that is gone.
    EXPECT_EQ(times.GetKeyStart("c"), 0u);

    // Of two ranks, the one left decides alone.
    Handle<RemoteDeleteHandler>(DeleteRequest({"b"}));
    const auto& second = LastResponse<Vorn::Protocol::RemoteDeleteResponse>();
    EXPECT_TRUE(second.startTimeUpdated);
    // Only a is left, so the maximum falls to its own 20 us while the minimum stays at a's start.
    EXPECT_EQ(second.maxTimeStamp, 20000u);
    EXPECT_EQ(times.GetMinTimestamp(), 100000u);
}

TEST_F(ParseControlHandlers, DeleteAnswersSuccessWhenNothingCompletedRemains)
{
    ImportRank("only", 10, 5);
    // Deleting nothing still recomputes from the completed ranks, here one slice of 5 us, hence
    // 5000.
    Handle<RemoteDeleteHandler>(DeleteRequest({}));
    EXPECT_TRUE(LastResponse<Vorn::Protocol::RemoteDeleteResponse>().result);
    EXPECT_TRUE(LastResponse<Vorn::Protocol::RemoteDeleteResponse>().startTimeUpdated);
    EXPECT_EQ(LastResponse<Vorn::Protocol::RemoteDeleteResponse>().maxTimeStamp, 5000u);

    Handle<RemoteDeleteHandler>(DeleteRequest({"only"}));
    const auto& response = LastResponse<Vorn::Protocol::RemoteDeleteResponse>();
    EXPECT_TRUE(response.result);
    // With no rank left there is no range to send: the request succeeds, but the times are flagged
    // as not updated and the minimum returns to its unset value, the largest 64-bit number.
    EXPECT_FALSE(response.startTimeUpdated);
    EXPECT_EQ(response.maxTimeStamp, 0u);
    EXPECT_EQ(TraceTimeManager::Instance().GetMinTimestamp(), UINT64_MAX);
}

TEST_F(ParseControlHandlers, ARankThatCannotBeReadIsSkippedAndTheOthersStillCount)
{
    ImportRank("kept", 100, 30);
    // A completed rank whose database cannot be opened; its pool key sorts first.
    const std::string broken = "/nonexistent-pendrask-folder/broken.db";
    dbPaths.push_back(broken);
    // Registered directly because the fixture's helper would put the database in the temporary
    // folder, where it could be opened.
    ImportOwner::Register("broken", broken);
    // No parse runs for this rank, so its states are set by hand up to completed; the rebuild
    // counts completed ranks.
    ParseStatusManager::Instance().SetStatus("broken", ParseState::RUNNING);
    ASSERT_TRUE(ParseStatusManager::Instance().SetCompleted("broken"));
    Vorn::Test::LogCapture log;
    Handle<RemoteDeleteHandler>(DeleteRequest({}));
    const auto& response = LastResponse<Vorn::Protocol::RemoteDeleteResponse>();
    EXPECT_TRUE(response.startTimeUpdated);
    // The range of "kept" is 100 to 130 us, so its span is 30000 ns. Stopping at the broken rank,
    // which is visited first, would lose it.
    EXPECT_EQ(response.maxTimeStamp, 30000u);
    EXPECT_TRUE(log.Contains("Remote delete failed to")) << "the broken rank is logged";
    EXPECT_TRUE(log.Contains("update time. rankId:kept, min:100000, max:130000"));
}

TEST_F(ParseControlHandlers, ParseCardsStartsEachPendingCardOnce)
{
    const std::string trace = WriteTrace("3", OneSliceTrace(10, 5));
    const std::string db = Register("3");
    // This only records the card's kind and files as pending; parsing begins when a request names
    // the card.
    ParseStatusManager::Instance().SetParseCard("3", {ParseCardsHandler::CARD_KIND_TRACE_JSON, {trace}});
    Vorn::Test::LogCapture log;
    // Four cards meet three paths. "3" starts; "3#platform" is the same file id and must not start
    // it again; the ghost has no pending entry and is logged under its full name; "extra" has no
    // path at its position and is never looked at.
    Handle<ParseCardsHandler>(CardsRequest({"3", "3#platform", "ghost#platform", "extra"}, {db, db, db}));

    const auto& response = LastResponse<Vorn::Protocol::ParseCardsResponse>();
    EXPECT_TRUE(response.result);
    EXPECT_TRUE(response.isContinueParse);
    ASSERT_TRUE(owner.WaitForReports(1));
    ParseStatusManager::Instance().WaitParseFinished({"3"});
    const auto reports = owner.Reports();
    // Checked after the parse has finished: a second start of the same card would show up as a
    // second report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, "3");
    EXPECT_TRUE(reports[0].success) << reports[0].message;
    EXPECT_TRUE(log.Contains("Parse cards file path is empty. card: ghost#platform"));
    EXPECT_FALSE(log.Contains("card: extra"));
}

TEST_F(ParseControlHandlers, AProfilerCardStartsTheDatabaseParseOfItsFirstFile)
{
    // Profiler databases are parsed by another singleton, whose reports the fixture's owner does
    // not receive, so it gets an owner of its own.
    ImportOwner profilerOwner(FullDb::FullDbParser::Instance());
    // No database is registered under the file: the parse starts and fails for the card alone.
    const std::string profilerDb = (dir.Path() / "prof" / "profiler.db").string();
    // Two files are pending, but the report must name the first; neither "second.db" nor the path
    // in the request is used.
    ParseStatusManager::Instance().SetParseCard("9", {0, {profilerDb, "second.db"}});
    Handle<ParseCardsHandler>(CardsRequest({"9#platform"}, {"unused.db"}));
    // The flag tells that a parse was started, not that it will succeed: the failure arrives
    // later, in the report.
    EXPECT_TRUE(LastResponse<Vorn::Protocol::ParseCardsResponse>().isContinueParse);
    ASSERT_TRUE(profilerOwner.WaitForReports(1));
    const auto reports = profilerOwner.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, "9");
    EXPECT_EQ(reports[0].dbPath, profilerDb);
    EXPECT_FALSE(reports[0].success);
}

// Inference-service (7) and ftrace (13) cards hold an imported-trace database that the trace
// parser reads in place: the database is the file list and the file id; dbPaths is not used.
TEST_F(ParseControlHandlers, ServiceAndFtraceCardsReadTheirDatabaseInPlace)
{
    const std::vector<std::pair<int32_t, std::string>> cards = {
        {ParseCardsHandler::CARD_KIND_SERVICE_DB, "profiler"},
        {ParseCardsHandler::CARD_KIND_FTRACE_DB, "ftrace_data_0"},
    };
    for (const auto& [kind, card] : cards) {
        SCOPED_TRACE(card);
        ImportRank(card, 10, 5);  // leaves <card>.db as an imported trace
        const std::string database = DbPath(card);
        // Counted after ImportRank, whose own report must not be taken for that of the parse under
        // test.
        const size_t before = owner.Reports().size();
        ParseStatusManager::Instance().SetParseCard(card, {kind, {database}});
        // The path is left empty on purpose: CheckDatabasePath refuses an empty path, so a card of
        // these kinds passes only if that check is not applied to it.
        Handle<ParseCardsHandler>(CardsRequest({card}, {""}));
        EXPECT_TRUE(LastResponse<Vorn::Protocol::ParseCardsResponse>().isContinueParse);
        ASSERT_TRUE(owner.WaitForReports(before + 1));
        const auto report = owner.Reports().back();
        EXPECT_EQ(report.id, card);
        EXPECT_TRUE(report.success) << report.message;
    }
    // Only failure events are looked for, because ImportRank sends success events of its own.
    for (const auto* event : session.session->SentEvents()) {
        EXPECT_EQ(dynamic_cast<const Vorn::Protocol::ParseFailEvent*>(event), nullptr) << "no card was refused";
    }
}

TEST_F(ParseControlHandlers, ARefusedDatabasePathSkipsTheCardAndReportsItsFailureAfterTheReply)
{
    const std::string trace = WriteTrace("7", OneSliceTrace(10, 5));
    ParseStatusManager::Instance().SetParseCard("7", {ParseCardsHandler::CARD_KIND_TRACE_JSON, {trace}});
    const std::string refused = (dir.Path() / "missing-folder" / "7.db").string();
    // "7" is pending but its folder does not exist. "empty" has neither a pending entry nor a
    // path, and is passed over without an event.
    Handle<ParseCardsHandler>(CardsRequest({"7", "empty"}, {refused, ""}));

    EXPECT_TRUE(LastResponse<Vorn::Protocol::ParseCardsResponse>().isContinueParse);
    // The card was refused before its parse began, so its status was never set.
    EXPECT_EQ(ParseStatusManager::Instance().GetStatus("7"), ParseState::NONE);
    const auto events = session.session->SentEvents();
    ASSERT_EQ(events.size(), 1u);
    const auto* failure = dynamic_cast<const Vorn::Protocol::ParseFailEvent*>(events.front());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->rankId, "7");
    EXPECT_NE(failure->error.find("refused"), std::string::npos) << failure->error;
}

TEST_F(ParseControlHandlers, DatabasePathCheckAcceptsANewFileInAWritableFolderOnly)
{
    const std::string existing = (dir.Path() / "there.db").string();
    Vorn::Test::WriteFile(existing, "");
    // The check returns an empty string for a usable path and the reason for refusal otherwise. A
    // file that does not exist yet is accepted as long as its folder does.
    EXPECT_EQ(ParseCardsHandler::CheckDatabasePath(existing), "");
    EXPECT_EQ(ParseCardsHandler::CheckDatabasePath((dir.Path() / "new.db").string()), "");
    EXPECT_NE(ParseCardsHandler::CheckDatabasePath((dir.Path() / "no" / "new.db").string()), "");
    EXPECT_NE(ParseCardsHandler::CheckDatabasePath(""), "");
    EXPECT_NE(ParseCardsHandler::CheckDatabasePath(dir.Path().string()), "");  // a folder is no database
}

TEST_F(ParseControlHandlers, ResetWithNothingImportedAnswersSuccess)
{
    // A reset must not depend on an earlier import: with no rank and no database open it still
    // answers success.
    Handle<ResetWindowHandler>(std::make_unique<Vorn::Protocol::ResetWindowRequest>());
    EXPECT_TRUE(LastResponse<Vorn::Protocol::ResetWindowResponse>().result);
}

TEST_F(ParseControlHandlers, ResetDuringAnImportEndsItAndTheNextImportSucceeds)
{
    const std::string big = (dir.Path() / "big.json").string();
    {
        // About 40 MB: the import is still running when the reset comes.
        std::ofstream out(big);
        out << R"({"traceEvents":[)";
        // The slices are dealt out over eight threads, 10 us apart and 5 us long, so two slices of
        // one thread start 80 us apart and never overlap.
        for (int i = 0; i < 600000; ++i) {
            out << (i == 0 ? "" : ",") << R"({"ph":"X","name":"s)" << i % 100 << R"(","pid":1,"tid":)" << i % 8
                << R"(,"ts":)" << 10 * i << R"(,"dur":5})";
        }
        // The stream closes at the end of this block, which writes out its buffer before the
        // parser opens the file.
        out << "]}";
    }
    // Held until the reply, as an import holds it; the reset must release it.
    ParseStatusManager::Instance().ClearImportResponded();
    // Register is an argument, so the database is registered before Parse is entered.
    parser.Parse({big}, "busy", big, Register("busy"));
    Handle<ResetWindowHandler>(std::make_unique<Vorn::Protocol::ResetWindowRequest>());
    EXPECT_TRUE(LastResponse<Vorn::Protocol::ResetWindowResponse>().result);
    const int32_t state = ParseStatusManager::Instance().GetStatus("busy");
    // How far the import got before the reset depends on timing, so each settled state is
    // accepted; what may not remain is a running one.
    EXPECT_TRUE(state == ParseState::NONE || state == ParseState::COMPLETED || state == ParseState::FAILED ||
                state == ParseState::STOPPED)
        << state;
    // A timeout of zero does not wait: it only asks whether the reset has already released the
    // import.
    EXPECT_TRUE(ParseStatusManager::Instance().WaitImportRespondedFor(std::chrono::milliseconds(0)));
    ParseTaskPool::Instance().GetPool()->WaitForAllTasks();

    // The reset dropped the callbacks, so without attaching again ImportRank would wait for a
    // report that never reaches the owner.
    owner.Attach(parser);
    ImportRank("after", 10, 5);
}

}  // namespace

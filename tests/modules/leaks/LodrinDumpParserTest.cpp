// The leak database import task and the "parse/leaksMemoryCompleted" text of the leak and
// snapshot imports.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/JsonUtil.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "modules/leaks/LodrinDumpParser.h"
#include "modules/leaks/LodrinParsePool.h"
#include "modules/leaks/LodrinProtocolUtil.h"
#include "protocol/LodrinMessages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

using namespace Vorn;
using namespace Vorn::Module;

namespace {

std::string JsonText(const Protocol::Event& event)
{
    const auto document = Protocol::WriteJsonEventBody(event);
    std::string text;
    EXPECT_TRUE(document.has_value() && JsonUtil::WriteCompact(*document, text));
    return text;
}

TEST(LodrinDumpParser, TheDumpTableDecidesTheOutcome)
{
    Vorn::Test::TempDir dir("pendrask-leak-parse");
    const auto leaks = (dir.Path() / "leaks_dump_1.db").string();
    const auto lodrin = (dir.Path() / "lodrin_dump_2.db").string();
    const auto other = (dir.Path() / "leaks_dump_3.db").string();
    const auto notDb = Vorn::Test::WriteFile(dir.Path() / "leaks_dump_4.db", "not a database at all, not even close");
    Vorn::Test::WriteSqlDatabase(leaks, "CREATE TABLE leaks_dump (id INTEGER);");
    Vorn::Test::WriteSqlDatabase(lodrin, "CREATE TABLE lodrin_dump (id INTEGER);");
    Vorn::Test::WriteSqlDatabase(other, "CREATE TABLE something (id INTEGER);");
    const auto missing = (dir.Path() / "leaks_dump_5.db").string();
    struct Case {
        std::string path;
        bool ok;
        std::string errMsg;
    };
    const std::vector<Case> cases = {
        {leaks, true, ""},
        {lodrin, true, ""},
        {leaks, true, ""},
        {other, false, Lodrin::LodrinDumpParser::NO_DUMP_TABLE},
        {notDb, false, Lodrin::LodrinDumpParser::NO_DUMP_TABLE},
        {missing, false, Lodrin::LodrinDumpParser::OPEN_FAILED},
    };
    auto& statuses = ParseStatusManager::Instance();
    statuses.SetImportResponded();
    for (const auto& c : cases) {
        Vorn::Test::SessionScope scope;
        Vorn::Test::LogCapture log;
        Lodrin::LodrinDumpParser::ParseTask(statuses.GetImportGeneration(), c.path);
        ASSERT_EQ(scope.session->events.size(), 1u) << c.path;
        const auto& event = dynamic_cast<const Protocol::LodrinParseSuccessEvent&>(*scope.session->events.front());
        EXPECT_EQ(event.result, c.ok) << c.path;
        EXPECT_EQ(event.errMsg, c.errMsg) << c.path;
        EXPECT_EQ(event.dbPath, c.path);
        EXPECT_EQ(event.moduleName, "leaks");
        EXPECT_EQ(event.module, "leaks");
        EXPECT_TRUE(log.Contains(c.ok ? "[Lodrin]lodrin Dumps Parser ends, filepath: " + c.path
                                      : "[Lodrin]lodrin database parser failed, filepath: " + c.path));
        EXPECT_EQ(statuses.GetStatus(c.path), c.ok ? ParseState::FAILED : ParseState::NONE) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "a missing dump is never created";
    Lodrin::ResetParse(Lodrin::GetParseThreadPool());
    Timeline::DataBaseManager::Instance().ClearAllDatabases();
}

TEST(LodrinDumpParser, ATaskOfAnEarlierImportSendsNothing)
{
    auto& statuses = ParseStatusManager::Instance();
    statuses.SetImportResponded();
    const uint64_t earlier = statuses.GetImportGeneration();
    statuses.AdvanceImportGeneration();
    Vorn::Test::SessionScope scope;
    Lodrin::LodrinDumpParser::ParseTask(earlier, "/d/leaks_dump_1.db");
    EXPECT_TRUE(scope.session->events.empty());
}

TEST(LodrinParseEventWriter, LeakAndSnapshotForms)
{
    Protocol::LodrinParseSuccessEvent leak;
    leak.result = true;
    leak.dbPath = "/d/leaks_dump_1.db";
    leak.module = "leaks";
    leak.deviceIds = {{"0", {"MALLOC", "FREE"}}, {"1", {}}};
    leak.threadIds = {7, 18446744073709551615ULL};
    const std::string leakText = JsonText(leak);
    EXPECT_NE(leakText.find(R"("eventName":"parse/leaksMemoryCompleted")"), std::string::npos) << leakText;
    EXPECT_NE(leakText.find(R"("moduleName":"leaks")"), std::string::npos) << leakText;
    EXPECT_NE(leakText.find(R"("body":{"deviceIds":{"0":["MALLOC","FREE"],"1":[]},)"
                            R"("threadIds":[7,18446744073709551615],"dbPath":"/d/leaks_dump_1.db",)"
                            R"("module":"leaks","fileHash":""},"errMsg":"")"),
              std::string::npos)
        << leakText;

    Protocol::LodrinParseSuccessEvent snapshot;
    snapshot.module = "memsnapshot";
    snapshot.errMsg = "Memory snapshots are not supported yet.";
    const std::string snapshotText = JsonText(snapshot);
    EXPECT_NE(snapshotText.find(R"("module":"memsnapshot","fileHash":"","snapshotParsingComplete":true,)"
                                R"("snapshotSlices":{}},"errMsg":"Memory snapshots are not supported yet.")"),
              std::string::npos)
        << snapshotText;
}

}  // namespace

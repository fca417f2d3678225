// The database manager makes every database through the factory its kind's module registered:
// each kind has one in the program, a kind without one creates nothing and says so, and a
// database of the wrong class is never handed out as its kind's.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DatabaseFactories.h"
#include "modules/communication/ClusterDatabases.h"
#include "modules/leaks/LodrinDatabases.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/numa/PlatformDatabases.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/snapshot/MemSnapshotDatabases.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/database/DataBaseManagerTestSupport.h"

using DatabaseTest::LogCapture;

namespace {

using Vorn::Module::Database;
using Vorn::Module::Timeline::DatabaseFactories;
using Vorn::Module::Timeline::DatabaseFactoryRegistration;
namespace Timeline = Vorn::Module::Timeline;

constexpr const char* NO_FACTORY = "No database factory is registered for database kind";

const Timeline::DatabaseKind ALL_KINDS[] = {
    Timeline::DatabaseKind::TRACE,    Timeline::DatabaseKind::SUMMARY,  Timeline::DatabaseKind::MEMORY,
    Timeline::DatabaseKind::LODRIN,   Timeline::DatabaseKind::MEM_SNAPSHOT, Timeline::DatabaseKind::PLATFORM,
    Timeline::DatabaseKind::CLUSTER,
};

// A database of no kind's class.
class PlainDatabase : public Database {
public:
    explicit PlainDatabase(std::shared_ptr<std::recursive_mutex> pathLock) : Database(std::move(pathLock)) {}
};

class DatabaseFactoriesTest : public DatabaseTest::ManagerFixture {};

// The program registers every kind when its modules are plugged in, before any test runs.
TEST_F(DatabaseFactoriesTest, EveryKindHasAFactoryInTheProgram)
{
    const LogCapture log;
    for (const auto kind : ALL_KINDS) {
        const auto factory = DatabaseFactories::Instance().Find(kind);
        ASSERT_TRUE(factory) << static_cast<int>(kind);
        EXPECT_NE(factory(DataType::DB, std::make_shared<std::recursive_mutex>()), nullptr)
            << static_cast<int>(kind);
    }
    EXPECT_FALSE(log.Contains(NO_FACTORY));
}

// Each creation that needs a missing factory fails and logs it; nothing half made stays
// behind, and the factory registered before serves again once the empty one goes.
TEST_F(DatabaseFactoriesTest, AKindWithoutAFactoryCreatesNothingAndSaysSo)
{
    const std::string other = folder.Path("other.db");
    // A cluster pool on the path: a new one replaces it, a failed creation leaves it.
    manager.CreateClusterConnectionPool("old", other, DataType::DB);

    struct Case {
        Timeline::DatabaseKind kind;
        const char* what;
        bool (*create)(Timeline::DataBaseManager& manager, const std::string& path);
    };
    const Case cases[] = {
        {Timeline::DatabaseKind::TRACE, "trace pool",
         [](Timeline::DataBaseManager& manager, const std::string& path) {
             return manager.CreateTraceConnectionPool(path, path);
         }},
        {Timeline::DatabaseKind::TRACE, "derived trace pool",
         [](Timeline::DataBaseManager& manager, const std::string& path) {
             return manager.CreateDerivedTraceConnectionPool(path, path, false);
         }},
        {Timeline::DatabaseKind::CLUSTER, "cluster pool",
         [](Timeline::DataBaseManager& manager, const std::string& path) {
             manager.CreateClusterConnectionPool("cluster", path, Timeline::DataType::DB);
             return manager.HasClusterDatabase("cluster") && !manager.HasClusterDatabase("old");
         }},
        {Timeline::DatabaseKind::CLUSTER, "communication-detail pool",
         [](Timeline::DataBaseManager& manager, const std::string& path) {
             return manager.CreateCommunicationDetailConnectionPool(
                 path, path, Vorn::Module::CommunicationDetailSourceMode::SliceDetail, false);
         }},
        {Timeline::DatabaseKind::SUMMARY, "summary",
         [](Timeline::DataBaseManager&, const std::string& path) {
             return Timeline::CreateSummaryDatabase(path, path) != nullptr;
         }},
        {Timeline::DatabaseKind::MEMORY, "memory",
         [](Timeline::DataBaseManager&, const std::string& path) {
             return Timeline::CreateMemoryDatabase(path, path) != nullptr;
         }},
        {Timeline::DatabaseKind::PLATFORM, "platform",
         [](Timeline::DataBaseManager&, const std::string& path) {
             return Timeline::CreatePlatformDatabase(path + "#platform", path) != nullptr;
         }},
        {Timeline::DatabaseKind::LODRIN, "leak",
         [](Timeline::DataBaseManager&, const std::string& path) {
             return Timeline::CreateLodrinDatabase(path) != nullptr;
         }},
        {Timeline::DatabaseKind::LODRIN, "unregistered leak",
         [](Timeline::DataBaseManager&, const std::string&) { return Timeline::CreateLodrinDatabase("") != nullptr; }},
        {Timeline::DatabaseKind::MEM_SNAPSHOT, "snapshot",
         [](Timeline::DataBaseManager&, const std::string& path) {
             return Timeline::CreateMemSnapshotDatabase(path) != nullptr;
         }},
    };
    for (const Case& c : cases) {
        {
            const DatabaseFactoryRegistration missing(c.kind, nullptr);
            const LogCapture log;
            EXPECT_FALSE(c.create(manager, other)) << c.what;
            EXPECT_TRUE(log.Contains(NO_FACTORY)) << c.what;
        }
        EXPECT_FALSE(manager.HasTracePool(other)) << c.what;
        EXPECT_FALSE(manager.GetCommunicationDetailPool(other).found) << c.what;
        EXPECT_TRUE(manager.HasClusterDatabase("old")) << c.what;
        for (const auto kind : {Timeline::DatabaseKind::SUMMARY, Timeline::DatabaseKind::MEMORY,
                                Timeline::DatabaseKind::PLATFORM, Timeline::DatabaseKind::LODRIN,
                                Timeline::DatabaseKind::MEM_SNAPSHOT}) {
            EXPECT_TRUE(manager.GetAllDatabases(kind).empty()) << c.what;
        }
        // The program's factory again.
        EXPECT_TRUE(c.create(manager, other)) << c.what;
        ResetAll();
        manager.CreateClusterConnectionPool("old", other, DataType::DB);
    }
}

// The factory registered last serves, whichever registration goes first.
TEST_F(DatabaseFactoriesTest, TheLatestLivingRegistrationServes)
{
    const auto makes = [](const char* text) {
        return [text](Timeline::DataType, const std::shared_ptr<std::recursive_mutex>& lock) {
            auto database = std::make_unique<PlainDatabase>(lock);
            database->SetDbPath(text);
            return std::unique_ptr<Database>(std::move(database));
        };
    };
    const auto made = [] {
        const auto factory = DatabaseFactories::Instance().Find(Timeline::DatabaseKind::MEMORY);
        return factory(Timeline::DataType::DB, std::make_shared<std::recursive_mutex>())->GetDbPath();
    };
    auto first = std::make_unique<DatabaseFactoryRegistration>(Timeline::DatabaseKind::MEMORY, makes("first"));
    auto second = std::make_unique<DatabaseFactoryRegistration>(Timeline::DatabaseKind::MEMORY, makes("second"));
    EXPECT_EQ(made(), "second");
    first.reset();
    EXPECT_EQ(made(), "second");
    second.reset();
    EXPECT_EQ(made(), "") << "the program's own memory database, not opened";
}

// A pool whose connections are of no trace class lends them as what they are, never as trace
// databases.
TEST_F(DatabaseFactoriesTest, ADatabaseOfAnotherClassIsNeverGivenAsItsKinds)
{
    const std::string path = folder.Path("plain.db");
    ASSERT_TRUE(manager.CreateTraceConnectionPool("plain", path, [] {
        return std::make_unique<PlainDatabase>(std::make_shared<std::recursive_mutex>());
    }));
    const LogCapture log;
    EXPECT_NE(manager.GetTraceConnection("plain"), nullptr);
    EXPECT_EQ(Timeline::GetTraceDatabase(Vorn::Module::FileId("plain")), nullptr);
    EXPECT_TRUE(log.Contains("A database of another class was registered where "));
}

}  // namespace

// The database manager under concurrent use: clears, deletions and resets while connections
// are lent and used on other threads. Meant to run under ASan and TSan as well.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/ClusterDatabases.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/database/DataBaseManagerTestSupport.h"

namespace Timeline = Vorn::Module::Timeline;

using Vorn::Module::CommunicationDetailSourceMode;
using Vorn::Module::OverlapDbRegistry;

namespace {

class DataBaseManagerConcurrencyTest : public DatabaseTest::ManagerFixture {
protected:
    static constexpr int FILES = 3;
    static constexpr int WORKERS = 4;
    static constexpr int ROUNDS_PER_WORKER = 150;

    std::string FileId(int index) const { return "file-" + std::to_string(index); }
    std::string PathOf(int index) const { return folder.Path("db" + std::to_string(index) + ".db"); }

    void RegisterAll()
    {
        for (int i = 0; i < FILES; ++i) {
            manager.SetDataType(i % 2 == 0 ? DataType::DB : DataType::TEXT, PathOf(i));
            manager.CreateTraceConnectionPool(FileId(i), PathOf(i));
            manager.CreateClusterConnectionPool("cluster-" + std::to_string(i), PathOf(i), DataType::TEXT);
            manager.CreateCommunicationDetailConnectionPool(PathOf(i), PathOf(i),
                                                            CommunicationDetailSourceMode::SliceDetail, false);
            Timeline::CreateMemoryDatabase(FileId(i), PathOf(i));
            resolver.RegisterRankLaneSource(RankId("host" + std::to_string(i)), DbPath(PathOf(i)), "hostHost");
        }
    }

    // One worker: borrows and uses connections of every kind, holding some across calls.
    void Work(int worker, std::atomic<int>& usedConnections)
    {
        for (int round = 0; round < ROUNDS_PER_WORKER; ++round) {
            const int file = (worker + round) % FILES;
            auto trace = Timeline::GetTraceDatabase(Vorn::Module::FileId(FileId(file)));
            if (trace && trace->ExecSql("SELECT 1;")) {
                ++usedConnections;
            }
            if (auto cluster = Timeline::GetClusterDatabase("cluster-" + std::to_string(file))) {
                cluster->ExecSql("SELECT 1;");
            }
            for (const auto& connection : Timeline::GetAllClusterDatabases()) {
                if (connection) {
                    connection->ExecSql("SELECT 1;");
                }
            }
            const auto detail = manager.GetCommunicationDetailPool(PathOf(file));
            if (detail.found) {
                auto connection = detail.pool->GetConnection();
            }
            if (auto memory = Timeline::GetMemoryDatabase(Vorn::Module::FileId(FileId(file)))) {
                memory->GetDbPath();
            }
            auto byHost = Timeline::GetTraceDatabaseByHostPattern(Vorn::Module::RankId(std::to_string(file)));
            if (round % 10 == worker) {
                manager.DeleteFileDatabases(PathOf(file));
            }
            // `trace` and `byHost` are released here, possibly after their pools were dropped.
        }
    }
};

TEST_F(DataBaseManagerConcurrencyTest, ClearAllWhileConnectionsAreLentElsewhere)
{
    std::atomic<int> usedConnections{0};
    std::atomic<int> finishedWorkers{0};
    RegisterAll();

    std::vector<std::thread> workers;
    for (int worker = 0; worker < WORKERS; ++worker) {
        workers.emplace_back([this, worker, &usedConnections, &finishedWorkers] {
            Work(worker, usedConnections);
            ++finishedWorkers;
        });
    }
    std::thread overlaps([&finishedWorkers] {
        auto& registry = OverlapDbRegistry::Instance();
        for (int round = 0; finishedWorkers < WORKERS; ++round) {
            const std::string id = registry.CreateOverlapDb("lane" + std::to_string(round % 2), "1", {{1, 2, 0}});
            if (auto connection = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::FileId(id))) {
                connection->ExecSql("SELECT count(*) FROM OVERLAP_ANALYSIS;");
            }
            if (round % 5 == 0) {
                registry.Clear();
            }
        }
    });

    // Clearing starts once a worker has used a connection; otherwise a busy machine could
    // let the clears win every race and the check below would see nothing used.
    while (usedConnections == 0 && finishedWorkers < WORKERS) {
        std::this_thread::yield();
    }
    for (int round = 0; finishedWorkers < WORKERS; ++round) {
        if (round % 2 == 0) {
            // The parsers' reset: close every trace pool (waits for lent connections), then clear.
            for (const auto& pool : manager.GetAllTracePools()) {
                pool->Close();
            }
        }
        manager.ClearAllDatabases();
        RegisterAll();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    overlaps.join();
    EXPECT_GT(usedConnections.load(), 0);

    manager.ClearAllDatabases();
    OverlapDbRegistry::Instance().Clear();
    EXPECT_TRUE(manager.GetAllTracePools().empty());
}

}  // namespace

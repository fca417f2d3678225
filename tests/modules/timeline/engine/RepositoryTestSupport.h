#pragma once
// Shared set-up of the repository tests: a profiler database built in a temp folder and
// registered with the database manager under a rank's lane key ("node10": host "node1",
// rank 0 on device 0), lanes registered as an import would (SetLaneHost, SetRankDeviceMap,
// then GetTrackId), and every process-wide registry these tests touch emptied around each test.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "modules/import/trace/MetadataCache.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/engine/RepositoryInterfaces.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace EngineTest {

using Vorn::Module::FullDb::DbTraceDataBase;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::SliceQuery;
using Vorn::Module::Timeline::TrackInfoManager;
using Vorn::Test::ProfilerDbBuilder;

inline constexpr const char* LANE = "node10";
inline constexpr const char* HOST = "node1";

class RepositoryFixture : public ::testing::Test {
protected:
    void SetUp() override { ClearRegistries(); }

    void TearDown() override
    {
        databases.clear();
        ClearRegistries();
    }

    static void ClearRegistries()
    {
        DataBaseManager::Instance().ClearAllDatabases();
        TrackInfoManager::Instance().Clear();
        DbTraceDataBase::ClearStringsCache();
        Vorn::Module::Timeline::MetadataCache::Instance().Clear();
    }

    static ProfilerDbBuilder Sample(const ProfilerDbBuilder::SchemaOptions& options = {})
    {
        ProfilerDbBuilder builder;
        builder.Schema(options).SampleRows();
        return builder;
    }

    // Builds the database, registers it under the lane key and registers the lane's host and
    // rank-to-device map. Returns the database path.
    std::string Open(const ProfilerDbBuilder& builder, const std::string& laneKey = LANE,
                     const std::string& deviceId = "0")
    {
        const std::string path = (folder / (laneKey + ".db")).string();
        builder.Build(path);
        databases.push_back(
            std::make_unique<Vorn::Test::ScopedTraceDatabase>(laneKey, path, Vorn::Module::Timeline::DataType::DB));
        TrackInfoManager::Instance().SetLaneHost(laneKey, HOST);
        TrackInfoManager::Instance().SetRankDeviceMap(laneKey, {{laneKey.substr(std::string(HOST).size()), deviceId}});
        return path;
    }

    // Loads the names of the lane's database into the strings cache, as the unit listing does.
    static void FillStringsCache(const std::string& laneKey = LANE)
    {
        const auto database = Vorn::Module::Timeline::GetTraceDatabase(Vorn::Module::RankId(laneKey));
        ASSERT_NE(database, nullptr);
        auto* profiler = dynamic_cast<DbTraceDataBase*>(database.get());
        ASSERT_NE(profiler, nullptr);
        profiler->InitStringsCache();
    }

    static uint64_t Track(const std::string& pid, const std::string& tid, const std::string& laneKey = LANE)
    {
        return TrackInfoManager::Instance().GetTrackId(laneKey, pid, tid);
    }

    static SliceQuery Query(uint64_t trackId, uint64_t start, uint64_t end, uint64_t offset = 0,
                            const std::string& laneKey = LANE)
    {
        SliceQuery query;
        query.trackId = trackId;
        query.startTime = start;
        query.endTime = end;
        query.timeOffset = offset;
        query.rankId = Vorn::Module::RankId(laneKey);
        return query;
    }

    static SliceQuery DetailQuery(const std::string& sliceId, uint64_t trackId = 0, const std::string& laneKey = LANE)
    {
        SliceQuery query;
        query.trackId = trackId;
        query.sliceId = sliceId;
        query.rankId = Vorn::Module::RankId(laneKey);
        return query;
    }

    Vorn::Test::TempDir folder{"pendrask-engine"};
    std::vector<std::unique_ptr<Vorn::Test::ScopedTraceDatabase>> databases;
};

template <typename Slice>
std::vector<uint64_t> IdsOf(const std::vector<Slice>& slices)
{
    std::vector<uint64_t> ids;
    for (const Slice& slice : slices) {
        ids.push_back(slice.id);
    }
    return ids;
}

// One failure case of a repository: the call logs `text` exactly once, at `level`.
struct LoggedFailure {
    std::string text;
    Vorn::LogLevel level;
    std::function<void()> call;
};

inline void ExpectLoggedFailures(const std::vector<LoggedFailure>& cases)
{
    for (const LoggedFailure& failure : cases) {
        Vorn::Test::LogCapture log;
        failure.call();
        EXPECT_EQ(log.Count(failure.text), 1U) << failure.text;
        for (const auto& record : log.Records()) {
            if (record.message.find(failure.text) != std::string::npos) {
                EXPECT_EQ(record.level, failure.level) << failure.text;
            }
        }
    }
}

// The failures every lane repository shares, for ExpectLoggedFailures: the lane of an
// unregistered track (999) logs `trackMissing` + "999" at `trackLevel`; slices by id of a file
// without a database log `openFailed` at `openLevel`, and an empty id list logs nothing.
inline std::vector<LoggedFailure> LaneRepositoryFailures(Vorn::Module::Timeline::IBaseSliceRepo& repository,
                                                        const std::string& trackMissing, Vorn::LogLevel trackLevel,
                                                        const std::string& openFailed, Vorn::LogLevel openLevel)
{
    using Vorn::Module::Timeline::CompeteSlice;
    using Vorn::Module::Timeline::SimpleSlice;
    SliceQuery unknownTrack;
    unknownTrack.trackId = 999;
    unknownTrack.endTime = std::numeric_limits<uint64_t>::max();
    unknownTrack.rankId = Vorn::Module::RankId(LANE);
    SliceQuery noDatabase;
    noDatabase.rankId = Vorn::Module::RankId("missing");
    return {
        {trackMissing + "999", trackLevel,
         [&repository, unknownTrack] {
             std::vector<SimpleSlice> slices;
             repository.QuerySimpleSlice(unknownTrack, slices);
             EXPECT_TRUE(slices.empty());
         }},
        {openFailed, openLevel,
         [&repository, noDatabase] {
             std::vector<CompeteSlice> slices;
             repository.QueryCompeteSlice(noDatabase, {1}, slices);
             EXPECT_TRUE(slices.empty());
             Vorn::Test::LogCapture log;
             repository.QueryCompeteSlice(noDatabase, {}, slices);
             EXPECT_TRUE(log.Records().empty());
         }},
    };
}

}  // namespace EngineTest

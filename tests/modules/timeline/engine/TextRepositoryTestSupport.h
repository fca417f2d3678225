#pragma once
// Shared set-up of the imported-trace repository tests: small imported-trace databases built
// in a temp folder, registered with the database manager as imported traces under a file id,
// and their threads registered with the track manager under their own track ids, as the
// import does. Every process-wide registry these tests touch is emptied around each test.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "database/ThreadTable.h"
#include "modules/timeline/TrackInfoManager.h"
#include "modules/timeline/engine/SliceRecords.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace TextRepoTest {

using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::FlowQuery;
using Vorn::Module::Timeline::SliceQuery;
using Vorn::Module::Timeline::TrackInfoManager;
using Vorn::Test::TraceDbBuilder;

inline constexpr const char* RANK = "rank-0";

class TextRepositoryFixture : public ::testing::Test {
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
    }

    // The sample trace of TraceDbBuilder followed by `extraSql`.
    static TraceDbBuilder Sample(const std::string& extraSql = "")
    {
        TraceDbBuilder builder;
        builder.Schema().SampleRows();
        if (!extraSql.empty()) {
            builder.Sql(extraSql);
        }
        return builder;
    }

    // Builds the file, registers it as the imported trace of `fileId` and registers every
    // thread of its thread table as a track of that file.
    void Open(const TraceDbBuilder& builder, const std::string& fileId = RANK)
    {
        const std::string path = (folder / (fileId + ".db")).string();
        builder.Build(path);
        databases.push_back(std::make_unique<Vorn::Test::ScopedTraceDatabase>(
            fileId, path, Vorn::Module::Timeline::DataType::TEXT));
        std::vector<Vorn::Module::Timeline::ThreadPO> threads;
        Vorn::Module::Timeline::ThreadTable().Select("track_id", "tid", "pid").FindInto(fileId, threads);
        TrackInfoManager::TraceTracks tracks;
        for (const auto& thread : threads) {
            tracks[thread.track_id] = {thread.tid, thread.pid};
        }
        TrackInfoManager::Instance().RegisterTraceTracks(fileId, tracks);
    }

    static SliceQuery Query(uint64_t trackId, uint64_t start = 0, uint64_t end = 0, uint64_t offset = 0,
                            const std::string& fileId = RANK)
    {
        SliceQuery query;
        query.trackId = trackId;
        query.startTime = start;
        query.endTime = end;
        query.timeOffset = offset;
        query.fileId = fileId;
        return query;
    }

    static FlowQuery Flows(uint64_t trackId, uint64_t start = 0, uint64_t end = 0, uint64_t offset = 0,
                           const std::string& fileId = RANK)
    {
        FlowQuery query;
        query.trackId = trackId;
        query.startTime = start;
        query.endTime = end;
        query.timeOffset = offset;
        query.fileId = fileId;
        return query;
    }

    Vorn::Test::TempDir folder{"pendrask-textrepo"};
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

// The track manager's own warning for a track id it does not hold.
inline std::string UnknownTrackWarning(uint64_t trackId)
{
    return "Failed to query track info, track id is: " + std::to_string(trackId);
}

}  // namespace TextRepoTest

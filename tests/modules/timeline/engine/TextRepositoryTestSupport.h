#pragma once
// Set-up of the imported-trace repository tests, on top of the repository fixture: small
// imported-trace databases registered with the database manager as imported traces, and
// their threads registered with the track manager under their own track ids, as the import
// does. The file id defaults to the fixture's lane key.

#include <cstdint>
#include <string>
#include <vector>

#include "database/ThreadTable.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/support/TraceDbBuilder.h"

namespace EngineTest {

using Vorn::Module::Timeline::FlowQuery;
using Vorn::Test::TraceDbBuilder;

class TextRepositoryFixture : public RepositoryFixture {
protected:
    // The sample trace of TraceDbBuilder followed by `extraSql`.
    static TraceDbBuilder TraceSample(const std::string& extraSql = "")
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
    void OpenTrace(const TraceDbBuilder& builder, const std::string& fileId = LANE)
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

    static FlowQuery Flows(uint64_t trackId, uint64_t start = 0, uint64_t end = 0, uint64_t offset = 0,
                           const std::string& fileId = LANE)
    {
        FlowQuery query;
        query.trackId = trackId;
        query.startTime = start;
        query.endTime = end;
        query.timeOffset = offset;
        query.fileId = fileId;
        return query;
    }
};

// The track manager's own warning for a track id it does not hold.
inline std::string UnknownTrackWarning(uint64_t trackId)
{
    return "Failed to query track info, track id is: " + std::to_string(trackId);
}

}  // namespace EngineTest

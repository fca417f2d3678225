// The memory steps of the profiler-database import: the per-rank registry, the completion
// and reset events.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/memory/MemoryParseNotices.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "protocol/MemoryMessages.h"
#include "protocol/ParseEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"

using namespace Vorn::Module;
using Vorn::Protocol::ModuleResetEvent;
using Vorn::Protocol::ParseMemoryCompletedEvent;
using Vorn::Test::LogCapture;

namespace {

class MemoryParseNoticesTest : public ::testing::Test {
protected:
    void TearDown() override { FullDb::ResetMemoryParseTasks(); }

    template <typename EventType>
    std::vector<const EventType*> Events()
    {
        return session.session->SentEventsOf<EventType>();
    }

    Vorn::Test::SessionScope session;
};

}  // namespace

TEST_F(MemoryParseNoticesTest, SuccessfulEndsRecordTheRankOnce)
{
    {
        const LogCapture log;
        FullDb::OnMemoryParseEnd("rank0", false, "/run/p.db");
        EXPECT_TRUE(FullDb::GetMemoryParseResults().empty());
        EXPECT_TRUE(log.Messages().empty());
    }
    Timeline::TrackInfoManager::Instance().AddRankInfo("/run/p.db", {"cluster", "host-a", "rank0", "3", "lane0"});
    FullDb::OnMemoryParseEnd("rank0", true, "/run/p.db");
    FullDb::OnMemoryParseEnd("rank0", true, "/elsewhere.db");
    FullDb::OnMemoryParseEnd("rank1", true, "/run/p.db");
    const auto results = FullDb::GetMemoryParseResults();
    ASSERT_EQ(results.size(), 2u);
    const auto& rank0 = results.at("rank0");
    EXPECT_EQ(rank0.dbPath, "/run/p.db") << "a second end only marks the record";
    EXPECT_EQ(rank0.hasMemory, std::optional<bool>(true));
    EXPECT_EQ(rank0.rankInfo.clusterId, "cluster");
    EXPECT_EQ(rank0.rankInfo.host, "host-a");
    EXPECT_EQ(rank0.rankInfo.deviceId, "3");
    EXPECT_EQ(rank0.rankInfo.rankName, "lane0");
    // No rank information recorded: empty texts, the rank still has memory.
    const auto& rank1 = results.at("rank1");
    EXPECT_EQ(rank1.hasMemory, std::optional<bool>(true));
    EXPECT_TRUE(rank1.rankInfo.clusterId.empty());
    EXPECT_TRUE(rank1.rankInfo.rankId.empty());

    FullDb::SendMemoryParseCompletedEvent("rank0", "/run/p.db", true);
    const auto events = Events<ParseMemoryCompletedEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->moduleName, "timeline");
    EXPECT_TRUE(events[0]->result);
    EXPECT_TRUE(events[0]->isCluster);
    EXPECT_EQ(events[0]->dbPath, "/run/p.db");
    ASSERT_EQ(events[0]->memoryResult.size(), 1u);
    EXPECT_EQ(events[0]->memoryResult[0].rankId, "rank0");
    EXPECT_EQ(events[0]->memoryResult[0].rankInfo.rankName, "lane0");
}

TEST_F(MemoryParseNoticesTest, AFailedRankIsAnnouncedWithADefaultRecord)
{
    FullDb::SendMemoryParseCompletedEvent("rank0", "/run/p.db", false);
    const auto events = Events<ParseMemoryCompletedEvent>();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0]->result);
    EXPECT_EQ(events[0]->dbPath, "/run/p.db");
    ASSERT_EQ(events[0]->memoryResult.size(), 1u);
    EXPECT_FALSE(events[0]->memoryResult[0].hasMemory.value_or(false));
    EXPECT_TRUE(events[0]->memoryResult[0].dbPath.empty());
    EXPECT_EQ(FullDb::GetMemoryParseResults().count("rank0"), 1u) << "the default record stays";
}

TEST_F(MemoryParseNoticesTest, TheEmptyFileIdResetsTheMemoryModule)
{
    FullDb::OnMemoryParseEnd("rank0", true, "/run/p.db");
    FullDb::SendMemoryParseCompletedEvent("", "/ignored.db", false);
    EXPECT_TRUE(FullDb::GetMemoryParseResults().empty());
    const auto resets = Events<ModuleResetEvent>();
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0]->moduleName, "memory");
    EXPECT_TRUE(resets[0]->result);
    EXPECT_TRUE(resets[0]->reset);
    EXPECT_TRUE(Events<ParseMemoryCompletedEvent>().empty());
}

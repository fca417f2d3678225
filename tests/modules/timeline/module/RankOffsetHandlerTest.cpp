// "timeline/rankOffset" in-process over trace database doubles, one per rank, each holding
// the start times and durations of the slices named "op".

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "modules/timeline/tracedb/VirtualTraceDatabase.h"
#include "modules/timeline/handler/RankOffsetHandler.h"
#include "tests/modules/timeline/module/SearchTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTraceDatabase.h"

namespace {

using namespace Vorn::Module::Timeline;
using Vorn::Protocol::NamedSliceItem;
using Vorn::Protocol::RankOffsetRequest;
using Vorn::Protocol::RankOffsetResponse;
using Vorn::Test::Call;
using Vorn::Test::LogCapture;
using Vorn::Test::ScopedTraceDatabase;

// Both fields are unsigned 64-bit, so a double can hold a start beyond the int64_t maximum, which
// the out-of-range test depends on.
struct Slice {
    uint64_t start;
    uint64_t duration;
};

// Answers every by-name query with its slices, in the order given; records the query kind.
class NamedSlicesDouble : public VirtualTraceDatabase {
public:
    // The kind string is shared with the fixture, so a test can read which query ran although the
    // double itself is built by a factory and never touched by the test.
    NamedSlicesDouble(std::vector<Slice> held, std::shared_ptr<std::string> kind)
        : VirtualTraceDatabase(std::make_shared<std::recursive_mutex>()), slices(std::move(held)),
          lastKind(std::move(kind))
    {
    }
    bool OpenDb(const std::string& path, bool /* clear */) override
    {
        // No file is opened: the path is recorded and success reported, which lets Rank() register
        // made-up paths.
        SetDbPath(path);
        return true;
    }
    bool QueryTextSlicesByName(const std::string& name, const std::string& /* metaType */,
                               std::vector<NamedSliceItem>& out) override
    {
        return Answer("text", name, out);
    }
    bool QueryHostSlicesByName(const std::string& name, const std::string& /* metaType */,
                               std::vector<NamedSliceItem>& out) override
    {
        return Answer("host", name, out);
    }
    bool QueryDeviceSlicesByName(const std::string& /* rankId */, const std::string& name,
                                 const std::string& /* metaType */, std::vector<NamedSliceItem>& out) override
    {
        return Answer("device", name, out);
    }

private:
    // The three query overrides differ only in the kind they pass here. The name is echoed into
    // the items and not used as a filter, so the slices answer to whatever name is asked. Items
    // are appended without clearing the output, and a double without slices returns true with
    // nothing added: an empty answer, not a failed query.
    bool Answer(const std::string& kind, const std::string& name, std::vector<NamedSliceItem>& out)
    {
        *lastKind = kind;
        for (const Slice& slice : slices) {
            NamedSliceItem item;
            item.name = name;
            item.startTime = slice.start;
            item.duration = slice.duration;
            out.push_back(item);
        }
        return true;
    }

    std::vector<Slice> slices;
    std::shared_ptr<std::string> lastKind;
};

class RankOffsetHandlerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The time manager is reached through Instance() and outlives the fixture, so bounds left
        // in it would carry over into later tests.
        ranks.clear();
        Vorn::Module::TraceTimeManager::Instance().Reset();
    }

    // Registers one rank for as long as its entry stays in the ranks member. The factory keeps its
    // own copy of the slices and copies them again into the double it makes, so calling it twice
    // would give two equal doubles.
    void Rank(const std::string& rankId, std::vector<Slice> slices)
    {
        ranks.push_back(std::make_unique<ScopedTraceDatabase>(
            rankId, "/double/" + rankId + ".db",
            [slices, kind = lastKind] { return std::make_unique<NamedSlicesDouble>(slices, kind); }));
    }

    // Builds a request that is complete for base rank "0"; the refusal cases then spoil one field
    // at a time. Start and duration together select the base slice.
    static std::unique_ptr<RankOffsetRequest> Align(const std::string& alignType, int64_t start, int64_t duration,
                                                     const std::string& metaType = "TEXT")
    {
        auto request = std::make_unique<RankOffsetRequest>();
        auto& params = request->params;
        params.sliceName = "op";
        params.rankId = "0";
        params.fileId = "0";
        params.pid = "1";
        params.metaType = metaType;
        params.alignType = alignType;
        params.startTime = start;
        params.duration = duration;
        return request;
    }

    struct Answer {
        bool succeeded = false;  // the success flag sent, and the handler's result
        std::unique_ptr<RankOffsetResponse> response;

        bool Succeeded() const { return succeeded; }
    };

    // Runs the handler in-process and folds three conditions into one flag: the handler returned
    // success, a response exists, and its own success flag is set. The response is moved out
    // afterwards, so it can still be inspected when the flag is false.
    Answer Ask(std::unique_ptr<RankOffsetRequest> request)
    {
        auto called = Call<RankOffsetResponse>(handler, std::move(request));
        Answer answer;
        // The body's "result" list hides the base's success flag.
        answer.succeeded = called.returned && called.response &&
                           static_cast<const Vorn::Protocol::Response&>(*called.response).result;
        answer.response = std::move(called.response);
        return answer;
    }

    // One string serves the doubles of every rank, so it holds the kind of the latest query on
    // whichever rank ran last.
    std::shared_ptr<std::string> lastKind = std::make_shared<std::string>();
    std::vector<std::unique_ptr<ScopedTraceDatabase>> ranks;
    RankOffsetHandler handler;
};

TEST_F(RankOffsetHandlerTest, LeftAndRightAlignTheSameOccurrenceOnEveryRank)
{
    Vorn::Module::TraceTimeManager::Instance().Reset();
    Vorn::Module::TraceTimeManager::Instance().UpdateMinMax(1000, 5000);
    Vorn::Module::TraceTimeManager::Instance().UpdateKeyRange("0", 1040, 2000);  // base offset 40
    // Base slices start 100, 1000, 500 unsorted; 1000 is the third in start order.
    Rank("0", {{100, 10}, {1000, 100}, {500, 10}});
    // Sorted, the starts are 200, 300 and 1500, so the third occurrence is the one at 1500. Taking
    // the third in stored order would give 300 instead.
    Rank("1", {{1500, 50}, {200, 5}, {300, 5}});
    Rank("2", {{50, 1}, {60, 1}, {900, 10}});

    const auto left = Ask(Align("LEFT", 1000, 100));
    ASSERT_TRUE(left.Succeeded());
    EXPECT_EQ(left.response->code, 0);
    EXPECT_EQ(left.response->baseOffset, 40U);
    ASSERT_EQ(left.response->result.size(), 2U);
    EXPECT_EQ(left.response->result[0].rankId, "1");
    // LEFT compares starts and adds the base offset: 1500 - 1000 + 40 = 540.
    EXPECT_EQ(left.response->result[0].offset, 540);
    // 900 - 1000 + 40 = -60, so offsets have to be signed.
    EXPECT_EQ(left.response->result[1].offset, -60);  // a target slice earlier than the base

    const auto right = Ask(Align("RIGHT", 1000, 100));
    ASSERT_TRUE(right.Succeeded());
    // RIGHT compares ends: (1500 + 50) - (1000 + 100) + 40 = 490.
    EXPECT_EQ(right.response->result[0].offset, 490);
    EXPECT_EQ(*lastKind, "text");
}

TEST_F(RankOffsetHandlerTest, FailedRanksAreNamedBesideTheOffsetsOfTheOthers)
{
    // The slice at 300 is the third by start, so a target needs at least three slices: rank 1 has
    // two and rank 2 none.
    Rank("0", {{100, 10}, {300, 10}, {200, 10}});
    Rank("1", {{100, 10}, {200, 10}});
    Rank("2", {});
    Rank("3", {{1, 1}, {2, 1}, {3, 1}});
    const auto answer = Ask(Align("LEFT", 300, 10, "VRAX_API"));
    EXPECT_TRUE(answer.Succeeded());  // rank 3 got an offset
    // Partial failure shows in the code and message while the success flag stays true, so a caller
    // has to look at both.
    EXPECT_EQ(answer.response->code, 1);
    EXPECT_EQ(answer.response->message,
              "Failed ranks: 1 (Insufficient slices: has 2, need 3); 2 (Slice not found)");
    ASSERT_EQ(answer.response->result.size(), 1U);
    // The third slice of rank 3 starts at 3, and 3 - 300 = -297 with no base offset set.
    EXPECT_EQ(answer.response->result[0].offset, -297);
    EXPECT_EQ(*lastKind, "host");
}

TEST_F(RankOffsetHandlerTest, OffsetsLeavingTheSignedRangeFailInsteadOfWrapping)
{
    // Ten above the largest int64_t: it fits the unsigned start, but its distance from the base
    // start 0 has no signed representation.
    const uint64_t huge = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 10;
    Rank("0", {{0, 1}});
    Rank("1", {{huge, 1}});
    Rank("2", {{5, 1}});
    const auto answer = Ask(Align("LEFT", 0, 1, "CCU"));
    // Rank 2 still gets its offset, so one rank out of range does not fail the request.
    EXPECT_TRUE(answer.Succeeded());
    EXPECT_EQ(answer.response->message, "Failed ranks: 1 (Offset out of range)");
    EXPECT_EQ(*lastKind, "device");
}

TEST_F(RankOffsetHandlerTest, RefusalsAnswerWithTheirOwnCodeAndMessage)
{
    Rank("0", {{100, 10}});
    struct Case {
        std::unique_ptr<RankOffsetRequest> request;
        std::string message;
    };
    // Filled by push_back because a case owns its request through a unique_ptr, and an initializer
    // list would have to copy it.
    std::vector<Case> cases;
    // The align type is matched with its case, so lower-case "left" is refused.
    cases.push_back({Align("left", 100, 10), "Rank offset request alignType is not LEFT or RIGHT."});
    cases.push_back({Align("LEFT", 100, 10, "HBM"), "Unsupported metaType: HBM"});
    cases.push_back({Align("LEFT", 100, 10, ""), "Rank offset request metaType is empty."});
    // The start matches the held slice but the duration is 11 against 10, which shows that both
    // must agree.
    cases.push_back({Align("LEFT", 100, 11), "Selected slice not found for sliceName: op, startTime: 100, duration: 11"});
    // This request is valid in itself and fails because rank "0" is the only one registered.
    cases.push_back({Align("LEFT", 100, 10), "No target ranks found. Only base rank is loaded."});
    auto noFile = Align("LEFT", 100, 10);
    noFile->params.fileId.clear();
    cases.push_back({std::move(noFile), "Rank offset request fileId is empty."});
    auto unknown = Align("LEFT", 100, 10);
    unknown->params.rankId = "9";
    cases.push_back({std::move(unknown), "Base rank database not found for rankId: 9"});
    for (auto& test : cases) {
        // A fresh capture per case keeps a message logged by an earlier case from satisfying this
        // one.
        LogCapture log;
        const auto answer = Ask(std::move(test.request));
        EXPECT_FALSE(answer.Succeeded()) << test.message;
        ASSERT_TRUE(answer.response);
        EXPECT_EQ(answer.response->code, 1) << test.message;
        EXPECT_EQ(answer.response->message, test.message);
        EXPECT_TRUE(log.Contains(test.message)) << test.message;
    }
}

}  // namespace

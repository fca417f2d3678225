// The render engine's lookups by name: which repository each call reaches, with which query,
// and what is logged when nothing is found.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/render/RenderEngine.h"
#include "tests/modules/timeline/engine/RepositoryTestSupport.h"
#include "tests/modules/timeline/render/RenderTestSupport.h"
#include "tests/support/LogCapture.h"

namespace RenderTest {
namespace {

using Vorn::Test::LogCapture;

// Checks which repository the render engine's name lookups choose, what query they hand over and
// what they log on a miss. The first fixture serves one recording stub per key: a test calls the
// engine, learns from AskedKey which stub was reached, then reads the query it kept. Because stubs
// remember their calls, the loops run SetUp again for each row. The second fixture puts the
// registered repositories over a profiler sample in their place and compares the slices found. The
// constant here is the largest possible start; paired with an end of 0 it stands for no window.
constexpr uint64_t NO_START = std::numeric_limits<uint64_t>::max();

// Answers every lookup with one slice named after its key, and keeps what it was asked.
class RecordingRepository : public IBaseSliceRepo,
                            public IFindSliceByNameList,
                            public IFindSliceByTimepointAndName,
                            public ITextSlice {
public:
    RecordingRepository(int32_t repositoryKey, bool finds) : key(repositoryKey), answer(finds) {}

    // These four do nothing and keep no record, so AskedKey would not notice a call to them.
    void QuerySimpleSlice(const SliceQuery&, std::vector<SimpleSlice>&) override {}
    void QueryCompeteSlice(const SliceQuery&, const std::vector<uint64_t>&, std::vector<CompeteSlice>&) override {}
    bool QuerySliceDetail(const SliceQuery&, CompeteSlice&) override { return false; }
    void QueryCompeteSliceByRange(const SliceQuery&, std::vector<CompeteSlice>&) override {}

    bool FindSliceByNameList(const NameListQuery& query, std::vector<CompeteSlice>& out) override
    {
        // Keeps a copy that the test can inspect after the call. A slice is added even when the
        // repository is set to find nothing, unlike in the time-point lookup below.
        nameLists.push_back(query);
        CompeteSlice slice;
        slice.name = std::to_string(key);
        out.push_back(slice);
        return answer;
    }

    bool FindSliceByTimepointAndName(const SliceQuery& query, CompeteSlice& out) override
    {
        timePoints.push_back(query);
        // On a miss the output stays as it came in, so a test can tell whether the engine hands
        // back a default slice.
        if (answer) {
            out.name = std::to_string(key);
            out.processId = "p";
            out.threadId = "t";
        }
        return answer;
    }

    void QueryThreadInfo(const ThreadInfoQuery& query, ThreadInfoMap& out) override
    {
        threadQueries.push_back(query);
        // The repository key doubles as the key of the entry, so the map itself shows who filled
        // it: 27 gives {27, {p, t}}.
        out[static_cast<uint64_t>(key)] = {"p", "t"};
    }

    const int32_t key;
    const bool answer;
    std::vector<NameListQuery> nameLists;
    std::vector<SliceQuery> timePoints;
    std::vector<ThreadInfoQuery> threadQueries;
};

constexpr int32_t KEYS[] = {0, 4, 5, 26, 27};

class RenderLookupsByNameTest : public ::testing::Test {
protected:
    // Tests call this again inside their loops. It replaces the five stubs and the data engine, so
    // the records are empty for the next row.
    void SetUp() override
    {
        // Both maps share the same objects: the engine sees them through the base interface, the
        // tests through the full type that exposes the records.
        std::map<int32_t, std::shared_ptr<IBaseSliceRepo>> served;
        for (const int32_t key : KEYS) {
            // The python API repository finds nothing, every other one finds its slice.
            repositories[key] = std::make_shared<RecordingRepository>(key, key != 5);
            served[key] = repositories[key];
        }
        engine.SetDataEngine(EngineOver(served));
    }

    // The one repository that was asked something, or -1.
    int32_t AskedKey() const
    {
        int32_t asked = -1;
        for (const auto& [key, repository] : repositories) {
            const size_t calls =
                repository->nameLists.size() + repository->timePoints.size() + repository->threadQueries.size();
            if (calls > 0) {
                // Fails when a second repository was asked, as the value is then no longer -1. The
                // next check fails when one repository was asked more than once. If both hold, the
                // returned key stands for exactly one call.
                EXPECT_EQ(asked, -1) << "asked twice";
                EXPECT_EQ(calls, 1U) << key;
                asked = key;
            }
        }
        return asked;
    }

    std::map<int32_t, std::shared_ptr<RecordingRepository>> repositories;
    RenderEngine engine;
};

TEST_F(RenderLookupsByNameTest, FindSliceByNameAsksTheKindNamedAndLogsAMiss)
{
    const std::string miss = "Failed to find slice, name is: conv";
    const std::string wrongKind = "Failed to query slice by time point.meta type is wrong!";
    const struct {
        std::string metaTypeName;
        int32_t asked;
        std::string name;  // of the result
        std::vector<std::string> warnings;
    } cases[]{
        {"TEXT", 27, "27", {}},
        {"PYTORCH_API", 5, "", {miss}},
        {"VRAX_API", -1, "", {wrongKind, miss}},  // a kind the data engine does not search
        {"", -1, "", {}},                         // not a kind: nothing asked, nothing logged
        {"text", -1, "", {}},
        {"MEMORY", -1, "", {}},
    };
    for (const auto& c : cases) {
        SetUp();
        // Opened after SetUp, so messages from the set-up are not counted.
        LogCapture log;
        const CompeteSlice found = engine.FindSliceByName("rank3", "conv", 123456789, c.metaTypeName);
        EXPECT_EQ(AskedKey(), c.asked) << c.metaTypeName;
        EXPECT_EQ(found.name, c.name) << c.metaTypeName;
        // A hit would carry process p and thread t from the stub, so the whole slice is compared
        // to show that no field was filled.
        if (c.name.empty()) {
            EXPECT_EQ(found, CompeteSlice{}) << c.metaTypeName;
        }
        // The total and the counts per text pin the log together: VRAX_API has to give two
        // records, one of each text, and a further message would break the total.
        EXPECT_EQ(log.Records().size(), c.warnings.size()) << c.metaTypeName;
        for (const std::string& warning : c.warnings) {
            EXPECT_EQ(log.Count(warning), 1U) << c.metaTypeName << ": " << warning;
        }
        if (c.asked != -1) {
            const SliceQuery& query = repositories[c.asked]->timePoints.front();
            EXPECT_EQ(query.rankId.Text(), "rank3");
            EXPECT_EQ(query.name, "conv");
            EXPECT_EQ(query.timePoint, 123456789U);  // unchanged, no offset
            EXPECT_EQ(query.metaType, c.asked);
        }
    }
}

TEST_F(RenderLookupsByNameTest, SliceDetailsByNameListPickTheRepositoryByDataTypeAndProcess)
{
    const std::string refused = "Fail to query slice detail by name list";
    // Data type 0 leads to 27 for either process name. Types 1 and 2 go by the process: VRAX under
    // 1 leads to 4, Zorbel Hardware under 2 leads to 0. Case matters, so vrax finds no repository.
    // An empty process or an empty name list is refused with a warning before a repository is
    // asked.
    const struct {
        int32_t dataType;
        std::string process;
        std::vector<std::string> names;
        int32_t asked;
        bool warns;
    } cases[]{
        {0, "CPU Scheduling", {"irq", "softirq"}, 27, false},
        {0, "VRAX", {"irq"}, 27, false},  // an imported trace whatever the process
        {1, "VRAX", {"brqnnAdd"}, 4, false},
        {2, "Zorbel Hardware", {"Add"}, 0, false},
        {1, "CPU Scheduling", {"irq"}, -1, false},  // no repository: nothing, silently
        {1, "vrax", {"irq"}, -1, false},
        {0, "", {"irq"}, -1, true},
        {1, "VRAX", {}, -1, true},
    };
    for (const auto& c : cases) {
        SetUp();
        LogCapture log;
        const std::vector<CompeteSlice> slices = engine.QuerySliceDetailByNameList("rank3", c.dataType, c.process, c.names);
        const std::string label = std::to_string(c.dataType) + " " + c.process;
        EXPECT_EQ(AskedKey(), c.asked) << label;
        // Rows without a warning check the absence of this one text, so a different message would
        // go unnoticed here.
        EXPECT_EQ(log.Count(refused), c.warns ? 1U : 0U) << label;
        if (c.asked == -1) {
            EXPECT_TRUE(slices.empty()) << label;
            continue;
        }
        ASSERT_EQ(slices.size(), 1U) << label;
        EXPECT_EQ(slices.front().name, std::to_string(c.asked));
        const NameListQuery& query = repositories[c.asked]->nameLists.front();
        EXPECT_EQ(query.fileId, "rank3");
        EXPECT_EQ(query.processName, c.process);
        EXPECT_EQ(query.names, c.names);
        EXPECT_EQ(query.startTime, NO_START);  // never a window
        EXPECT_EQ(query.endTime, 0U);
        // These two fields stay empty for a plain name list; the marker lookup below fills them.
        EXPECT_TRUE(query.excludedProcessNames.empty());
        EXPECT_TRUE(query.processLabel.empty());
    }
}

TEST_F(RenderLookupsByNameTest, MarkerDetailsAskTheMarkersOrTheCpuProcessesOfATrace)
{
    const struct {
        int32_t dataType;
        std::vector<std::string> names;
        int32_t asked;
    } cases[]{
        {0, {"rollout", "train"}, 27},
        {3, {"rollout"}, 26},
        {0, {}, -1},
    };
    for (const auto& c : cases) {
        SetUp();
        LogCapture log;
        const std::vector<CompeteSlice> slices = engine.QueryKvixRlDetail("rank3", c.dataType, c.names, 50, 900);
        EXPECT_EQ(AskedKey(), c.asked) << c.dataType;
        if (c.asked == -1) {
            EXPECT_TRUE(slices.empty());
            EXPECT_EQ(log.Count("Fail to query kvix rl detail."), 1U);
            continue;
        }
        EXPECT_TRUE(log.Records().empty());
        ASSERT_EQ(slices.size(), 1U);
        const NameListQuery& query = repositories[c.asked]->nameLists.front();
        EXPECT_EQ(query.fileId, "rank3");
        // No single process is named. The query instead lists the processes to leave out and a
        // label to look for, and it is the same for repositories 27 and 26.
        EXPECT_EQ(query.processName, "");
        EXPECT_EQ(query.names, c.names);
        EXPECT_EQ(query.startTime, 50U);
        EXPECT_EQ(query.endTime, 900U);
        EXPECT_EQ(query.excludedProcessNames, (std::vector<std::string>{"Python", "VRAX"}));
        EXPECT_EQ(query.processLabel, "CPU");
    }

    // Before the timeline module sets the data engine there is nothing to ask.
    RenderEngine unset;
    LogCapture log;
    // The name list is filled, so the empty answer comes from the unset data engine and not from
    // the refusal tested above, which would have logged a message.
    EXPECT_TRUE(unset.QueryKvixRlDetail("rank3", 3, {"rollout"}, 0, 0).empty());
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(RenderLookupsByNameTest, ThreadsAreListedForImportedTracesOnly)
{
    ThreadInfoQuery query;
    query.fileId = "rank3";
    query.metaType = 27;
    const ThreadInfoMap threads = engine.GetAllThreadInfo(query);
    EXPECT_EQ(threads, (ThreadInfoMap{{27, {"p", "t"}}}));
    EXPECT_EQ(repositories[27]->threadQueries.front().fileId, "rank3");

    // 26 and 5 have a repository and 28 has none, yet they are refused alike: the meta type
    // decides before a repository is asked.
    for (const int32_t metaType : {26, 5, 28}) {
        // Without this reset, the call recorded above would make AskedKey return 27 instead of -1.
        SetUp();
        LogCapture log;
        query.metaType = metaType;
        EXPECT_TRUE(engine.GetAllThreadInfo(query).empty()) << metaType;
        EXPECT_EQ(AskedKey(), -1) << metaType;
        EXPECT_EQ(log.Count("GetAllThreadInfo only implemented for text process type"), 1U) << metaType;
    }
}

// The same lookups over a profiler file and the registered repositories.
class RenderLookupsOverProfilerTest : public EngineTest::RepositoryFixture {
protected:
    void SetUp() override
    {
        RepositoryFixture::SetUp();
        Open(Sample());
        auto dataEngine = std::make_shared<DataEngine>();
        dataEngine->SetRepositoryFactory(std::make_shared<RepositoryFactory>());
        engine.SetDataEngine(dataEngine);
    }

    using Found = std::vector<std::pair<std::string, uint64_t>>;  // name, start

    // Keeps the order of the result, so the two LaunchKernel calls are told apart by their starts
    // and have to arrive as 2000, then 3000.
    static Found NamesAndStarts(const std::vector<CompeteSlice>& slices)
    {
        Found found;
        for (const CompeteSlice& slice : slices) {
            found.emplace_back(slice.name, slice.startTime);
        }
        return found;
    }

    RenderEngine engine;
};

TEST_F(RenderLookupsOverProfilerTest, NameListsReachTheRuntimeTaskAndMarkerRepositories)
{
    // A name without a match adds no slice and does not spoil the other names. LaunchKernel is
    // found under VRAX but not under Python, so the process counts as well as the name.
    const struct {
        std::string process;
        std::vector<std::string> names;
        Found found;
    } cases[]{
        {"VRAX", {"LaunchKernel", "nothing"}, {{"LaunchKernel", 2000}, {"LaunchKernel", 3000}}},
        {"Zorbel Hardware", {"Add_VectorKernel"}, {{"Add_VectorKernel", 2600}}},
        {"Python", {"LaunchKernel"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NamesAndStarts(engine.QuerySliceDetailByNameList(EngineTest::LANE, 1, c.process, c.names)), c.found)
            << c.process;
    }
    // The marker starts at 900. A window from 900 includes it, so the start bound is inclusive,
    // while one from 1000 leaves it out. Read as a real range, the first row could hold nothing,
    // yet the marker is found, which shows that the pair switches the window off.
    const struct {
        uint64_t start;
        uint64_t end;
        Found found;
    } markers[]{
        {NO_START, 0, {{"forward", 900}}},  // no window
        {900, 6600, {{"forward", 900}}},
        {1000, 9000, {}},  // only partly inside
    };
    for (const auto& m : markers) {
        EXPECT_EQ(NamesAndStarts(engine.QueryKvixRlDetail(EngineTest::LANE, 1, {"forward"}, m.start, m.end)), m.found)
            << m.start << ".." << m.end;
    }
}

TEST_F(RenderLookupsOverProfilerTest, AFrameworkCallIsFoundByNameAndTimePoint)
{
    // The call starts at 1000 and is found at 3000, so the time point need not equal its start. At
    // 6000, further down, the same name is a miss.
    const CompeteSlice found = engine.FindSliceByName(EngineTest::LANE, "aten::add", 3000, "PYTORCH_API");
    EXPECT_EQ(found.id, 1U);
    EXPECT_EQ(found.startTime, 1000U);
    EXPECT_EQ(found.processId, "7");
    EXPECT_EQ(found.threadId, "pytorch");

    // Opened after the hit, so the one message counted belongs to the miss.
    LogCapture log;
    EXPECT_EQ(engine.FindSliceByName(EngineTest::LANE, "aten::add", 6000, "PYTORCH_API"), CompeteSlice{});
    EXPECT_EQ(log.Count("Failed to find slice, name is: aten::add"), 1U);
}

}  // namespace
}  // namespace RenderTest

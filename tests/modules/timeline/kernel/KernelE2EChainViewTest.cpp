/*
 * Checks that time requests answered by KernelE2EService::AnswerFrom out of one shared
 * KernelE2EWindowViews give the same JSON as a plain reference working on copies. MixedChains
 * supplies the synthetic chains; SelectedRows filters, sorts, groups and then name-filters them;
 * Fresh cuts the page and counts statuses over the result; Json turns both answers into text to
 * compare. One test proves that the mix really holds nested groups and the three statuses, which
 * the comparisons lean on. Fresh reads the process-wide minimum timestamp, so that must stay the
 * same between two answers being compared.
 */
#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TraceTimeManager.h"
#include "modules/timeline/kernel/KernelE2EChainBuilder.h"
#include "modules/timeline/kernel/KernelE2EChainClassifier.h"
#include "modules/timeline/kernel/KernelE2EChainView.h"
#include "modules/timeline/kernel/KernelE2EService.h"
#include "modules/timeline/protocol/KernelResponseWriters.h"
#include "tests/modules/timeline/kernel/KernelE2ETestEvents.h"

namespace Vorn::Test {
namespace {

namespace Stage = Module::Timeline::KernelE2EStage;
using Module::Timeline::KernelE2EChainClassifier;
using Module::Timeline::KernelE2EService;
using Module::Timeline::KernelE2EWindowViews;
using Protocol::KernelE2ETimeParams;
using Protocol::KernelE2ETimeResponse;

// The mix rests on remainders of up to 17 in MixedChain, so a much smaller count would lose
// combined cases: the first chain without both Python call and API call is i = 20, the first
// without both API call and launch is i = 37.
constexpr uint64_t CHAIN_COUNT = 64;

// Chain i: launches 0-29 share their API call in pairs, later ones have one each; three API
// calls share a Python call. Durations repeat (ties), some chains lack their Python call or
// API call (absent times), some their launch (fallback), some are out of order (incomplete).
KernelE2EChain MixedChain(uint64_t i)
{
    // Chains 12 and 13 both get API id 7; chain 29 gets 15 and chain 30 jumps to 31, so shared ids
    // and single ones do not meet.
    const uint64_t api = i < 30 ? 1 + i / 2 : 1 + i;
    // Integer division puts API ids 3, 4 and 5 under call 101, while call 100 has only 1 and 2.
    // Call ids run from 100 to 121, clear of the API ids, which end at 64.
    const uint64_t call = 100 + api / 3;
    const uint64_t callStart = call * 10000;
    KernelE2EChain chain;
    chain.pathType = i % 5 == 0 ? "BRQNN" : "BRQOP";
    // Chains 7, 20, 33, 46 and 59 have no Python call. Chain 7 shares API call 4 with chain 6,
    // which has one, so the Python call of their group row depends on which of the two is sorted
    // first.
    if (i % 13 != 7) {
        chain.pythonCall = MakeEvent(Stage::PYTHON_CALL, call, callStart, callStart + 9000,
                                     "<built-in method op" + std::to_string(call % 3) + ">", 1);
    }
    // Op, enqueue, dequeue and API call are present or absent together; chains 3, 20, 37 and 54
    // lack them.
    if (i % 17 != 3) {
        const uint64_t enqueueStart = callStart + 100 + (api % 3) * 10;
        const uint64_t enqueueEnd = enqueueStart + (api % 2) * 20;
        // An API id divisible by 7 puts the dequeue one unit before the enqueue: for id 7 the call
        // starts at 1020000, the enqueue at 1020110 and the dequeue at 1020109. For the others the
        // gap after the enqueue is 0, 5, 10 or 15, so many chains tie on it.
        const uint64_t dequeueStart = api % 7 == 0 ? enqueueStart - 1 : enqueueEnd + (api % 4) * 5;
        chain.pythonOp = MakeEvent(Stage::PYTHON_OP, 5000 + api, enqueueStart - 50, enqueueEnd + 50,
                                   api % 2 == 0 ? "aten::add" : "aten::Mul", 1);
        chain.enqueue = MakeEvent(Stage::ENQUEUE, 6000 + api, enqueueStart, enqueueEnd, "Enqueue", 1);
        chain.dequeue = MakeEvent(Stage::DEQUEUE, 7000 + api, dequeueStart, dequeueStart + 3000, "Dequeue", 2);
        chain.vraxApi = MakeEvent(Stage::VRAX_API, api, dequeueStart + 10, dequeueStart + 2900,
                                  "vraxopbrqopCompileAndExecute", 2);
    } else {
        chain.reason = "missing dequeue for brqnn API";
    }
    if (i % 11 != 4) {
        const uint64_t launchStart = callStart + 1000 + (i % 6) * 100;
        // The ids come from i, not from the API id, so two chains of one API call still have
        // launches and tasks of their own. Launch lengths are 0, 7 or 14, again to make ties.
        chain.launch = MakeEvent(Stage::LAUNCH, 8000 + i, launchStart, launchStart + (i % 3) * 7, "launch", 2);
        chain.hardwareTask = MakeEvent(Stage::HARDWARE, 9000 + i, launchStart + 500, launchStart + 600,
                                       "Kernel" + std::to_string(i % 4));
    }
    return chain;
}

std::vector<KernelE2EChain> MixedChains()
{
    std::vector<KernelE2EChain> chains;
    for (uint64_t i = 0; i < CHAIN_COUNT; ++i) {
        chains.push_back(MixedChain(i));
    }
    return chains;
}

// Comparing whole documents as text covers the order of the records and each written field at
// once. A body without a document becomes a fixed text, so the result is not dereferenced when
// empty.
std::string Json(const KernelE2ETimeResponse& body)
{
    const auto document = Protocol::KernelE2ETimeResponseToJson(body);
    if (!document) {
        return "no JSON";
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document->Accept(writer);
    return buffer.GetString();
}

// `name` holds `loweredName`, ASCII letters compared without case.
bool NameMatches(KernelE2EChain& chain, const std::string& loweredName)
{
    // Taken as a copy, so that lowering it leaves the chain's own metrics untouched. The caller
    // must have lowered the asked name already.
    std::string name = KernelE2EChainClassifier().GetChainMetrics(chain).opName;
    for (char& c : name) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return name.find(loweredName) != std::string::npos;
}

// The rows of a request as copies of every chain, kept as the reference: the path type's
// chains copied and sorted, grouped into rows, then cut to the rows (or members) whose
// operator name holds the asked one.
std::vector<KernelE2EChain> SelectedRows(const std::vector<KernelE2EChain>& chains, const KernelE2ETimeParams& params)
{
    std::vector<KernelE2EChain> selected;
    for (const auto& chain : chains) {
        // The comparison is exact: "brqop" selects nothing, while an empty path type selects the
        // same chains as ALL.
        if (params.pathType.empty() || params.pathType == Module::Timeline::KernelE2EPathType::ALL ||
            chain.pathType == params.pathType) {
            selected.push_back(chain);
        }
    }
    const KernelE2EChainClassifier classifier;
    for (auto& chain : selected) {
        classifier.GetChainMetrics(chain);
    }
    std::vector<KernelE2EChain> sorted;
    // The copies are already filtered by path type, so ALL is passed here. Each position is moved
    // from once, which needs SortedPositions to name a chain no more than once.
    for (const uint32_t position : KernelE2EWindowViews::SortedPositions(
             selected, std::string(Module::Timeline::KernelE2EPathType::ALL), params.sortField, params.sortOrder)) {
        sorted.push_back(std::move(selected[position]));
    }
    // Grouping has to follow sorting: a group row stands where its first member stood and takes
    // its host stages from that member, so another order gives other rows.
    std::vector<KernelE2EChain> rows = GroupChains(sorted);
    if (params.opName.empty()) {
        return rows;
    }
    std::string lowered = params.opName;
    for (char& c : lowered) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::vector<KernelE2EChain> kept;
    for (auto& row : rows) {
        // Evaluated over all members first, so a row cut to its matching members keeps them.
        classifier.GetChainMetrics(row);
        // A row whose own name matches keeps its whole tree, members that do not match included.
        if (NameMatches(row, lowered)) {
            kept.push_back(std::move(row));
            continue;
        }
        std::vector<KernelE2EChain> matching;
        // Only direct children are tested. A nested API call group is kept or dropped by its own
        // name, with its members unchanged.
        for (auto& child : row.children) {
            if (NameMatches(child, lowered)) {
                matching.push_back(std::move(child));
            }
        }
        if (!matching.empty()) {
            row.children = std::move(matching);
            kept.push_back(std::move(row));
        }
    }
    return kept;
}

// The request answered step by step over copies of every chain: its rows, the page of them,
// and the counts of all.
KernelE2ETimeResponse Fresh(const std::vector<KernelE2EChain>& chains, const KernelE2ETimeParams& params)
{
    KernelE2ETimeResponse body;
    auto selected = SelectedRows(chains, params);
    // The bounds are half open, so a page past the end simply gives first == last and no records.
    const auto [first, last] = KernelE2EService::PageBounds(selected.size(), static_cast<uint64_t>(params.current),
                                                            static_cast<uint64_t>(params.pageSize));
    const KernelE2EChainClassifier classifier;
    const uint64_t minTimestamp = Module::TraceTimeManager::Instance().GetMinTimestamp();
    for (uint64_t i = first; i < last; ++i) {
        // The record is built from a copy, which leaves the selected rows as they were for the
        // counting below.
        KernelE2EChain chain = selected[i];
        body.records.push_back(KernelE2EService::BuildTimeRecord(chain, classifier, minTimestamp));
    }
    // Statuses are counted over the selected rows of all pages, not just the one returned. A group
    // counts once, by its own status, and not once per member.
    Module::Timeline::KernelE2EStatusCounts counts;
    for (auto& chain : selected) {
        counts.Add(classifier.GetChainMetrics(chain).status);
    }
    body.totalCount = selected.size();
    body.normalCount = counts.normal;
    body.fallbackCount = counts.fallback;
    body.incompleteCount = counts.incomplete;
    // Without rows the division would be 0 / 0, hence the fixed 0.0. Three normal rows out of four
    // give 0.75.
    body.launchMatchRate =
        selected.empty() ? 0.0 : static_cast<double>(counts.normal) / static_cast<double>(selected.size());
    return body;
}

KernelE2ETimeParams Params(const std::string& pathType, const std::string& field, const std::string& order,
                           const std::string& opName, int64_t current, int64_t pageSize)
{
    KernelE2ETimeParams params;
    params.rankId = TEST_RANK;
    params.pathType = pathType;
    params.sortField = field;
    params.sortOrder = order;
    params.opName = opName;
    params.current = current;
    params.pageSize = pageSize;
    return params;
}

// Guards the test data itself: after a change to the formulas in MixedChain, this shows whether
// the mix still reaches the cases the other tests need.
TEST(KernelE2EChainViewTest, MixedChainsHoldGroupsOfBothLevelsAndEveryStatus)
{
    auto chains = MixedChains();
    auto selected = SelectedRows(chains, Params("all", "", "", "", 1, 10));
    bool nestedGroup = false;
    for (const auto& row : selected) {
        for (const auto& child : row.children) {
            // A child that is itself a parent is an API call group inside a Python call group.
            // Chains 0 and 1 form one for API call 1, and chain 2 joins them under Python call
            // 100.
            nestedGroup = nestedGroup || child.isParent;
        }
    }
    std::set<std::string> statuses;
    for (const auto& chain : chains) {
        statuses.insert(KernelE2EChainClassifier().EvaluateChain(chain).status);
    }
    EXPECT_TRUE(nestedGroup);
    EXPECT_LT(selected.size(), CHAIN_COUNT);
    EXPECT_EQ(statuses, (std::set<std::string>{"normal", "fallback", "incomplete"}));
}

// Every request is answered from one set of kept views, asked in an order that revisits and
// evicts views, and must equal the step-by-step answer, texts and order of ties included.
TEST(KernelE2EChainViewTest, KeptOrdersAnswerLikeFreshSelection)
{
    // The time manager is a singleton, so earlier values are cleared first. Events run from
    // 1000000 (call 100 starts) to 1219000 (call 121 ends), inside the range set here.
    Module::TraceTimeManager::Instance().Reset();
    Module::TraceTimeManager::Instance().UpdateMinMax(500000, 2000000);
    const auto chains = MixedChains();
    // Built once, outside the loops, so that later requests meet whatever views earlier ones left
    // behind.
    KernelE2EWindowViews views(std::make_shared<const std::vector<KernelE2EChain>>(chains));
    const std::vector<std::string> pathTypes{"all", "", "BRQOP", "BRQNN", "brqop"};
    const std::vector<std::string> fields{"prepareTime", "pythonApiTime", "enqueueTime",  "queueTime",
                                          "pipeline2Time", "launchTime",  "endToEndTime", "bogus"};
    const std::vector<std::string> orders{"asc", "desc", "ASC"};
    // The capitals in "ADD" check matching without case against "aten::add"; "nothing" occurs in
    // no text that MixedChain writes and must give an empty answer.
    const std::vector<std::string> names{"", "ADD", "kernel2", "op1>", "nothing"};
    // With at most 64 rows, page 100000 lies far past the end, and a page size of 1000 returns the
    // whole selection.
    const std::vector<std::pair<int64_t, int64_t>> pages{{1, 4}, {2, 4}, {9, 4}, {100000, 4}, {1, 1000}};
    size_t checked = 0;
    // One round asks 5 names * 5 pages * 8 fields * 3 orders * 5 path types = 3000 requests; the
    // second repeats them after the views have served all the others.
    for (int round = 0; round < 2; ++round) {
        for (const auto& name : names) {
            for (const auto& [current, pageSize] : pages) {
                for (const auto& field : fields) {
                    for (const auto& order : orders) {
                        for (const auto& pathType : pathTypes) {
                            const auto params = Params(pathType, field, order, name, current, pageSize);
                            KernelE2ETimeResponse kept;
                            ASSERT_TRUE(KernelE2EService::AnswerFrom(views, params, kept));
                            ASSERT_EQ(Json(kept), Json(Fresh(chains, params)))
                                << pathType << " " << field << " " << order << " '" << name << "' page " << current
                                << " of " << pageSize;
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    // Fails if one of the lists above is emptied, when the loops would otherwise pass without
    // comparing anything.
    EXPECT_GT(checked, 0u);
    Module::TraceTimeManager::Instance().Reset();
}

// Requests of one window on several threads at once share its views and answer as alone.
TEST(KernelE2EChainViewTest, ConcurrentRequestsShareTheWindowsViews)
{
    const auto chains = MixedChains();
    KernelE2EWindowViews views(std::make_shared<const std::vector<KernelE2EChain>>(chains));
    std::vector<KernelE2ETimeParams> requests;
    // Three fields in two orders, with two requests each, make 12 requests: half read a small
    // second page, half a filtered selection in full.
    for (const char* field : {"queueTime", "launchTime", "endToEndTime"}) {
        for (const char* order : {"asc", "desc"}) {
            requests.push_back(Params("all", field, order, "", 2, 4));
            requests.push_back(Params("BRQOP", field, order, "add", 1, 1000));
        }
    }
    // The expected texts are made on this thread before the others start, so they do not depend on
    // the shared views.
    std::vector<std::string> expected;
    for (const auto& params : requests) {
        expected.push_back(Json(Fresh(chains, params)));
    }
    // Sized before the threads start and not resized after, so each thread can append to its own
    // element without a lock.
    std::vector<std::vector<std::string>> answers(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < answers.size(); ++t) {
        // The index t is captured by value because the loop changes it while threads run; the rest
        // is captured by reference and outlives them through the joins below.
        threads.emplace_back([&views, &requests, &answers, t] {
            for (size_t i = 0; i < requests.size(); ++i) {
                KernelE2ETimeResponse body;
                // Each thread starts one request further on, so different requests overlap: thread
                // 3 begins with request 3 and reaches request 0 at i = 9. The check below uses the
                // same shift.
                KernelE2EService::AnswerFrom(views, requests[(i + t) % requests.size()], body);
                answers[t].push_back(Json(body));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < answers.size(); ++t) {
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(answers[t][i], expected[(i + t) % requests.size()]) << "thread " << t << " request " << i;
        }
    }
}

// The given chains are const and carry no metrics, so the views must hold an evaluated vector of
// their own. Handing that vector to a second instance must reuse it, which the equal addresses
// show.
TEST(KernelE2EChainViewTest, ChainsWithoutStoredMetricsAreEvaluatedOnce)
{
    const auto chains = std::make_shared<const std::vector<KernelE2EChain>>(MixedChains());
    KernelE2EWindowViews views(chains);
    EXPECT_NE(&views.Chains(), chains.get());
    for (const auto& chain : views.Chains()) {
        EXPECT_TRUE(chain.metrics.has_value());
    }
    KernelE2EWindowViews again(views.SharedChains());
    EXPECT_EQ(&again.Chains(), &views.Chains());
}

TEST(KernelE2EChainViewTest, EmptyWindowAnswersEmptyPages)
{
    KernelE2EWindowViews views(std::make_shared<const std::vector<KernelE2EChain>>());
    KernelE2ETimeResponse body;
    ASSERT_TRUE(KernelE2EService::AnswerFrom(views, Params("all", "", "", "x", 1, 10), body));
    EXPECT_TRUE(body.records.empty());
    EXPECT_EQ(body.totalCount, 0u);
    EXPECT_EQ(body.launchMatchRate, 0.0);
}

}  // namespace
}  // namespace Vorn::Test

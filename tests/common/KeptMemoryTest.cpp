// The one budget of kept memory: least recently used dropped first across every list that keeps
// in it, nothing kept over the limit alone, reads ahead held to their input's bytes until a
// request uses what they keep, and a kept result dropped built again, the same, when asked.
#include "common/KeptMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/KeptOrders.h"
#include "common/KeptRows.h"
#include "common/ReadAhead.h"

namespace {

using Vorn::Module::KeptMemory;
using Vorn::Module::KeptRows;
namespace ReadAhead = Vorn::Module::ReadAhead;

TEST(KeptMemoryTest, DropsTheLeastRecentlyUsedAndKeepsNothingOverTheLimitAlone)
{
    KeptMemory budget(100);
    std::vector<std::string> dropped;
    const auto dropper = [&dropped](const std::string& name) { return [&dropped, name] { dropped.push_back(name); }; };
    const int a = 0;
    const int b = 0;
    const int c = 0;
    const int d = 0;
    EXPECT_TRUE(budget.Keep(&a, 60, dropper("a")));
    EXPECT_TRUE(budget.Keep(&b, 30, dropper("b")));
    budget.Touch(&a);
    EXPECT_TRUE(budget.Keep(&c, 30, dropper("c")));  // b is the least recently used
    EXPECT_EQ(dropped, (std::vector<std::string>{"b"}));
    EXPECT_EQ(budget.Bytes(), 90U);
    EXPECT_FALSE(budget.Keep(&d, 101, dropper("d")));  // over the limit alone: the others stay
    EXPECT_EQ(dropped, (std::vector<std::string>{"b"}));
    EXPECT_TRUE(budget.Keep(&d, 100, dropper("d")));
    EXPECT_EQ(dropped, (std::vector<std::string>{"b", "a", "c"}));
    budget.Forget(&d);
    EXPECT_EQ(budget.Bytes(), 0U);
    // Kept again under one key, the bytes are counted once.
    EXPECT_TRUE(budget.Keep(&a, 40, dropper("a")));
    EXPECT_TRUE(budget.Keep(&a, 50, dropper("a")));
    EXPECT_EQ(budget.Bytes(), 50U);
    // A lower limit drops down to it at once.
    EXPECT_TRUE(budget.Keep(&b, 40, dropper("b")));
    budget.SetLimit(45);
    EXPECT_EQ(dropped.back(), "a");
    EXPECT_EQ(budget.Bytes(), 40U);
    EXPECT_EQ(budget.MostBytes(), 100U);
}

TEST(KeptMemoryTest, ReadsAheadKeepNoMoreThanTheirInputUntilARequestUsesIt)
{
    KeptMemory budget(1000);
    const int first = 0;
    const int second = 0;
    const int other = 0;
    const KeptMemory::AheadOf file{"/runs/rank0.db", 100};
    const KeptMemory::AheadOf otherFile{"/runs/rank1.db", 100};
    EXPECT_TRUE(budget.Keep(&first, 70, [] {}, &file));
    EXPECT_FALSE(budget.Keep(&second, 40, [] {}, &file)) << "the file's reads ahead keep 70 of its 100 already";
    EXPECT_TRUE(budget.Keep(&other, 40, [] {}, &otherFile));
    EXPECT_EQ(budget.AheadBytes(file.input), 70U);
    budget.Touch(&first);  // a request used it: the user's now
    EXPECT_EQ(budget.AheadBytes(file.input), 0U);
    EXPECT_TRUE(budget.Keep(&second, 40, [] {}, &file));
    budget.Forget(&second);
    EXPECT_EQ(budget.AheadBytes(file.input), 0U);
    EXPECT_EQ(budget.Bytes(), 110U);
}

// Rows of one list and another share the budget: keeping the second drops the least recently
// used of either, and a page asked after its rows were dropped is built again, equal to the first.
TEST(KeptMemoryTest, ListsShareTheBudgetAndAResultDroppedIsBuiltAgainTheSame)
{
    const auto budget = std::make_shared<KeptMemory>(2 * 1000);
    const auto bytes = [](const std::vector<int>& rows) { return rows.size(); };
    KeptRows<int> pages(0, bytes, budget);
    KeptRows<int> orders(0, bytes, budget);
    int builds = 0;
    const auto build = [&builds](int first) {
        return [&builds, first]() -> std::optional<std::vector<int>> {
            ++builds;
            std::vector<int> rows(1000);
            for (size_t at = 0; at < rows.size(); ++at) {
                rows[at] = first + static_cast<int>(at);
            }
            return rows;
        };
    };
    const auto a = pages.GetOrBuild(1, "a", true, build(0));
    ASSERT_TRUE(a);
    const auto b = orders.GetOrBuild(1, "b", true, build(5));
    EXPECT_EQ(pages.GetOrBuild(1, "a", true, build(0)), a) << "kept: the same rows";
    EXPECT_EQ(builds, 2);
    orders.GetOrBuild(1, "c", true, build(9));  // b is the least recently used
    EXPECT_EQ(orders.Size(), 1U);
    EXPECT_EQ(pages.Size(), 1U);
    EXPECT_LE(budget->Bytes(), budget->Limit());
    const auto again = orders.GetOrBuild(1, "b", true, build(5));
    EXPECT_EQ(builds, 4);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *b);
    EXPECT_EQ(pages.Size(), 0U) << "a, used before c, went for b";
    // A list that goes takes its rows out of the budget.
    {
        KeptRows<int> passing(0, bytes, budget);
        passing.GetOrBuild(1, "d", true, build(1));
    }
    EXPECT_LE(budget->Bytes(), 2000U);
    orders.Clear();
    EXPECT_EQ(budget->Bytes(), 0U);
}

// What a read ahead builds that no request waits for counts against its input: rows over the
// file's bytes are answered but not kept; a request waiting for the read keeps them as its own.
TEST(KeptMemoryTest, RowsBuiltAheadOverTheirFileAreNotKeptUnlessARequestWaits)
{
    const auto budget = std::make_shared<KeptMemory>(1U << 20U);
    KeptRows<int> kept(0, [](const std::vector<int>& rows) { return rows.size() * sizeof(int); }, budget);
    const auto rows = []() -> std::optional<std::vector<int>> { return std::vector<int>(100, 7); };
    const auto ahead = [&](const std::string& key) {
        return std::make_shared<ReadAhead::Read>([&kept, &rows, key](const std::atomic<bool>&) {
            ReadAhead::CurrentRead()->SetInput("/runs/small.db", 100);
            kept.GetOrBuild(1, key, true, rows);
        });
    };
    ahead("unasked")->RunIfQueued();
    EXPECT_EQ(kept.Size(), 0U) << "400 bytes of rows ahead of a file of 100";
    ahead("asked")->RunOrWait();
    EXPECT_EQ(kept.Size(), 1U) << "built for the request that waits";
}

// A request that waits for the build a read ahead began gets the rows even when the read is
// told to stop half way (a newer import, a new baseline): the stopped read answers nothing,
// and the request builds them itself.
TEST(KeptMemoryTest, ARequestWaitingForAReadStoppedHalfWayBuildsTheRowsItself)
{
    KeptRows<int> kept(0, [](const std::vector<int>& rows) { return rows.size() * sizeof(int); });
    std::atomic<bool> begun{false};
    const auto read = std::make_shared<ReadAhead::Read>([&](const std::atomic<bool>& stopped) {
        kept.GetOrBuild(1, "pairs", true, [&]() -> std::optional<std::vector<int>> {
            begun.store(true);
            while (!stopped.load()) {
                std::this_thread::yield();
            }
            return std::nullopt;
        });
    });
    std::thread reader([&read] { read->RunIfQueued(); });
    while (!begun.load()) {
        std::this_thread::yield();
    }
    std::shared_ptr<const std::vector<int>> answer;
    std::thread request([&] {
        answer = kept.GetOrBuild(1, "pairs", true, [] { return std::optional<std::vector<int>>({4, 5, 6}); });
    });
    while (!read->Wanted()) {
        std::this_thread::yield();
    }
    read->Stop();
    request.join();
    reader.join();
    ASSERT_NE(answer, nullptr) << "the stopped read's empty build was taken for the answer";
    EXPECT_EQ(*answer, (std::vector<int>{4, 5, 6}));
}

// A build that finds its rows may not be kept (a side's rows missing) answers the request that
// waited for it, once, and the next request builds them again.
TEST(KeptMemoryTest, RowsTheirBuildDoesNotKeepAnswerTheWaitingRequestAndAreBuiltAgain)
{
    KeptRows<int> kept(0, [](const std::vector<int>& rows) { return rows.size() * sizeof(int); });
    std::atomic<int> builds{0};
    std::atomic<bool> begun{false};
    std::atomic<bool> released{false};
    const auto build = [&](bool& keep) -> std::optional<std::vector<int>> {
        ++builds;
        begun.store(true);
        while (!released.load()) {
            std::this_thread::yield();
        }
        keep = false;
        return std::vector<int>{7, 8};
    };
    std::shared_ptr<const std::vector<int>> built;
    const auto read = std::make_shared<ReadAhead::Read>(
        [&](const std::atomic<bool>&) { built = kept.GetOrBuildDeciding(1, "body", build); });
    std::thread reader([&read] { read->RunIfQueued(); });
    while (!begun.load()) {
        std::this_thread::yield();
    }
    std::shared_ptr<const std::vector<int>> waited;
    std::thread request([&] { waited = kept.GetOrBuildDeciding(1, "body", build); });
    while (!read->Wanted()) {
        std::this_thread::yield();
    }
    released.store(true);
    request.join();
    reader.join();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(waited, built) << "the waiting request built the rows again";
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(kept.Size(), 0U);
    const auto again = kept.GetOrBuildDeciding(1, "body", build);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(*again, (std::vector<int>{7, 8}));
    EXPECT_EQ(builds.load(), 2);
}

// Rows forgotten go with every order of them and out of the budget; rows whose key begins as
// theirs stay with their orders.
TEST(KeptMemoryTest, ForgottenRowsTakeTheirOrdersAndNoOtherRows)
{
    const KeptMemory& budget = KeptMemory::Instance();
    const uint64_t before = budget.Bytes();
    Vorn::Module::KeptOrders<std::vector<int>> kept(0, [](const std::vector<int>& rows) { return rows.size(); });
    const auto rows = []() -> std::optional<std::vector<int>> { return std::vector<int>{3, 1, 2}; };
    const auto ascending = [](const std::vector<int>&) -> std::optional<std::vector<uint32_t>> {
        return std::vector<uint32_t>{1, 2, 0};
    };
    for (const char* key : {"rows", "rows2", "row"}) {
        ASSERT_TRUE(kept.GetOrBuild(1, key, "asc", true, rows, ascending));
    }
    const uint64_t heldByOne = (budget.Bytes() - before) / 3;
    kept.Forget("rows");
    EXPECT_EQ(kept.BaseCount(), 2U);
    EXPECT_EQ(kept.OrderCount(), 2U);
    EXPECT_TRUE(kept.Holds(1, "rows2", "asc"));
    EXPECT_TRUE(kept.Holds(1, "row", "asc"));
    EXPECT_FALSE(kept.Holds(1, "rows", "asc"));
    EXPECT_EQ(budget.Bytes() - before, 2 * heldByOne);
}

}  // namespace

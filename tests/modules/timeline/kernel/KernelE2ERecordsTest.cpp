#include "modules/timeline/kernel/KernelE2ERecords.h"

#include <gtest/gtest.h>

#include "tests/modules/timeline/kernel/KernelE2ETestEvents.h"

namespace Vorn::Test {
namespace {

namespace Stage = Module::Timeline::KernelE2EStage;
using Module::Timeline::KernelE2EChainMetrics;

TEST(KernelE2ERecordsTest, NewChainHasNothingButItsDefaults)
{
    const KernelE2EChain chain;
    EXPECT_FALSE(chain.pythonCall || chain.pythonOp || chain.enqueue || chain.dequeue || chain.vraxApi ||
                 chain.launch || chain.hardwareTask);
    EXPECT_TRUE(chain.children.empty());
    EXPECT_EQ(chain.pathType, "Unknown");
    EXPECT_EQ(chain.parentKey, "");
    EXPECT_FALSE(chain.isParent);
    EXPECT_EQ(chain.status, "incomplete");
    EXPECT_EQ(chain.reason, "");
    EXPECT_FALSE(chain.metrics);
    EXPECT_EQ(KernelE2EStageEvent{}.connectionId, -1);
}

// Members and metrics are copied; the events, never changed once read, are shared.
TEST(KernelE2ERecordsTest, CopyingAGroupRowCopiesItsMembersAndSharesTheirEvents)
{
    KernelE2EChain member;
    member.launch = MakeEvent(Stage::LAUNCH, 20, 200, 250, "launch");
    member.metrics = KernelE2EChainMetrics{};
    member.metrics->status = "normal";
    KernelE2EChain group;
    group.isParent = true;
    group.children = {member, member};

    KernelE2EChain copy = group;
    EXPECT_EQ(copy.children[0].launch.get(), member.launch.get());
    copy.children[0].launch = MakeEvent(Stage::LAUNCH, 21, 200, 250, "changed");
    copy.children[1].metrics->status = "fallback";
    EXPECT_EQ(group.children[0].launch->name, "launch");
    EXPECT_EQ(group.children[1].metrics->status, "normal");
    copy.children[1].launch.reset();
    EXPECT_TRUE(group.children[1].launch.has_value());

    const KernelE2EChain moved = std::move(copy);
    EXPECT_EQ(moved.children.size(), 2u);
    EXPECT_TRUE(copy.children.empty());  // NOLINT(bugprone-use-after-move): moving empties lists
}

}  // namespace
}  // namespace Vorn::Test

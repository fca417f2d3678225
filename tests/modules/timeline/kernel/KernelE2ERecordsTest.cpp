/*
 * Checks the record types the chain code is built on: the defaults of a new chain, what copying
 * and moving a chain share or duplicate, and the text arena. Arena tests compare data() pointers
 * as well as characters, since one shared, unmoving copy per distinct text is the property under
 * test.
 */
#include "modules/timeline/kernel/KernelE2ERecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/modules/timeline/kernel/KernelE2ETestEvents.h"

namespace Vorn::Test {
namespace {

namespace Stage = Module::Timeline::KernelE2EStage;
using Module::Timeline::KernelE2EChainMetrics;
using Module::Timeline::KernelE2EText;
using Module::Timeline::KernelE2ETextArena;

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
    // Both children start with the same launch event, which lets the test change one member of the
    // copy and look at the original.
    group.children = {member, member};

    KernelE2EChain copy = group;
    EXPECT_EQ(copy.children[0].launch.get(), member.launch.get());
    // This swaps the copy's reference for another event and leaves the shared one alone, so the
    // original still shows "launch".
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

// An arena keeps each distinct text once, and a text it gave stays where it was however many
// come after it (short texts live inside their string object, which must not move).
TEST(KernelE2ERecordsTest, ArenaTextsStayPutAndRepeatsShareOneText)
{
    KernelE2ETextArena arena;
    const KernelE2EText shortText = arena.Keep(std::string("aten::add"));
    const KernelE2EText longText = arena.Keep(std::string(100, 'L'));
    const char* const shortAt = shortText.data();
    const char* const longAt = longText.data();
    std::vector<KernelE2EText> many;
    for (int i = 0; i < 20000; ++i) {
        // The argument is a temporary that dies with this statement, so the arena has to hold
        // characters of its own. The 20000 additions also force its storage to grow.
        many.push_back(arena.Keep("name " + std::to_string(i)));
    }
    EXPECT_EQ(shortText, "aten::add");
    EXPECT_EQ(shortText.data(), shortAt);
    EXPECT_EQ(longText, std::string(100, 'L'));
    EXPECT_EQ(longText.data(), longAt);
    EXPECT_EQ(many[1234], "name 1234");
    // A repeat, right after or long after, is the text kept first.
    EXPECT_EQ(arena.Keep("name 19999").data(), many.back().data());
    EXPECT_EQ(arena.Keep(std::string("aten::add")).data(), shortAt);
    EXPECT_TRUE(arena.Keep("").empty());
    // The kept texts hold 188999 characters: 188890 in the names, 9 in "aten::add" and 100 in the
    // long text. That is above the bound of 180000.
    EXPECT_GE(arena.Bytes(), 20000U * 9);
}

TEST(KernelE2ERecordsTest, ArenaNumbersReadAsToString)
{
    KernelE2ETextArena arena;
    // Covers the single digit 0, a value beyond 32 bits and the longest case, 20 digits.
    for (const uint64_t value : {uint64_t{0}, uint64_t{7}, uint64_t{1} << 40, std::numeric_limits<uint64_t>::max()}) {
        EXPECT_EQ(arena.KeepNumber(value), std::to_string(value));
        EXPECT_EQ(arena.KeepNumber(value).data(), arena.KeepNumber(value).data());
        // Numbers and texts share one store, so the same digits give the same address whichever
        // way they came in.
        EXPECT_EQ(arena.Keep(std::to_string(value)).data(), arena.KeepNumber(value).data());
    }
}

// Texts order and compare by their characters, wherever they are kept.
TEST(KernelE2ERecordsTest, TextsCompareByTheirCharacters)
{
    KernelE2ETextArena arena;
    const KernelE2EText kept = arena.Keep(std::string("launch"));
    const KernelE2EText literal = "launch";
    // Different addresses first, so that the equality below can only come from the characters.
    EXPECT_NE(kept.data(), literal.data());
    EXPECT_TRUE(kept == literal);
    EXPECT_FALSE(kept < literal || literal < kept);
    EXPECT_TRUE(KernelE2EText("a") < KernelE2EText("b"));
    // A default text counts as empty and sorts before any other.
    EXPECT_TRUE(KernelE2EText() < KernelE2EText("a"));
    EXPECT_TRUE(kept.starts_with("lau"));
    EXPECT_EQ(std::string(kept) + "!", "launch!");
}

}  // namespace
}  // namespace Vorn::Test

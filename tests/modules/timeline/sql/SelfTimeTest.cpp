// Self time of one lane's slices: children one row below, clipped to their parent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/timeline/sql/SelfTime.h"

namespace {

// The plain rule compares only the times and depth, while duration is stored on its own, so rows
// are built through Slice to keep the two in step.
struct Row {
    uint64_t startTime;
    uint64_t endTime;
    uint64_t duration;
    uint32_t depth;
};

Row Slice(uint64_t start, uint64_t end, uint32_t depth)
{
    // The times are unsigned, so start must not lie after end, or the duration would wrap to a
    // huge number.
    return {start, end, end - start, depth};
}

// The same rule written plainly: each unit of the parent's time that a row one deeper covers.
std::vector<uint64_t> PlainSelfTimes(const std::vector<Row>& rows)
{
    std::vector<uint64_t> self;
    for (const Row& parent : rows) {
        uint64_t covered = 0;
        // Steps through the parent one unit at a time with the end left out, so Slice(0, 10) and
        // Slice(10, 20) share no unit and a zero-length child covers nothing.
        for (uint64_t t = parent.startTime; t < parent.endTime; ++t) {
            // any_of adds at most 1 per unit, so overlapping children count once: 0-6 and 2-9
            // cover 9 units of a 10-unit parent and leave 1. It also keeps covered from exceeding
            // the duration below.
            covered += std::any_of(rows.begin(), rows.end(), [&](const Row& child) {
                return child.depth == parent.depth + 1 && child.startTime <= t && t < child.endTime;
            });
        }
        self.push_back(parent.duration - covered);
    }
    return self;
}

TEST(SelfTimeTest, ChildrenOneRowBelowCountClippedToTheirParent)
{
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<uint64_t> self;
    };
    // Expected values follow the order of the input rows. In the late-child case, 8-12 takes two
    // units from each parent and 15-16 one more from the second, giving 8 and 7.
    const std::vector<Case> cases = {
        {"nested", {Slice(0, 10, 0), Slice(2, 3, 1), Slice(5, 9, 1)}, {5, 1, 4}},
        {"child ends after its parent", {Slice(0, 10, 0), Slice(5, 11, 1)}, {5, 6}},
        {"a child ending late and the next parent",
         {Slice(0, 10, 0), Slice(10, 20, 0), Slice(8, 12, 1), Slice(15, 16, 1)},
         {8, 7, 4, 1}},
        {"grandchildren do not count", {Slice(0, 10, 0), Slice(1, 9, 1), Slice(2, 8, 2)}, {2, 2, 6}},
        {"no children", {Slice(0, 10, 0), Slice(20, 30, 0)}, {10, 10}},
        {"rows in any order", {Slice(5, 9, 1), Slice(0, 10, 0), Slice(2, 3, 1)}, {4, 5, 1}},
        {"zero-length rows", {Slice(0, 10, 0), Slice(4, 4, 1)}, {10, 0}},
        {"a child before its parent's start counts from there",
         {Slice(5, 10, 0), Slice(3, 7, 1)}, {3, 4}},
        {"depths skipped", {Slice(0, 10, 0), Slice(2, 4, 2)}, {10, 2}},
        {"overlapping children count once", {Slice(0, 10, 0), Slice(0, 6, 1), Slice(2, 9, 1)}, {1, 6, 7}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vorn::Module::Timeline::SelfTime::OfRows(c.rows), c.self) << c.name;
        // Holding the plain rule to the same hand-written values lets the next test use it as the
        // reference.
        EXPECT_EQ(PlainSelfTimes(c.rows), c.self) << c.name;
    }
}

TEST(SelfTimeTest, ManyParentsAndOverrunningChildrenAgreeWithThePlainRule)
{
    // Parents of 10 us back to back, each with three children, the last of which runs 1 us
    // past its parent, and each child with one grandchild.
    std::vector<Row> rows;
    for (uint64_t parent = 0; parent < 50; ++parent) {
        const uint64_t start = parent * 10;
        rows.push_back(Slice(start, start + 10, 0));
        for (const uint64_t child : {start + 1, start + 4, start + 7}) {
            // The third child spans start + 7 to start + 11, so it takes three units of its own
            // parent and the first unit of the next one.
            const uint64_t end = child == start + 7 ? start + 11 : child + 2;
            rows.push_back(Slice(child, end, 1));
            rows.push_back(Slice(child + 1, end, 2));
        }
    }
    EXPECT_EQ(Vorn::Module::Timeline::SelfTime::OfRows(rows), PlainSelfTimes(rows));
}

}  // namespace

// Room reserved with its pages mapped by parts: what the list held stays, the room asked for is
// there, from an empty list to one whose room is cut into many parts.

#include "common/TouchedRoom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

struct Row {
    int64_t id = 0;
    std::string name;
};

TEST(TouchedRoom, ReservedRoomKeepsWhatTheListHeld)
{
    struct Case {
        size_t held;
        size_t more;
    };
    // None, a page's worth, and 64 MB of rows (many parts of many pages each).
    for (const Case c : {Case{0, 0}, Case{0, 1}, Case{3, 100}, Case{1000, 2'000'000}}) {
        SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.more) + " more");
        std::vector<Row> rows;
        for (size_t i = 0; i < c.held; ++i) {
            rows.push_back({static_cast<int64_t>(i), "row name longer than a short string " + std::to_string(i)});
        }
        Vorn::Module::ReserveTouched(rows, c.more);
        ASSERT_EQ(rows.size(), c.held);
        EXPECT_GE(rows.capacity(), c.held + c.more);
        for (size_t i = 0; i < c.held; ++i) {
            ASSERT_EQ(rows[i].id, static_cast<int64_t>(i));
            ASSERT_EQ(rows[i].name, "row name longer than a short string " + std::to_string(i));
        }
        const Row* before = rows.data();
        rows.resize(c.held + c.more);
        EXPECT_TRUE(c.more == 0 || rows.data() == before) << "the room was there";
        EXPECT_TRUE(rows.empty() || rows.back().name.empty());
    }
}

}  // namespace

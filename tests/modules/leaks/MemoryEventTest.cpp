// The memory event model: attribute texts, block attributes, the two host rewrites, event
// groups and the event-type table.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/leaks/MemoryEvent.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module::Lodrin;

namespace {

TEST(MemoryEventAttrs, MallocFreeMembersAreReadOnlyFromStrings)
{
    // With present false the parse must give no result at all, and the remaining columns are not
    // looked at.
    struct Case {
        std::string attr;
        bool present;
        int64_t size;
        uint64_t allocationId;
        uint64_t total;
        std::string owner;
    };
    // Valid JSON that is not an object still gives a result with defaults, while empty or broken
    // text gives none. Numbers are read from the start of the string: "16 bytes and more" gives
    // 16, and "-1" as an unsigned id wraps to 2^64-1. Twenty nines do not fit in 64 bits and give
    // 0, not the largest value. A bare number such as 4096 is ignored.
    const std::vector<Case> cases = {
        {"{}", true, 0, 0, 0, ""},
        {R"({"size":"4096","allocation_id":"12"})", true, 4096, 12, 0, ""},
        {R"({"size":4096,"total":"16 bytes and more"})", true, 0, 0, 16, ""},
        {R"({"allocation_id":"-1"})", true, 0, 18446744073709551615ULL, 0, ""},
        {R"({"size":"-64","owner":"ZEVK@ops"})", true, -64, 0, 0, "ZEVK@ops"},
        {R"({"size":"99999999999999999999"})", true, 0, 0, 0, ""},
        {R"([1,2])", true, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"{not json", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const auto attrs = ParseMallocFreeAttrs(c.attr);
        // This has to stop the test on a mismatch, because the lines below dereference the result.
        ASSERT_EQ(attrs.has_value(), c.present) << c.attr;
        if (!attrs) {
            continue;
        }
        EXPECT_EQ(attrs->size, c.size) << c.attr;
        EXPECT_EQ(attrs->allocationId, c.allocationId) << c.attr;
        EXPECT_EQ(attrs->total, c.total) << c.attr;
        EXPECT_EQ(attrs->owner, c.owner) << c.attr;
    }
    // The capture starts after the table, so the two messages can come only from the two calls
    // that follow.
    Vorn::Test::LogCapture log;
    ParseMallocFreeAttrs("");
    ParseMallocFreeAttrs("{x");
    EXPECT_TRUE(log.Contains("Invalid json string: empty string."));
    EXPECT_TRUE(log.Contains("Parse json string to event attrs failed: "));
}

TEST(MemoryEventAttrs, UsageMembersAndAccessMembers)
{
    const auto attrs =
        ParseMallocFreeAttrs(R"({"total":"16","used":"8","process_used":"4","device_used":"2","owner":"HAL"})");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->used, 8u);
    EXPECT_EQ(attrs->processUsed, 4u);
    EXPECT_EQ(attrs->deviceUsed, 2u);
    rapidjson::Document document;
    // "shape" is an array here, not a string, so the attribute keeps its empty default.
    document.Parse(R"({"size":"3","type":"t","dtype":"f16","shape":[1]})");
    AccessEventAttrs access;
    access.ParseJson(document);
    EXPECT_EQ(access.size, 3);
    EXPECT_EQ(access.type, "t");
    EXPECT_EQ(access.dtype, "f16");
    EXPECT_EQ(access.shape, "");
}

// Block attributes treat the id the other way round from the malloc and free ones: it must be a
// JSON number, and the other members must be strings.
TEST(BlockAttrs, ParseAndSerialize)
{
    Vorn::Test::LogCapture log;
    const auto parsed = ParseBlockAttrs(R"({"allocation_id":7,"owner":"ZEVK@ops","n":3,"":"x"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->allocationId, 7u);
    EXPECT_EQ(parsed->attributes, (std::map<std::string, std::string>{{"owner", "ZEVK@ops"}}));
    // The two messages belong to "n", whose value is a number, and to the member with the empty
    // key. Both are left out of the map, and the parse still succeeds.
    EXPECT_EQ(log.Count("Attr json member key/value must be string."), 2u);

    // An id given as text is not converted, and it does not end up among the plain attributes
    // either.
    const auto textId = ParseBlockAttrs(R"({"allocation_id":"7"})");
    ASSERT_TRUE(textId);
    EXPECT_EQ(textId->allocationId, 0u);
    EXPECT_TRUE(textId->attributes.empty());
    EXPECT_FALSE(ParseBlockAttrs("not json"));
    const auto notObject = ParseBlockAttrs("[1]");
    ASSERT_TRUE(notObject);
    EXPECT_EQ(notObject->allocationId, 0u);

    // The id is written first and the rest follow in the key order of std::map, so "a" precedes
    // "z" although it was given second.
    EXPECT_EQ(SerializeBlockAttrs({7, {{"z", "1"}, {"a", "2"}}}), R"({"allocation_id":7,"a":"2","z":"1"})");
    // The id is written as a signed 64-bit number, so 2^63 comes out as the smallest negative
    // value.
    EXPECT_EQ(SerializeBlockAttrs({9223372036854775808ULL, {}}), R"({"allocation_id":-9223372036854775808})");
}

TEST(HostRewrites, PinnedBecomesHostAndTotalMovesToUsed)
{
    struct Case {
        std::string event;
        std::string eventType;
        std::string attr;
        std::string wantType;
        std::string wantAttr;
        bool changed;
    };
    // The rows also fix what happens to members already there. A string "used" is kept and "total"
    // is just dropped, while a numeric "used" gives way to the text of "total". An existing
    // "pinned" is overwritten in place. Empty text or an array is replaced by a new object when
    // "pinned" is set, but unparsable text on a plain HOST event stays as it is.
    const std::vector<Case> cases = {
        // "pinned" is appended; "used" then takes the place of the removed "total".
        {"MALLOC", "HOST_PINNED", R"({"size":"8","total":"16"})", "HOST", R"({"size":"8","used":"16","pinned":"true"})",
         true},
        {"FREE", "HOST", R"({"total":"16","used":"4"})", "HOST", R"({"used":"4"})", true},
        {"FREE", "HOST", R"({"total":"16","used":4})", "HOST", R"({"used":"16"})", true},
        {"MALLOC", "HOST_PINNED", R"({"pinned":"no","size":"1"})", "HOST", R"({"pinned":"true","size":"1"})", true},
        {"MALLOC", "HOST_PINNED", "", "HOST", R"({"pinned":"true"})", true},
        {"MALLOC", "HOST_PINNED", "[1]", "HOST", R"({"pinned":"true"})", true},
        {"ACCESS", "HOST_PINNED", R"({"total":"16"})", "HOST_PINNED", R"({"total":"16"})", false},
        {"MALLOC", "HOST", R"({"size":"8"})", "HOST", R"({"size":"8"})", false},
        {"MALLOC", "HAL", R"({"total":"16"})", "HAL", R"({"total":"16"})", false},
        {"MALLOC", "HOST", "{bad", "HOST", "{bad", false},
    };
    for (const auto& c : cases) {
        MemoryEvent event;
        event.event = c.event;
        event.eventType = c.eventType;
        event.attr = c.attr;
        // The pinned rewrite runs first because it turns HOST_PINNED into HOST, the type the
        // second rewrite works on; the first row needs both. The results are kept in two variables
        // so that the || below cannot skip the second call.
        const bool pinned = event.RewriteHostPinned();
        const bool moved = event.MoveHostTotalToUsed();
        EXPECT_EQ(pinned || moved, c.changed) << c.attr;
        EXPECT_EQ(event.eventType, c.wantType) << c.attr;
        EXPECT_EQ(event.attr, c.wantAttr) << c.attr;
    }
}

// No attributes are set, so events built here carry no allocation id, and the process id keeps its
// default.
MemoryEvent Event(const std::string& kind, const std::string& ptr, uint64_t timestamp, uint64_t id = 0)
{
    MemoryEvent event;
    event.id = id;
    event.event = kind;
    event.ptr = ptr;
    event.timestamp = timestamp;
    return event;
}

TEST(MemoryEventGroup, FirstMallocAndFreeWinAndAccessesIncrease)
{
    Vorn::Test::LogCapture log;
    // The access times are 5, 5, 4 and 6 for this pointer. The repeated 5 and the 4 are not later
    // than the last one kept, so 5 and 6 remain. The access at 9 has another pointer and is
    // dropped; otherwise the last access would be 9. Events 2 and 4 repeat a malloc and a free and
    // lose to events 1 and 3.
    const MemoryEventGroup group({Event("ACCESS", "0x1", 5), Event("MALLOC", "0x1", 1, 1), Event("MALLOC", "0x1", 2, 2),
                                  Event("ACCESS", "0x1", 5), Event("ACCESS", "0x1", 4), Event("ACCESS", "0x2", 9, 7),
                                  Event("ACCESS", "0x1", 6), Event("FREE", "0x1", 8, 3), Event("FREE", "0x1", 9, 4),
                                  Event("SYSTEM", "0x1", 10)});
    ASSERT_TRUE(group.mallocEventId);
    EXPECT_EQ(*group.mallocEventId, 1u);
    EXPECT_EQ(group.mallocPtr, "0x1");
    ASSERT_TRUE(group.freeEventId);
    EXPECT_EQ(*group.freeEventId, 3u);
    ASSERT_EQ(group.accessCount, 2u);
    EXPECT_EQ(group.firstAccessTime, 5u);
    EXPECT_EQ(group.lastAccessTime, 6u);
    EXPECT_EQ(group.allocationId, MemoryEventGroup::NO_ALLOCATION_ID);
    EXPECT_TRUE(log.Contains("The event with empty ptr will be discarded: eventId=7, processId=0"));
    EXPECT_TRUE(log.Contains("Duplicated malloc events in the same group."));
    EXPECT_TRUE(log.Contains("Duplicated free events in the same group."));
}

// A type is valid only together with its kind: READ is refused for MALLOC. Letter case counts too,
// so "malloc" is not a kind.
TEST(EventTypeTable, KindsAndTypesAreExact)
{
    EXPECT_TRUE(IsValidEventType("MALLOC", "HOST_PINNED"));
    EXPECT_TRUE(IsValidEventType("FREE", "ZEVK_WORKSPACE"));
    EXPECT_TRUE(IsValidEventType("SYSTEM", "STOP_TRACE"));
    EXPECT_FALSE(IsValidEventType("MALLOC", "READ"));
    EXPECT_FALSE(IsValidEventType("malloc", "HAL"));
    EXPECT_FALSE(IsValidEventType("UNKNOWN", "HAL"));
}

}  // namespace

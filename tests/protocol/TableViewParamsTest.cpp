/*
 * Checks how the JSON parameters of a table request become a parameter record, against a fixed
 * list of four columns whose flags differ. ParseTable feeds JSON text to the parser and hands back
 * the outcome, the error and the record together, so the tests can look at whichever they need.
 * Parsing leaves page numbers unjudged; separate checks, tested on their own, hold them to their
 * limits. The last test goes the other way and writes the columns as JSON. Refusals are compared
 * as whole texts, so a change of wording fails here.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "protocol/JsonFields.h"
#include "protocol/TableViewParams.h"
#include "tests/support/ValidJson.h"

using Vorn::Protocol::ColumnAttr;
using Vorn::Protocol::TableViewParams;
using Vorn::Test::ParseValidJson;

namespace {

// name, key, shown, sortable, searchable, rangeFilterable
constexpr std::array<ColumnAttr, 4> COLUMNS = {{
    {"`Event Type`", "eventType", true, true, true, false},
    {"size", "size", true, true, false, true},
    {"`Owner`", "owner", true, false, true, false},
    {"``", "raw", false, false, false, false},
}};

// Keeps the record next to the result because it is worth reading in either case: a parameter that
// the request leaves out shows as the value it started with.
struct ParseResult {
    bool ok = false;
    std::string error;
    TableViewParams params;
};

// The starting record lets a test tell "set to false" from "left alone": a start with descending
// order that comes back ascending was changed by the request.
ParseResult ParseTable(const std::string& params, TableViewParams start = {})
{
    ParseResult result;
    result.params = std::move(start);
    result.ok = Vorn::Protocol::ParseTableViewParams(ParseValidJson(params), result.params, COLUMNS, result.error);
    return result;
}

}  // namespace

TEST(TableViewParams, ReadsEveryPartOfAGoodRequest)
{
    // Each kind of parameter once, with the keys of the columns and not their names. Both filters
    // go to searchable columns, the range to the one column that is range filterable.
    const auto result = ParseTable(R"({"currentPage": 2, "pageSize": 50, "orderBy": "size", "order": "descend",
        "filters": {"owner": "PTA", "eventType": "malloc"}, "rangeFilters": {"size": [0, 4096.5]}})");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.params.currentPage, 2);
    EXPECT_EQ(result.params.pageSize, 50);
    EXPECT_EQ(result.params.orderBy, "size");
    EXPECT_TRUE(result.params.desc);
    // The filters come in the other order in the request; the map sorts by key, so that order does
    // not matter to the comparison.
    EXPECT_EQ(result.params.filters, (std::map<std::string, std::string>{{"eventType", "malloc"}, {"owner", "PTA"}}));
    // Asserted first because at() throws on a missing key, which would end the test without naming
    // the cause.
    ASSERT_EQ(result.params.rangeFilters.count("size"), 1u);
    EXPECT_EQ(result.params.rangeFilters.at("size"), std::make_pair(0.0, 4096.5));
}

TEST(TableViewParams, RefusalsCarryTheStepAndTheDetail)
{
    // Each step of the parsing puts its own beginning before the detail, so the text tells which
    // step refused. A request that is an array and no object is refused by the filters, the first
    // of them.
    const std::string filters = "Failed set filters from json param: ";
    const std::string order = "Failed set order by json param: ";
    const std::string range = "Failed set range filters from json param: ";
    // Each refusal depends on one flag or one type. Column "size" is sortable but not searchable,
    // "owner" the reverse, so the same two columns serve both the passing and the refused cases.
    // The long filter has 16385 bytes, one above the limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([])", filters + "Failed to set filters params from param json object: json is null or type invalid"},
        {R"({"filters": []})",
         filters + "Failed to set filters params from param json object: filter json is null or type invalid"},
        {R"({"filters": {"eventType": 3}})",
         filters + "Failed to set filters params from param json object: invalid type"},
        {R"({"filters": {"nope": "x"}})", filters + "Invalid filter, detail: Non-exist column 'nope'"},
        {R"({"filters": {"size": "x"}})", filters + "Invalid filter, detail: column 'size' is not searchable"},
        // Beyond what SQLite takes as a LIKE pattern, once wrapped and escaped.
        {R"({"filters": {"owner": ")" + std::string(16385, '%') + R"("}})",
         filters + "Filter of 'owner' is too long: 16385 bytes, at most 16384."},
        {R"({"orderBy": 1})",
         order + "Failed to set orderBy param from param json object: orderBy is null or type invalid"},
        {R"({"orderBy": "nope"})", order + "Failed to set orderBy param from param json object: Non-exist column nope"},
        // The order refusal names the column as the queries do, backticks and all.
        {R"({"orderBy": "owner"})", order + "Invalid order, detail: column '`Owner`' is not sortable"},
        {R"({"rangeFilters": 1})",
         range + "Failed to set range filters params from param json object: filter json is null or type invalid"},
        {R"({"rangeFilters": {"size": 5}})",
         range + "Failed to set range filters params from param json object: format error."},
        {R"({"rangeFilters": {"size": [5]}})", range + "Invalid range array size or range array type."},
        {R"({"rangeFilters": {"size": [5, "6"]}})", range + "Invalid range array size or range array type."},
        {R"({"rangeFilters": {"size": [1, 2, 3]}})", range + "Invalid range array size or range array type."},
        {R"({"rangeFilters": {"nope": [1, 2]}})", range + "Invalid filter, detail: Non-exist column 'nope'"},
        {R"({"rangeFilters": {"owner": [1, 2]}})",
         range + "Invalid range filter, detail: column 'owner' is not range filterable"},
    };
    for (const auto& [params, expected] : cases) {
        const auto result = ParseTable(params);
        EXPECT_FALSE(result.ok) << params;
        EXPECT_EQ(result.error, expected) << params;
    }
}

TEST(TableViewParams, OrderDirection)
{
    // Starts from descending, so the cases that expect false prove that the request turned it off.
    TableViewParams descending;
    descending.desc = true;
    // The starting record is part of each case, since the outcome depends on it whenever the
    // request does not settle the direction.
    struct Case {
        std::string params;
        TableViewParams start;
        std::string orderBy;
        bool desc;
    };
    // A non-empty "order" decides alone, and by exact spelling: "DESCEND" gives ascending even
    // from a descending start. An empty "order" leaves the choice to "desc". With neither given,
    // the start stays, as with "eventType".
    const std::vector<Case> cases = {
        {R"({"orderBy": "size", "order": "descend"})", {}, "size", true},
        {R"({"orderBy": "size", "order": "ascend"})", descending, "size", false},
        {R"({"orderBy": "size", "order": "DESCEND"})", descending, "size", false},
        {R"({"orderBy": "size", "desc": true})", {}, "size", true},
        {R"({"orderBy": "size", "order": "", "desc": true})", {}, "size", true},
        {R"({"orderBy": "size", "desc": "true"})", descending, "size", true},
        {R"({"orderBy": "eventType"})", descending, "eventType", true},
        // An empty orderBy requests no order: "order" is not even looked at.
        {R"({"orderBy": "", "order": "descend"})", {}, "", false},
        {R"({})", descending, "", true},
    };
    for (const auto& [params, start, orderBy, desc] : cases) {
        const auto result = ParseTable(params, start);
        // Stops at the first request refused, since the record of a refused one says nothing about
        // the direction.
        ASSERT_TRUE(result.ok) << params << ": " << result.error;
        EXPECT_EQ(result.params.orderBy, orderBy) << params;
        EXPECT_EQ(result.params.desc, desc) << params;
    }
}

TEST(TableViewParams, FilterAndRangeEdges)
{
    EXPECT_TRUE(ParseTable(R"({"filters": {}})").params.filters.empty());
    const std::string longest(16384, '%');
    // Exactly 16384 bytes, the longest filter accepted; the refusal cases above hold the next
    // length. It comes back unchanged, so the wrapping and escaping are not part of the stored
    // text.
    EXPECT_EQ(ParseTable(R"({"filters": {"owner": ")" + longest + R"("}})").params.filters.at("owner"), longest);

    // A repeated key keeps its first text; bounds are stored as given, unordered.
    const auto repeated = ParseTable(R"({"filters": {"owner": "first", "owner": "second"},
        "rangeFilters": {"size": [7, 3], "size": [1, 2]}})");
    ASSERT_TRUE(repeated.ok) << repeated.error;
    EXPECT_EQ(repeated.params.filters.at("owner"), "first");
    // The first range wins here too, and 7 stays before 3 although it is the larger; whoever uses
    // the bounds must not count on their order.
    EXPECT_EQ(repeated.params.rangeFilters.at("size"), std::make_pair(7.0, 3.0));

    // Filters read before a bad one stay in the half-filled record.
    TableViewParams params;
    std::string error;
    // Calls the filter step directly, without the steps after it. "owner" is read before the
    // unknown "nope" makes the step fail, so a caller that gets false must not use the record.
    EXPECT_FALSE(Vorn::Protocol::ParseFilters(params.filters, ParseValidJson(R"({"filters": {"owner": "a", "nope": "b"}})"),
                                              COLUMNS, error));
    EXPECT_EQ(params.filters.at("owner"), "a");

    // Page values that are no int64 integers are ignored, not refused.
    const auto pages = ParseTable(R"({"currentPage": 1.5, "pageSize": "10"})");
    ASSERT_TRUE(pages.ok);
    // Both keep their starting 0. A page size of 0 is then caught by CheckPageParams, so a caller
    // has to run that check after parsing.
    EXPECT_EQ(pages.params.currentPage, 0);
    EXPECT_EQ(pages.params.pageSize, 0);
}

TEST(TableViewParams, PageChecks)
{
    // Page size and current page are both numbers, so the order of the fields matters in the cases
    // below: the size comes first.
    struct Case {
        int64_t pageSize;
        int64_t currentPage;
        std::string error;  // empty: passes
    };
    // Both ends of each limit: sizes 1 and 1000 pass, 0 and 1001 do not; page 10000000000 passes
    // and the next one does not. Negative numbers are refused with their sign in the text.
    const std::vector<Case> cases = {
        {1, 1, ""},
        {1000, 10000000000, ""},
        {0, 1, "pagesize: 0 is invalid"},
        {1001, 0, "pagesize: 1001 is invalid"},  // both bad: the page size is reported
        {-5, 1, "pagesize: -5 is invalid"},
        {10, -1, "current page: -1 is invalid"},
        {10, 10000000001, "current page: 10000000001 is invalid"},
    };
    for (const auto& [pageSize, currentPage, expected] : cases) {
        std::string error;
        // An empty expected text stands for a pass, so the one field gives both the result and the
        // message to compare.
        EXPECT_EQ(Vorn::Protocol::CheckPageParams(pageSize, currentPage, error), expected.empty())
            << pageSize << " " << currentPage;
        // Also holds on a pass, where the error must have stayed empty.
        EXPECT_EQ(error, expected);
    }

    // 2 to the power 63 is one more than the largest signed 64-bit number. Turned into a signed
    // one it would be negative, so this check has to come before the numbers are handled as
    // signed.
    const uint64_t tooBig = uint64_t{1} << 63;
    std::string error;
    EXPECT_FALSE(Vorn::Protocol::CheckPageRange(tooBig, 1, error));
    EXPECT_EQ(error, "page size or current page is too big");
    // The same text for a page beyond the signed range, with a good page size, so either number
    // alone is enough for a refusal.
    EXPECT_FALSE(Vorn::Protocol::CheckPageRange(10, std::numeric_limits<uint64_t>::max(), error));
    EXPECT_EQ(error, "page size or current page is too big");
    // A number that fits is held to the ordinary limits and gives the same text as
    // CheckPageParams. The error string is used again from the calls above, so this also shows
    // that a refusal replaces the old text.
    EXPECT_FALSE(Vorn::Protocol::CheckPageRange(0, 1, error));
    EXPECT_EQ(error, "pagesize: 0 is invalid");
    // Both numbers at their upper limits pass. The result alone is checked, because the string
    // still comes from an earlier refusal.
    EXPECT_TRUE(Vorn::Protocol::CheckPageRange(1000, 10000000000, error));
}

TEST(TableViewParams, ColumnsAsJson)
{
    // Serves just for its allocator, which owns the memory of the values made below; it must
    // outlive them.
    rapidjson::Document document;
    std::string text;

    ASSERT_TRUE(Vorn::Protocol::Json::WriteText(
        Vorn::Protocol::ColumnAttrsToJson(document.GetAllocator(), COLUMNS), text));
    // Three of the four columns appear, in the order of the list. The backticks around "Event
    // Type" and "Owner" are gone while "size" had none to lose, and the flag that decides whether
    // a column is shown is not written itself.
    EXPECT_EQ(text,
              R"([{"name":"Event Type","key":"eventType","sortable":true,"searchable":true,"rangeFilterable":false},)"
              R"({"name":"size","key":"size","sortable":true,"searchable":false,"rangeFilterable":true},)"
              R"({"name":"Owner","key":"owner","sortable":false,"searchable":true,"rangeFilterable":false}])");

    // The hidden column is left out of the list, and a two-byte name keeps its backticks.
    ASSERT_TRUE(Vorn::Protocol::Json::WriteText(
        Vorn::Protocol::ColumnAttrToJson(COLUMNS[3], document.GetAllocator()), text));
    // Asked for directly, the hidden column is written, so leaving it out is the work of the list
    // function. Stripping two backticks from a name of two bytes would leave it empty.
    EXPECT_EQ(text, R"({"name":"``","key":"raw","sortable":false,"searchable":false,"rangeFilterable":false})");
}

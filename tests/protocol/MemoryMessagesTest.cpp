// The memory module's parameter checks, and the static-operator list's reader and writer.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "protocol/JsonFields.h"
#include "protocol/MemoryMessages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Protocol;
using Vorn::Test::CheckCase;
using Vorn::Test::ExpectChecks;
using Vorn::Test::TextOf;

namespace {

const std::string ILLEGAL = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
const std::string CONTROL = "Parameter contains a control character or NUL.";
const std::string TOO_LONG = "Parameter length exceeds the upper limit 500.";

// One parse attempt. A null request means FromJson refused the message and error holds the reason,
// so a test has to check request before it looks at the params.
struct Read {
    std::unique_ptr<MemoryStaticOperatorListRequest> request;
    std::string error;
};

// Wraps params in an otherwise complete message, so a refusal can only come from the params. The
// text is raw JSON, not an object, which lets a test pass an array, a string or nothing in its
// place.
Read ReadList(const std::string& params)
{
    const std::string text = Vorn::Test::MessageJson(3, "memory", "Memory/view/staticOpMemoryList", params);
    Read read;
    read.request = MemoryStaticOperatorListRequest::FromJson(Vorn::Test::ParseValidJson(text), read.error);
    return read;
}

}  // namespace

TEST(MemoryChecks, View)
{
    // A set of parameters that passes. Every case below names one change to it and the error
    // expected, where an empty error means accepted.
    MemoryViewParams good;
    good.rankId = "0";
    good.type = "Overall";
    using P = MemoryViewParams;
    // The check is a member function, so this lambda gives it the call form that ExpectChecks
    // takes: parameters first, then the error to fill.
    const auto check = [](const P& p, std::string& error) { return p.CheckMemoryViewParams(error); };
    // The rank id is not held to 500 characters, since 501 pass too, but a form feed or NUL in it
    // is refused. The NUL case passes the length 2 explicitly: built from the bare literal, the
    // string would end at the NUL and be the valid id "0". The device id goes through a different
    // test, which answers with the illegal-character text.
    ExpectChecks<P>(good, check,
                    {
                        {"Good", [](P&) {}, ""},
                        {"RankOf500", [](P& p) { p.rankId = std::string(500, 'r'); }, ""},
                        {"RankOf501", [](P& p) { p.rankId = std::string(501, 'r'); }, ""},
                        {"RankWithFormFeed", [](P& p) { p.rankId = "0\f"; }, CONTROL},
                        {"RankWithNul", [](P& p) { p.rankId = std::string("0\0", 2); }, CONTROL},
                        {"EmptyRank", [](P& p) { p.rankId.clear(); }, "Parameter is empty."},
                        {"DeviceWithSemicolon", [](P& p) { p.deviceId = ";"; }, ILLEGAL},
                        {"ComponentCompared",
                         [](P& p) {
                             // Component may be compared, while Stream with the same flag is
                             // refused in the next case. The comparing rule therefore depends on
                             // the type and not on the flag alone.
                             p.type = "Component";
                             p.isCompare = true;
                         },
                         ""},
                        {"StreamCompared",
                         [](P& p) {
                             p.type = "Stream";
                             p.isCompare = true;
                         },
                         "Memory comparing does not support request type Stream."},
                        {"LowerCaseType", [](P& p) { p.type = "overall"; },
                         "Group By parameter should be Overall or Stream or Component."},
                    });

    MemoryViewParams key;
    key.rankId = "3";
    key.type = "Overall";
    EXPECT_EQ(key.MakeViewKey(), "3@@@@Overall@@@@NotCompare");
    // Only the flag changes, and the key changes with it, so the compared and plain views of one
    // rank and type get different keys.
    key.isCompare = true;
    EXPECT_EQ(key.MakeViewKey(), "3@@@@Overall@@@@IsCompare");
}

TEST(MemoryChecks, Operator)
{
    MemoryOperatorParams good;
    good.rankId = "0";
    good.type = "Overall";
    // Equal ends pass the order rule, and -1 is accepted for both. Paging stays at its defaults,
    // which this check also accepts.
    good.startTime = -1;
    good.endTime = -1;
    using P = MemoryOperatorParams;
    const auto check = [](const P& p, std::string& error) { return p.CheckMemoryOperatorParams(error, 1000); };
    // Component, valid for the view check, is refused here. The end time of 1.9e19 lies above
    // 2^64, about 1.84e19, so no 64-bit integer could hold it.
    ExpectChecks<P>(
        good, check,
        {
            {"UnpagedWindowOfMinusOne", [](P&) {}, ""},
            {"Component", [](P& p) { p.type = "Component"; }, "Group By parameter should be Overall or Stream."},
            {"StreamCompared",
             [](P& p) {
                 p.type = "Stream";
                 p.isCompare = true;
             },
             "Memory comparing does not support request type Stream."},
            {"StartAfterEnd",
             [](P& p) {
                 // Start 5 after end 4 breaks the order; the window of -1 to -1 above shows that
                 // equality does not.
                 p.startTime = 5;
                 p.endTime = 4;
             },
             "Start Time should be smaller or equal to End Time."},
            {"EndBeyond64Bits", [](P& p) { p.endTime = 1.9e19; }, "End Time is invalid."},
            {"PageSizeWithoutPage", [](P& p) { p.pageSize = 10; },
             "Invalid pagination params, detail: current page: 0 is invalid"},
            {"Paged",
             [](P& p) {
                 // The page size of 10 was refused on its own because the page was still 0. With
                 // page 1 beside it, the pair passes, so the two fields have to be set together.
                 p.pageSize = 10;
                 p.currentPage = 1;
             },
             ""},
        });
}

TEST(MemoryChecks, Component)
{
    MemoryComponentParams good;
    good.rankId = "0";
    // Paging must be filled in even for the passing set, because this check has no unpaged form,
    // unlike the operator check.
    good.pageSize = 10;
    good.currentPage = 1;
    using P = MemoryComponentParams;
    const auto check = [](const P& p, std::string& error) { return p.CheckMemoryComponentParams(error); };
    ExpectChecks<P>(
        good, check,
        {
            {"Good",
             [](P& p) {
                 // The direction has to be spelled out as ascend or descend, so "desc" fails
                 // below. Column names are matched with their case: totalReserved passes and
                 // Component does not.
                 p.order = "descend";
                 p.orderBy = "totalReserved";
             },
             ""},
            {"UnpagedIsRefused",
             [](P& p) {
                 // The operator check accepts parameters without paging; here the same zeros are
                 // an error, and the message names the page size rather than the page.
                 p.pageSize = 0;
                 p.currentPage = 0;
             },
             "pagesize: 0 is invalid"},
            {"Desc", [](P& p) { p.order = "desc"; },
             "Order parameter is not legal: Order parameter is desc, it should be ascend or descend."},
            {"OrderByCase", [](P& p) { p.orderBy = "Component"; },
             "Order By parameter is not legal: Order By parameter is Component, it should be one of the column names"},
        });
}

TEST(StaticOperatorList, ReaderDefaultsAndLenientNumbers)
{
    // Captures what the readers log, because a number that cannot be converted shows up in the log
    // and not in the returned error.
    Vorn::Test::LogCapture log;
    const auto defaults = ReadList(R"({"rankId":"0","graphId":"g"})");
    ASSERT_NE(defaults.request, nullptr) << defaults.error;
    const auto& params = defaults.request->params;
    EXPECT_EQ(params.startNodeIndex, -1);
    EXPECT_EQ(params.endNodeIndex, -1);
    // A size range that is left out spans all of int64, so it excludes no size.
    EXPECT_EQ(params.minSize, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(params.maxSize, std::numeric_limits<int64_t>::max());

    // The error line a refused conversion leaves (none when empty).
    const struct {
        // The two fields convert by different rules. startNodeIndex takes quoted text and cuts
        // fractions toward zero, so 7.9 gives 7 and -7.9 gives -7. minSize takes neither: 1.5 and
        // "4" both give 0, with nothing logged.
        std::string params;
        // Quoted text is read up to the first character that does not fit: "  +3x" skips the
        // blanks, takes one sign and stops at x, giving 3. "+-3" has no digit after its sign, so
        // it gives 0. The value 4294967296 is 2^32 and shows that the index is not cut to 32 bits.
        int64_t startNode;
        // A missing minSize keeps the int64 minimum, while one that is present but unusable
        // becomes 0. The two outcomes must stay distinct.
        int64_t minSize;
        // Compared as a prefix. A value of true also ends as 0, yet leaves no error line.
        std::string logged;
    } cases[] = {
        {R"({"startNodeIndex":"12","minSize":1.5})", 12, 0, ""},
        {R"({"startNodeIndex":7.9,"minSize":"4"})", 7, 0, ""},
        {R"({"startNodeIndex":-7.9,"minSize":-4})", -7, -4, ""},
        {R"({"startNodeIndex":"  +3x"})", 3, std::numeric_limits<int64_t>::min(), ""},
        {R"({"startNodeIndex":" -3"})", -3, std::numeric_limits<int64_t>::min(), ""},
        {R"({"startNodeIndex":"abc"})", 0, std::numeric_limits<int64_t>::min(), "Invalid argument: "},
        {R"({"startNodeIndex":"+-3"})", 0, std::numeric_limits<int64_t>::min(), "Invalid argument: "},
        {R"({"startNodeIndex":"99999999999999999999"})", 0, std::numeric_limits<int64_t>::min(), "Out of range: "},
        {R"({"startNodeIndex":1e300})", 0, std::numeric_limits<int64_t>::min(), "Value out of range: "},
        {R"({"startNodeIndex":4294967296})", 4294967296, std::numeric_limits<int64_t>::min(), ""},
        {R"({"startNodeIndex":true})", 0, std::numeric_limits<int64_t>::min(), ""},
    };
    for (const auto& c : cases) {
        // Without this, error lines from earlier cases would be counted against the current one.
        log.Clear();
        const auto read = ReadList(c.params);
        // A failed conversion does not refuse the request, so every case expects one. The
        // assertion also guards the dereferences below.
        ASSERT_NE(read.request, nullptr) << c.params << ": " << read.error;
        EXPECT_EQ(read.request->params.startNodeIndex, c.startNode) << c.params;
        EXPECT_EQ(read.request->params.minSize, c.minSize) << c.params;
        std::vector<std::string> errors;
        // Lines of other levels are left out, so they cannot disturb the count.
        for (const auto& record : log.Records()) {
            if (record.level == Vorn::LogLevel::ERROR) {
                errors.push_back(record.message);
            }
        }
        // Has to stop the test on a mismatch, because front() on an empty vector is undefined.
        ASSERT_EQ(errors.size(), c.logged.empty() ? 0u : 1u) << c.params;
        if (!c.logged.empty()) {
            // A reverse search starting at 0 can only match at the very beginning, so a result of
            // 0 means the message starts with the expected text.
            EXPECT_EQ(errors.front().rfind(c.logged, 0), 0u) << c.params << ": " << errors.front();
        }
    }
}

TEST(StaticOperatorList, OrderMustNameAListColumn)
{
    Vorn::Test::LogCapture log;
    const auto ordered = ReadList(R"({"orderBy":"size","order":"descend","currentPage":2,"pageSize":"20"})");
    ASSERT_NE(ordered.request, nullptr) << ordered.error;
    EXPECT_EQ(ordered.request->params.orderBy, "size");
    // The order is stored as a flag, and "descend" sets it.
    EXPECT_TRUE(ordered.request->params.order);
    EXPECT_EQ(ordered.request->params.currentPage, 2);
    // The quoted "20" is not converted, so the page size reads as 0, whereas a quoted
    // startNodeIndex is parsed.
    EXPECT_EQ(ordered.request->params.pageSize, 0);

    // The comparing table in the writer test has a Source column marked not sortable, and ordering
    // by source is refused here as well. The whole request is lost, not just the order.
    const auto bySource = ReadList(R"({"orderBy":"source"})");
    EXPECT_EQ(bySource.request, nullptr);
    EXPECT_EQ(bySource.error, "Failed to set orderBy param from param json object: Non-exist column source");
    EXPECT_TRUE(
        log.Contains("Failed set order from json param: Failed to set orderBy param from param json object: "
                     "Non-exist column source"));

    // Calls FromJson directly, because ReadList would supply the base fields that this message
    // must lack.
    std::string error;
    EXPECT_EQ(MemoryStaticOperatorListRequest::FromJson(
                  Vorn::Test::ParseValidJson(R"({"moduleName":"memory","params":{}})"), error),
              nullptr);
    EXPECT_EQ(error, "Failed to set request base info, command is: Memory/view/staticOpMemoryList");

    // None of these is an object. The orderBy step reports them although no orderBy was asked for;
    // an object that merely lacks orderBy is read without complaint.
    for (const std::string params : {"", "[1]", "\"x\""}) {
        const auto refused = ReadList(params);
        EXPECT_EQ(refused.request, nullptr) << params;
        EXPECT_EQ(refused.error, "Failed to set orderBy param from param json object: json is null or type invalid")
            << params;
    }
}

TEST(StaticOperatorList, WriterColumnsAndRows)
{
    auto response = Vorn::Test::Answered<MemoryStaticOperatorListCompResponse>(3, "memory");
    // The total is written as given and not counted from the rows: it is 7 while one row follows.
    response.totalNum = 7;
    MemoryStaticOperatorComparison row;
    // The largest int64 must come out digit for digit; passed through a double, it would be
    // rounded. The size 1.25 is exact in binary, so its text is predictable.
    row.compare = {"0", "MatMul", -1, 9223372036854775807, 1.25};
    response.rows.push_back(row);
    const std::string plain = TextOf(response.ToJson());
    // The comparison covers the whole text, so key order counts, and the unset baseline and diff
    // are still written with empty values. One piece uses the delimiter J because "Size(MB)"
    // contains a parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(plain, R"({"id":1,"type":"response","moduleName":"memory","command":"Memory/view/staticOpMemoryList",)"
                     R"("requestId":3,"result":true,"body":{"totalNum":7,"operatorDetail":[{"compare":{"deviceId":"0",)"
                     R"("opName":"MatMul","nodeIndexStart":-1,"nodeIndexEnd":9223372036854775807,"size":1.25},)"
                     R"("baseline":{"deviceId":"","opName":"","nodeIndexStart":0,"nodeIndexEnd":0,"size":0.0},)"
                     R"("diff":{"deviceId":"","opName":"","nodeIndexStart":0,"nodeIndexEnd":0,"size":0.0}}],)"
                     R"("columnAttr":[{"name":"Device ID","key":"deviceId","sortable":true,"searchable":false,)"
                     R"("rangeFilterable":false},{"name":"Name","key":"opName","sortable":true,"searchable":false,)"
                     R"("rangeFilterable":false},{"name":"Node Index Start","key":"nodeIndexStart","sortable":true,)"
                     R"("searchable":false,"rangeFilterable":false},{"name":"Node Index End","key":"nodeIndexEnd",)"
                     R"J("sortable":true,"searchable":false,"rangeFilterable":false},{"name":"Size(MB)","key":"size",)J"
                     R"("sortable":true,"searchable":false,"rangeFilterable":false}]}})");

    // Comparing adds a sixth column, Source, at index 2, behind the device and name columns.
    response.isCompare = true;
    response.rows.clear();
    const auto compared = Vorn::Test::ParseValidJson(TextOf(response.ToJson()));
    const auto& columns = compared["body"]["columnAttr"];
    // Must hold before index 2 is used below.
    ASSERT_EQ(columns.Size(), 6u);
    EXPECT_STREQ(columns[2]["name"].GetString(), "Source");
    EXPECT_FALSE(columns[2]["sortable"].GetBool());
    // With no rows the list is still written, as an empty array.
    EXPECT_EQ(compared["body"]["operatorDetail"].Size(), 0u);
}

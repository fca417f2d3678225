// The operator module's parameter checks, filter reading and group table.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/OperatorMessages.h"
#include "tests/support/ProtocolTestSupport.h"
#include "tests/support/ValidJson.h"

using namespace Vorn::Protocol;
using Vorn::Test::CheckCase;
using Vorn::Test::ExpectChecks;

namespace {

const std::string ILLEGAL = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
const std::string CONTROL = "Parameter contains a control character or NUL.";
// Applies to rankId, which passes at 501 characters and is refused at 4352.
const std::string PATH_TOO_LONG = "Parameter length exceeds the upper limit 4351.";
const std::string TOO_LONG = "Parameter length exceeds the upper limit 500.";
const std::string EMPTY = "Parameter is empty.";

}  // namespace

TEST(OperatorChecks, CategoryAndComputeUnit)
{
    // Device id and topK stay at their defaults, which pass. The cases change this set one field
    // at a time.
    OperatorCategoryReqParams good;
    good.rankId = "0";
    good.group = "Operator Type";
    using P = OperatorCategoryReqParams;
    // The check is a free function and can be handed over as it is. Its messages start with the
    // name of the refused field, followed by the detail of the text test that failed. For topK, -1
    // is the lowest value accepted.
    ExpectChecks<P>(good, CheckOperatorQueryParams,
                    {
                        {"Good", [](P&) {}, ""},
                        {"TopKMinusOne", [](P& p) { p.topK = -1; }, ""},
                        {"TopKMinusTwo", [](P& p) { p.topK = -2; }, "topK must be greater than or equal to -1."},
                        {"RankOf500", [](P& p) { p.rankId = std::string(500, 'r'); }, ""},
                        // A rank id may hold a whole path.
                        {"RankOf501", [](P& p) { p.rankId = std::string(501, 'r'); }, ""},
                        {"RankOf4352", [](P& p) { p.rankId = std::string(4352, 'r'); }, "rankId is invalid. " + PATH_TOO_LONG},
                        {"EmptyRank", [](P& p) { p.rankId.clear(); }, "rankId is invalid. " + EMPTY},
                        {"DeviceWithTab", [](P& p) { p.deviceId = "0\t"; }, "deviceId is invalid. " + ILLEGAL},
                        {"EmptyGroup", [](P& p) { p.group.clear(); }, "group is invalid. " + EMPTY},
                    });
}

TEST(OperatorChecks, Export)
{
    OperatorExportParams good;
    good.rankId = "0";
    good.group = "Operator";
    using P = OperatorExportParams;
    // Rank and device go through different tests here. Quotes and slashes pass in a rank id, and a
    // tab in it gives the control-character text; a form feed in the device id gives the
    // illegal-character text instead.
    ExpectChecks<P>(
        good, CheckOperatorExportParams,
        {
            {"Good", [](P& p) { p.topK = -1; }, ""},
            {"EmptyGroup", [](P& p) { p.group.clear(); },
             "[Operator]Failed to check group in export op detail." + EMPTY},
            {"RankWithQuote", [](P& p) { p.rankId = "/run's/0\""; }, ""},
            {"RankWithTab", [](P& p) { p.rankId = "0\t"; },
             "[Operator]Failed to check rankId in export op detail." + CONTROL},
            {"DeviceWithFormFeed", [](P& p) { p.deviceId = "\f"; },
             "[Operator]Failed to check deviceId in export op detail." + ILLEGAL},
        });

    // No test leaves a detail for topK: what the caller's text held follows the prefix.
    OperatorExportParams below = good;
    below.topK = -2;
    std::string error;
    EXPECT_FALSE(CheckOperatorExportParams(below, error));
    EXPECT_EQ(error, "[Operator]Failed to check topK in export op detail.");
    // At this point error still holds the message of the first call, and a second call would put
    // all of it behind the new prefix. The reset to "x" makes the carried-over part easy to
    // recognise.
    error = "x";
    EXPECT_FALSE(CheckOperatorExportParams(below, error));
    EXPECT_EQ(error, "[Operator]Failed to check topK in export op detail.x");
}

TEST(OperatorChecks, StatisticAndDetail)
{
    OperatorStatisticReqParams good;
    good.rankId = "0";
    // Needed for a passing set, because a page size of 0 is refused. The current page can keep its
    // default.
    good.pageSize = 10;
    using P = OperatorStatisticReqParams;
    const auto check = [](const P& params, std::string& error) { return params.CheckParams(error); };
    // Both upper limits are inclusive: a page size of 1000 and page 10000000000 pass, and one more
    // fails in each case. An empty device id passes, but one with a tab does not. Ordering accepts
    // columns such as duration and opType, while size is unknown.
    ExpectChecks<P>(
        good, check,
        {
            {"Good", [](P&) {}, ""},
            {"DefaultPageSize", [](P& p) { p.pageSize = 0; }, "pagesize: 0 is invalid"},
            {"NegativePageSize", [](P& p) { p.pageSize = -5; }, "pagesize: -5 is invalid"},
            {"PageSize1000", [](P& p) { p.pageSize = 1000; }, ""},
            {"PageSize1001", [](P& p) { p.pageSize = 1001; }, "pagesize: 1001 is invalid"},
            {"CurrentAtLimit", [](P& p) { p.current = 10000000000; }, ""},
            {"CurrentBeyond", [](P& p) { p.current = 10000000001; }, "current page: 10000000001 is invalid"},
            {"TopKFirst",
             [](P& p) {
                 // Both fields are wrong and the topK message wins, so topK is tested before
                 // paging.
                 p.topK = -2;
                 p.pageSize = 0;
             },
             "topK must be greater than or equal to -1."},
            {"EmptyDevicePasses", [](P& p) { p.deviceId.clear(); }, ""},
            {"DeviceWithTab", [](P& p) { p.deviceId = "a\tb"; }, "deviceId is invalid. " + ILLEGAL},
            {"DetailOrderColumn", [](P& p) { p.orderBy = "duration"; }, ""},
            {"StatisticOrderColumn", [](P& p) { p.orderBy = "opType"; }, ""},
            {"UnknownOrderColumn", [](P& p) { p.orderBy = "size"; }, "orderBy is invalid."},
            {"InputShapeFilter",
             [](P& p) {
                 // This column is accepted here but refused by the more-info check below, so the
                 // two checks do not share one column list.
                 p.filters = {{"inputShape", "1,2"}};
             },
             ""},
            {"DetailFilter",
             [](P& p) {
                 // An empty filter value passes; the column name is what gets judged.
                 p.filters = {{"type", ""}};
             },
             ""},
            {"EmptyFilterColumn",
             [](P& p) {
                 // A filter whose column could not be read ends up with an empty name, and this is
                 // the rule that then refuses it.
                 p.filters = {{"", "x"}};
             },
             "filter column is invalid."},
        });
}

TEST(OperatorChecks, MoreInfo)
{
    // Sets only opName, which is enough: one usable name out of opName and opType satisfies the
    // check.
    OperatorMoreInfoParams good;
    good.rankId = "0";
    good.opName = "Conv2D_1";
    good.group = "Operator Type";
    using P = OperatorMoreInfoParams;
    const auto check = [](const P& params, std::string& error) { return params.CheckParams(error); };
    // Only some known groups are allowed: Operator and Communication Operator are refused with the
    // same text as an unknown or wrongly cased name. Ordering by opType, valid for the statistic
    // check, is refused too.
    ExpectChecks<P>(
        good, check,
        {
            {"Good", [](P&) {}, ""},
            {"NeitherName",
             [](P& p) {
                 // opName is empty and opType has a semicolon. The detail reported is the one for
                 // opType, so the later test replaces the text left by the earlier one.
                 p.opName.clear();
                 p.opType = "a;b";
             },
             "opName and opType are invalid. " + ILLEGAL},
            {"InputShapeGroup", [](P& p) { p.group = "Input Shape"; }, ""},
            {"CommunicationTypeGroup", [](P& p) { p.group = "Communication Operator Type"; }, ""},
            {"OperatorGroup", [](P& p) { p.group = "Operator"; }, "group is not supported for more-info queries."},
            {"CommunicationOperatorGroup", [](P& p) { p.group = "Communication Operator"; },
             "group is not supported for more-info queries."},
            {"UnknownGroup", [](P& p) { p.group = "operator type"; }, "group is not supported for more-info queries."},
            {"StatisticOrderColumn", [](P& p) { p.orderBy = "opType"; }, "orderBy is invalid."},
            {"InputShapeFilter",
             [](P& p) {
                 p.filters = {{"inputShape", "1"}};
             },
             "filter column is invalid."},
            {"NameFilter",
             [](P& p) {
                 p.filters = {{"name", "Conv"}};
             },
             ""},
            {"RankFirst",
             [](P& p) {
                 // The group is wrong as well, but the rank id is tested first and decides the
                 // message.
                 p.rankId.clear();
                 p.group = "Operator";
             },
             "rankId is invalid. " + EMPTY},
        });

    // A refused opName that opType makes good leaves its detail behind.
    OperatorMoreInfoParams params = good;
    params.opName.clear();
    params.opType = "Conv";
    std::string error;
    // Success has to be read from the return value. The error text is not empty here even though
    // the check passes.
    EXPECT_TRUE(params.CheckParams(error));
    EXPECT_EQ(error, EMPTY);
}

TEST(OperatorFilters, StringElementsAreParsedAndTheRestStillRead)
{
    // Its command appears in the error text, which is why the reader takes the request along with
    // the message.
    OperatorStatisticInfoRequest request;
    // Each filter is a JSON object packed into a string, so it is parsed a second time. The number
    // 5 is not a string and adds nothing; "{bad" fails to parse, yet the element after it is still
    // read. Of the five elements, two become filters.
    const auto message = Vorn::Test::ParseValidJson(
        R"({"params":{"filters":["{\"columnName\":\"name\",\"value\":\"Conv\"}", 5, "{bad",
                                 "{\"columnName\":7,\"value\":\"x\"}", "[1]"]}})");
    std::string error;
    ReadOperatorFilters(request, message, request.params.filters, error);
    // "[1]" parses but is no object: as bad as "{bad".
    ASSERT_EQ(request.params.filters.size(), 2u);
    EXPECT_EQ(request.params.filters[0].columnName, "name");
    EXPECT_EQ(request.params.filters[0].value, "Conv");
    // A columnName of 7 is not text, so it reads as empty, but the filter is kept together with
    // its value.
    EXPECT_EQ(request.params.filters[1].columnName, "");
    EXPECT_EQ(request.params.filters[1].value, "x");
    // Two elements are bad, but the text appears once: it is set, not appended.
    EXPECT_EQ(error, "Failed to set request base info because invalid filter json, command is: operator/statistic");

    // No "params", or "filters" that is not an array: nothing, and no message.
    for (const std::string text : {R"({})", R"({"params":{"filters":"x"}})", R"({"params":[1]})"}) {
        // Fresh for every message, so a leftover from one round cannot hide or fake a result in
        // the next.
        std::vector<OperatorColumnFilter> filters;
        std::string untouched;
        ReadOperatorFilters(request, Vorn::Test::ParseValidJson(text), filters, untouched);
        EXPECT_TRUE(filters.empty()) << text;
        EXPECT_TRUE(untouched.empty()) << text;
    }
}

TEST(OperatorGroups, LookupsAreExactAndCaseSensitive)
{
    EXPECT_EQ(GetOperatorGroupTable().size(), 5u);
    EXPECT_EQ(GetOperatorGroupKind("Operator Type"), 0);
    EXPECT_EQ(GetOperatorGroupKind("Communication Operator"), 4);
    // The five groups have kinds 0 to 4, and 5, equal to the table size, is the answer for a name
    // not in it. Code that indexes the table by kind must rule out 5 first.
    EXPECT_EQ(GetOperatorGroupKind("operator type"), 5);
    EXPECT_TRUE(IsCommunicationOperatorGroup("Communication Operator Type"));
    EXPECT_FALSE(IsCommunicationOperatorGroup("Input Shape"));
    // An unknown name counts as not being a communication group; the lookup reports no error.
    EXPECT_FALSE(IsCommunicationOperatorGroup("nothing"));
    // Empty input stays empty and a known name comes back unchanged. Any other text here, whether
    // a wrong case or arbitrary characters, is replaced by the fixed word "unknown".
    EXPECT_EQ(NormalizeOperatorGroup(""), "");
    EXPECT_EQ(NormalizeOperatorGroup("Input Shape"), "Input Shape");
    EXPECT_EQ(NormalizeOperatorGroup("input shape"), "unknown");
    EXPECT_EQ(NormalizeOperatorGroup("'; DROP TABLE x; --"), "unknown");
}

TEST(OperatorGroups, EightThreadsShareOneTable)
{
    // Sized before the threads start, so each thread writes its own element without a lock and the
    // storage does not move.
    std::vector<const void*> tables(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tables.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&tables, i] {
            tables[i] = &GetOperatorGroupTable();
            EXPECT_EQ(GetOperatorGroupKind("Input Shape"), 2);
        });
    }
    for (auto& thread : threads) {
        // Joining makes the writes visible to the loop below. A thread destroyed while still
        // joinable would end the process.
        thread.join();
    }
    for (const void* table : tables) {
        // Equal addresses show that all callers got the same table, even when the first calls
        // overlap.
        EXPECT_EQ(table, tables.front());
    }
}

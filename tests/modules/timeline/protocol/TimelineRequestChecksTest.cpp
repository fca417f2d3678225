// The request checks: one table per check, each case with the exact message it leaves
// ("" for a pass).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "modules/timeline/protocol/TimelineRequestChecks.h"

using namespace Vorn::Protocol;

namespace {

// Converting between signed and unsigned 64-bit integers keeps the bits, so -1 stands for the
// largest unsigned value.
constexpr int64_t kAllOnes = -1;                                   // 2^64-1 as read
// Only the top bit is set, which makes this the smallest value that no longer fits a non-negative
// signed 64-bit integer.
constexpr int64_t kTwoTo63 = std::numeric_limits<int64_t>::min();  // 2^63 as read
// The largest page number the system view check accepts; the table tries this value and the one
// after it.
constexpr int64_t kMaxCurrentPage = 10000000000;

// One row of a table. The expected verdict is not stored separately: an empty message means the
// check must pass, any other text means it must fail with exactly that text.
template <typename Params>
struct CheckCase {
    std::string name;
    // Edits a private copy of the valid parameters, so a row states only what differs from the
    // valid request.
    std::function<void(Params&)> change;
    std::string message;
};

// Runs `check` on valid parameters changed by each case.
template <typename Params, typename Check>
void ExpectMessages(const Params& valid, Check check, const std::vector<CheckCase<Params>>& cases)
{
    // Rows are independent of each other: each gets a new copy of the valid parameters and an
    // empty error text, so neither a change nor a message can leak into the next row.
    for (const auto& item : cases) {
        // Adds the row's name to any failure below, which would otherwise point at the same two
        // lines for each table.
        SCOPED_TRACE(item.name);
        Params params = valid;
        item.change(params);
        std::string error;
        const bool passed = check(params, error);
        EXPECT_EQ(error, item.message);
        // Ties the returned verdict to the text. A check that returns false without a message, or
        // true while leaving one, fails here even if the text comparison alone would pass.
        EXPECT_EQ(passed, item.message.empty());
    }
}

// Checks that take the minimum timestamp, with a minimum of 1.
template <typename Params, typename Check>
auto WithMinimumOne(Check check)
{
    // Fixes the middle argument so that the check fits the two-argument call in ExpectMessages.
    // Params cannot be deduced from the check, so callers name it, as in WithMinimumOne<P>. The
    // minimum of 1 matters for the rows with an end of 2^64-1: their sum no longer fits in 64
    // bits, and those rows expect the end time to be refused.
    return [check](const Params& params, std::string& error) { return check(params, 1, error); };
}

// The default keyword keeps the keyword side valid, so a row that is about the category can fail
// only because of the category.
CustomClassificationRule Rule(const std::string& category, std::vector<std::string> keywords = {"k"})
{
    return CustomClassificationRule{category, std::move(keywords), true};
}

// Takes a whole text rather than one char, so that a character of several bytes can be repeated
// without being split. Repeat(cjk, 50) gives 50 characters in 150 bytes.
std::string Repeat(const std::string& piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

}  // namespace

TEST(TimelineRequestChecks, SystemViewLayerPagesAndWindow)
{
    // Start and end are both 5, so the unchanged row already shows that an empty-length window
    // passes, and an end of 4 is enough to turn it round.
    SystemViewParams valid;
    valid.layer = "VRAX";
    valid.pageSize = 10;
    valid.current = 1;
    valid.startTime = 5;
    valid.endTime = 5;
    using P = SystemViewParams;
    // Limits are tried on both sides: page size 1000 passes and 1001 fails, page 10^10 passes and
    // 10^10 + 1 fails. A page of 2^63 gets another message than 10^10 + 1, so values outside the
    // signed range are caught by a separate rule that comes before the page limit.
    ExpectMessages<P>(
        valid, WithMinimumOne<P>(CheckSystemViewParams),
        {
            {"valid, equal window", [](P&) {}, ""},
            {"lower-case layer", [](P& p) { p.layer = "python"; }, "Layer is invalid"},
            {"page size 1000", [](P& p) { p.pageSize = 1000; }, ""},
            {"page size 1001", [](P& p) { p.pageSize = 1001; }, "pagesize: 1001 is invalid"},
            {"page size 0", [](P& p) { p.pageSize = 0; }, "pagesize: 0 is invalid"},
            {"page 10^10", [](P& p) { p.current = kMaxCurrentPage; }, ""},
            {"page 10^10 + 1", [](P& p) { p.current = kMaxCurrentPage + 1; }, "current page: 10000000001 is invalid"},
            {"page 2^63", [](P& p) { p.current = kTwoTo63; }, "page size or current page is too big"},
            {"end before start", [](P& p) { p.endTime = 4; }, "system view start time is bigger than end time"},
            {"end 2^64-1", [](P& p) { p.endTime = kAllOnes; }, "system view end time is invalid"},
        });
}

TEST(TimelineRequestChecks, KernelDetailZeroPagesAndWindow)
{
    KernelDetailsParams valid;
    valid.current = 1;
    valid.pageSize = 1;
    // The verdict is taken from the error text instead of from the check's return, so for this
    // table the second expectation in ExpectMessages adds nothing to the first.
    auto check = [](const KernelDetailsParams& params, std::string& error) {
        CheckKernelDetailParams(params, 1, error);
        return error.empty();
    };
    using P = KernelDetailsParams;
    // The page size of 5000000000 is beyond 32 bits and far above the 1000 that the system view
    // check allows; this check must let it pass.
    ExpectMessages<P>(valid, check,
                      {
                          {"valid, no upper page bound", [](P& p) { p.pageSize = 5000000000; }, ""},
                          {"current 0",
                           [](P& p) {
                               // With both values at zero the message names the current page, so
                               // that one is tested first. The overview checks below report the
                               // page size first in the same situation.
                               p.current = 0;
                               p.pageSize = 0;
                           },
                           "current is invalid"},
                          {"page size 0", [](P& p) { p.pageSize = 0; }, "pageSize is invalid"},
                          {"end before start",
                           [](P& p) {
                               p.startTime = 2;
                               p.endTime = 1;
                           },
                           "kernel detail start time is bigger than end time"},
                          {"end 2^64-1", [](P& p) { p.endTime = kAllOnes; }, "kernel detail end time is invalid"},
                      });
}

TEST(TimelineRequestChecks, UnitThreadsWindowAndDepthTexts)
{
    UnitThreadsParams valid;
    using P = UnitThreadsParams;
    // Depths arrive as texts, and an empty one means no bound. That is why "3 and empty" passes:
    // if the empty end counted as 0, the start of 3 would be bigger and the row would fail.
    ExpectMessages<P>(
        valid, WithMinimumOne<P>(CheckUnitThreadsParams),
        {
            {"no depths", [](P&) {}, ""},
            {"3 and 2",
             [](P& p) {
                 // Both texts are legal numbers, so only the comparison 3 > 2 can refuse this row.
                 p.startDepth = "3";
                 p.endDepth = "2";
             },
             "unit threads start depth is bigger than end depth"},
            {"3 and empty", [](P& p) { p.startDepth = "3"; }, ""},
            {"a and 0 count as 0",
             [](P& p) {
                 // A text without digits passes the character test and then counts as 0. The
                 // comparison is 0 against 0, and equal depths are allowed.
                 p.startDepth = "a";
                 p.endDepth = "0";
             },
             ""},
            {"5 and -1",
             [](P& p) {
                 // Shows that the end depth is read as a signed number: 5 is bigger than -1. Read
                 // as unsigned, -1 would be huge and the row would pass.
                 p.startDepth = "5";
                 p.endDepth = "-1";
             },
             "unit threads start depth is bigger than end depth"},
            {"illegal start", [](P& p) { p.startDepth = "1;"; }, "unit threads start depth is invalid"},
            {"illegal end", [](P& p) { p.endDepth = Repeat("1", 501); }, "unit threads end depth is invalid"},
            {"end before start", [](P& p) { p.startTime = 1; }, "unit threads start time is bigger than end time"},
            {"window before depths",
             [](P& p) {
                 // Breaks two rules at once. The expected text is that of the window, which pins
                 // the order: times are looked at before depths.
                 p.endTime = kAllOnes;
                 p.startDepth = "|";
             },
             "unit threads end time is invalid"},
        });
}

TEST(TimelineRequestChecks, ZeroPageRuleOfTheOverviews)
{
    // The valid request has both page values at 1, the smallest that pass, because this rule
    // refuses zero and sets no upper limit.
    MemcpyOverallParams memcpy;
    memcpy.current = 1;
    memcpy.pageSize = 1;
    using M = MemcpyOverallParams;
    ExpectMessages<M>(
        memcpy, WithMinimumOne<M>(CheckMemcpyOverallParams),
        {
            {"no upper bound",
             [](M& p) {
                 // This is 2^32-1 for both values, so their product needs nearly all of 64 bits;
                 // neither is refused.
                 p.pageSize = 4294967295;
                 p.current = 4294967295;
             },
             ""},
            {"both 0: page size wins",
             [](M& p) {
                 // Both values are wrong, so the message reveals the order of the two tests. A
                 // maintainer who swaps them changes what the caller is told.
                 p.pageSize = 0;
                 p.current = 0;
             },
             "Failed to check page parameter. Page size cannot be zero."},
            {"current 0", [](M& p) { p.current = 0; }, "Failed to check page parameter. Current cannot be zero."},
            {"end 2^64-1", [](M& p) { p.endTime = kAllOnes; }, "memcpy overall end time is invalid"},
        });

    SystemViewFtraceStatParams ftrace;
    ftrace.current = 1;
    ftrace.pageSize = 1;
    using F = SystemViewFtraceStatParams;
    // The check takes no minimum timestamp and is passed as it is, without WithMinimumOne.
    ExpectMessages<F>(
        ftrace, CheckFtraceStatParams,
        {
            {"valid",
             [](F& p) {
                 // Each filter is a pair of column and value, and both sides are plain words here.
                 p.filterCondition = {{"comm", "kworker"}};
             },
             ""},
            {"page size 0", [](F& p) { p.pageSize = 0; }, "Failed to check page parameter. Page size cannot be zero."},
            {"orderBy", [](F& p) { p.orderBy = "a b"; },
             "There is an SQL injection attack in request parameter orderBy for ftrace stat."},
            {"value with a blank",
             [](F& p) {
                 // The column is fine and only the blank in the value is refused. The events view
                 // check further down accepts the same value, so the two filter rules must not be
                 // merged.
                 p.filterCondition = {{"comm", "a b"}};
             },
             "filters contain invalid string value for ftrace stat."},
            {"column with --",
             [](F& p) {
                 // Here the value is fine and the column is at fault; both sides of the pair share
                 // one message.
                 p.filterCondition = {{"a--b", "x"}};
             },
             "filters contain invalid string value for ftrace stat."},
        });
}

TEST(TimelineRequestChecks, KernelOverviewOrder)
{
    KernelOverallParams valid;
    valid.current = 1;
    valid.pageSize = 1;
    using P = KernelOverallParams;
    // An empty order switches off the test of orderBy, which is why "drop table" passes in the
    // first row. As soon as an order is given, orderBy has to be a known column, and an empty one
    // is refused.
    ExpectMessages<P>(
        valid, WithMinimumOne<P>(CheckKernelOverallParams),
        {
            {"empty order, any orderBy", [](P& p) { p.orderBy = "drop table"; }, ""},
            {"ascend, empty orderBy", [](P& p) { p.order = "ascend"; }, "kernel overall orderBy is invalid"},
            {"capitals",
             [](P& p) {
                 // The column is valid, so the refusal comes from the direction alone: the
                 // comparison is case-sensitive.
                 p.order = "ASCEND";
                 p.orderBy = "type";
             },
             "kernel overall order is invalid"},
            {"descend ratio",
             [](P& p) {
                 // A known column with the second accepted direction; together with the "ascend"
                 // row, which fails only on orderBy, both directions are covered.
                 p.order = "descend";
                 p.orderBy = "ratio";
             },
             ""},
            {"unknown column",
             [](P& p) {
                 // "name" contains no illegal character, so it is refused for being absent from
                 // the list of columns, not for its spelling.
                 p.order = "descend";
                 p.orderBy = "name";
             },
             "kernel overall orderBy is invalid"},
            {"zero page first",
             [](P& p) {
                 // The order "x" is wrong as well, but the page message is expected, so pages are
                 // tested before the ordering.
                 p.current = 0;
                 p.order = "x";
             },
             "Failed to check page parameter. Current cannot be zero."},
            {"end before start",
             [](P& p) {
                 // The message carries this check's own prefix, though the window rule itself is
                 // the one used in the other tables.
                 p.startTime = 3;
                 p.endTime = 2;
             },
             "kernel overall start time is bigger than end time"},
        });
}

TEST(TimelineRequestChecks, KernelMfuOrderPairsNamesAndPages)
{
    KernelMfuListParams valid;
    valid.current = 1;
    valid.pageSize = 10;
    using P = KernelMfuListParams;
    // Ordering is all or nothing: orderBy and order may both be empty, as in the valid row, but
    // either one alone is refused with the same text.
    ExpectMessages<P>(valid, CheckKernelMfuListParams,
                      {
                          {"valid, empty names",
                           [](P& p) {
                               // Only the rank ids are filled. The name filters stay empty, and an
                               // empty filter is allowed.
                               p.rankIds = {"0", "1"};
                           },
                           ""},
                          {"empty rank id",
                           [](P& p) {
                               // The first id is valid, so the refusal shows that the list is
                               // examined beyond its first element. An empty rank id is an error,
                               // unlike an empty name.
                               p.rankIds = {"0", ""};
                           },
                           "Parameter is empty."},
                          {"page 0", [](P& p) { p.current = 0; }, "current page: 0 is invalid"},
                          {"illegal op name", [](P& p) { p.opName = "a$b"; },
                           "Parameter contains illegal character, such as '|', ';', '&', '$', etc."},
                          {"orderBy alone", [](P& p) { p.orderBy = "mfu"; },
                           "Kernel MFU orderBy and order must be provided together."},
                          {"order alone", [](P& p) { p.order = "ascend"; },
                           "Kernel MFU orderBy and order must be provided together."},
                          {"unknown column",
                           [](P& p) {
                               // Differs from the accepted "mfu" only in its capitals, so column
                               // names are matched exactly.
                               p.orderBy = "MFU";
                               p.order = "ascend";
                           },
                           "Kernel MFU orderBy is invalid."},
                          {"unknown direction",
                           [](P& p) {
                               // The column is known, so the check gets as far as the direction.
                               // Short forms such as "desc" are not accepted.
                               p.orderBy = "mfu";
                               p.order = "desc";
                           },
                           "Kernel MFU order is invalid."},
                          {"both known",
                           [](P& p) {
                               // A column in mixed case must be given exactly in that spelling.
                               p.orderBy = "outputShapes";
                               p.order = "descend";
                           },
                           ""},
                      });
}

TEST(TimelineRequestChecks, CustomClassificationRules)
{
    SystemViewOverallParams valid;
    valid.current = 1;
    valid.pageSize = 1;
    // Used to show that category length is counted in characters: 50 of these are 150 bytes and
    // pass, while 51 fail. A limit on bytes would refuse both.
    const std::string cjk = "\xE4\xB8\xAD";  // one character, three bytes
    using P = SystemViewOverallParams;
    ExpectMessages<P>(
        valid, WithMinimumOne<P>(CheckSystemViewOverallParams),
        {
            {"no rules", [](P&) {}, ""},
            {"50 rules",
             [](P& p) {
                 // Numbering gives the categories c0 to c49. Equal names would run into the
                 // duplicate rule before the count could be judged.
                 for (int i = 0; i < 50; ++i)
                     p.customClassificationRules.push_back(Rule("c" + std::to_string(i)));
             },
             ""},
            {"51 rules",
             [](P& p) {
                 // One above the limit with otherwise valid, distinct rules, so the number of
                 // rules is the sole reason for the refusal.
                 for (int i = 0; i < 51; ++i)
                     p.customClassificationRules.push_back(Rule("c" + std::to_string(i)));
             },
             "Too many custom classification rules."},
            {"reserved after trimming", [](P& p) { p.customClassificationRules = {Rule(" Matmul ")}; },
             "Invalid custom classification rule."},
            {"one blank", [](P& p) { p.customClassificationRules = {Rule(" ")}; },
             "Invalid custom classification rule."},
            {"duplicate after trimming",
             [](P& p) {
                 // The names differ as typed but are equal once the blank is removed, so comparing
                 // has to happen after trimming.
                 p.customClassificationRules = {Rule("a"), Rule(" a")};
             },
             "Duplicate custom classification category."},
            {"50 CJK characters", [cjk](P& p) { p.customClassificationRules = {Rule(Repeat(cjk, 50))}; }, ""},
            {"51 CJK characters", [cjk](P& p) { p.customClassificationRules = {Rule(Repeat(cjk, 51))}; },
             "Invalid custom classification rule."},
            {"no keywords", [](P& p) { p.customClassificationRules = {Rule("a", {})}; },
             "Invalid custom classification rule."},
            {"20 one-letter keywords",
             [](P& p) { p.customClassificationRules = {Rule("a", std::vector<std::string>(20, "k"))}; }, ""},
            {"21 keywords", [](P& p) { p.customClassificationRules = {Rule("a", std::vector<std::string>(21, "k"))}; },
             "Invalid custom classification rule."},
            {"blank keyword",
             [](P& p) {
                 // A tab counts as blank just as a space does, and one blank keyword spoils the
                 // rule although the other is valid. The text differs from that of a missing or
                 // overlong keyword list.
                 p.customClassificationRules = {Rule("a", {"k", "\t"})};
             },
             "Invalid custom classification keyword."},
            {"one keyword of 200", [](P& p) { p.customClassificationRules = {Rule("a", {Repeat("k", 200)})}; }, ""},
            {"two keywords of 100",
             [](P& p) {
                 // The letters add up to 200, the same as the single keyword that passes above,
                 // yet this is refused. So the length counted includes something besides the
                 // letters of the keywords, and the limit applies to the whole list, not to each
                 // keyword.
                 p.customClassificationRules = {Rule("a", {Repeat("k", 100), Repeat("k", 100)})};
             },
             "Custom classification keywords are too long."},
            {"window before rules",
             [](P& p) {
                 // The empty category would be refused too; expecting the window's text fixes that
                 // the rules come after the times.
                 p.endTime = kAllOnes;
                 p.customClassificationRules = {Rule("")};
             },
             "system view overall end time is invalid"},
        });
}

TEST(TimelineRequestChecks, EventsViewProcessPagesFilterNamesAndWindow)
{
    EventsViewParams valid;
    // Has to be set in the valid request, since an empty process id is refused before anything in
    // the other rows could matter.
    valid.pid = "1";
    valid.currentPage = 1;
    valid.pageSize = 10;
    using P = EventsViewParams;
    ExpectMessages<P>(
        valid, WithMinimumOne<P>(CheckEventsViewParams),
        {
            {"value with a blank",
             [](P& p) {
                 // Blanks are allowed in values here, as event names may contain them, in contrast
                 // to the ftrace filters above.
                 p.filterCondition = {{"name", "a b"}};
             },
             ""},
            {"no process", [](P& p) { p.pid.clear(); }, "Can not to query events view data while process id is empty."},
            {"negative page", [](P& p) { p.pageSize = -1; }, "page size or current page is too big"},
            {"column with --",
             [](P& p) {
                 // Columns are held to a stricter rule than values: the same position that
                 // tolerates a blank in a value refuses "--" in a column.
                 p.filterCondition = {{"a--b", "x"}};
             },
             "filters exist invalid string value"},
            {"end 2^64-1", [](P& p) { p.endTime = kAllOnes; }, "event view end time is invalid"},
        });
}

TEST(TimelineRequestChecks, SameOperatorProcessList)
{
    UnitThreadsOperatorsParams valid;
    // One process with one thread is the smallest list that passes: the list, the pid and the
    // thread list must each be non-empty.
    valid.processes = {{"1", {"3"}}};
    valid.current = 1;
    valid.pageSize = 10;
    using P = UnitThreadsOperatorsParams;
    // The two orderBy rows differ by a single semicolon. The column name itself is judged by its
    // characters, and "duration" passes.
    ExpectMessages<P>(valid, WithMinimumOne<P>(CheckThreadsSameOperatorParams),
                      {
                          {"valid", [](P& p) { p.orderBy = "duration"; }, ""},
                          {"orderBy", [](P& p) { p.orderBy = "duration;"; },
                           "There is an SQL injection attack in request parameter orderBy in unit threads operators. "},
                          {"end before start", [](P& p) { p.startTime = 1; },
                           "unit threads operators start time is bigger than end time"},
                          {"depths",
                           [](P& p) {
                               // Depths follow the same comparison as in the unit threads check,
                               // but the message names this command.
                               p.startDepth = "2";
                               p.endDepth = "1";
                           },
                           "unit threads operators start depth is bigger than end depth"},
                          {"no processes", [](P& p) { p.processes.clear(); },
                           "Failed to query threads same operator. process list is empty."},
                          {"empty pid",
                           [](P& p) {
                               // Appended behind the valid process, so the row fails only if later
                               // entries are examined as well as the first.
                               p.processes.push_back({"", {"1"}});
                           },
                           "Failed to query threads same operator. process list is invalid."},
                          {"no threads",
                           [](P& p) {
                               // The pid is valid and its thread list is empty. An empty thread
                               // list is therefore an error and does not stand for all threads of
                               // the process.
                               p.processes.push_back({"2", {}});
                           },
                           "Failed to query threads same operator. process list is invalid."},
                          {"page size 1001", [](P& p) { p.pageSize = 1001; }, "pagesize: 1001 is invalid"},
                      });
}

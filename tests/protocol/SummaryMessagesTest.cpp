// The parameter checks of the Summary requests.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/SummaryMessages.h"
#include "tests/support/ProtocolTestSupport.h"

using namespace Vorn::Protocol;
using Vorn::Test::CheckCase;
using Vorn::Test::ExpectChecks;

namespace {

// The endings of the refusals. Each check puts its own beginning before them, such as "[Summary]
// Failed to check step.", and the cases below join the two without a space.
const std::string ILLEGAL = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
const std::string CONTROL = "Parameter contains a control character or NUL.";
// This limit is met below for steps and the step id; the cluster path has a larger one and the
// stage id none.
const std::string TOO_LONG = "Parameter length exceeds the upper limit 500.";
const std::string EMPTY = "Parameter is empty.";

ParallelStrategyConfig GoodConfig()
{
    // The smallest even setup: each of the three sizes is 2, so the cases can break one rule at a
    // time. Fields not named here keep their defaults.
    ParallelStrategyConfig config;
    config.ppSize = config.tpSize = config.dpSize = 2;
    return config;
}

}  // namespace

TEST(SummaryParamsCheck, Arrangement)
{
    // A record that passes as it stands. Each case names one change to it and the text expected,
    // where an empty text means that the check passes.
    ParallelismArrangementParams good;
    good.config = GoodConfig();
    good.dimension = "ep-dp-pp-cp-tp";
    good.clusterPath = "/runs/cluster";
    using P = ParallelismArrangementParams;
    // A cluster path of 501 bytes passes like one of 500, so the limit of the step fields does not
    // hold for it. An empty path is refused.
    ExpectChecks<P>(
        good, {
                  {"Good", [](P&) {}, ""},
                  {"ConfigurationFirst",
                   [](P& p) {
                       // Both the configuration and the dimension are bad; the text expected is
                       // the configuration's, which fixes the order of the checks.
                       p.config.ppSize = 0;
                       p.dimension = "x";
                   },
                   "PP size must be between 1 and 10000"},
                  {"DimensionOutOfList", [](P& p) { p.dimension = "dp-ep"; }, "[Summary] Dimension is not allowed."},
                  {"DimensionCaseMatters", [](P& p) { p.dimension = "EP-DP"; }, "[Summary] Dimension is not allowed."},
                  {"EachDimension", [](P& p) { p.dimension = "ep-dp-pp-cp"; }, ""},
                  {"ClusterOf500Bytes", [](P& p) { p.clusterPath = std::string(500, 'c'); }, ""},
                  {"ClusterOf501Bytes", [](P& p) { p.clusterPath = std::string(501, 'c'); }, ""},
                  {"EmptyCluster", [](P& p) { p.clusterPath.clear(); }, "[Summary] Failed to check cluster." + EMPTY},
              });
}

TEST(SummaryParamsCheck, Performance)
{
    // Step, baseline step and order stay unset, and the first case shows that these may be empty.
    ParallelismPerformanceParams good;
    good.config = GoodConfig();
    good.dimension = "ep-dp";
    good.clusterPath = "/runs/cluster";
    using P = ParallelismPerformanceParams;
    // A tab in a step and a form feed in the order are reported as illegal characters, whereas a
    // newline in the cluster path is reported as a control character. The two kinds of field thus
    // go by different rules.
    ExpectChecks<P>(
        good,
        {
            {"EmptyStepsPass", [](P&) {}, ""},
            {"ConfigurationKeepsItsText",
             [](P& p) {
                 // The 2 of the good configuration is not divisible by 3. The bad step beside it
                 // must not be the one reported.
                 p.config.epSize = 3;
                 p.step = ";";
             },
             "DP size must be evenly divided by EP Size for the Megatron."},
            {"StepWithSemicolon", [](P& p) { p.step = "1;2"; }, "[Summary] Failed to check step." + ILLEGAL},
            {"BaselineStepWithTab", [](P& p) { p.baselineStep = "1\t"; },
             "[Summary] Failed to check baselineStep." + ILLEGAL},
            {"OrderByFormFeed", [](P& p) { p.orderBy = "a\fb"; }, "[Summary] Failed to check orderBy." + ILLEGAL},
            {"LongStep", [](P& p) { p.step = std::string(501, '1'); }, "[Summary] Failed to check step." + TOO_LONG},
            {"DimensionBeforeSteps",
             [](P& p) {
                 // Two faults again: the empty dimension is reported before the step is looked at.
                 p.dimension = "";
                 p.step = ";";
             },
             "[Summary] Dimension is not allowed."},
            {"ClusterLast", [](P& p) { p.clusterPath = "a\nb"; }, "[Summary] Failed to check cluster." + CONTROL},
        });
}

TEST(SummaryParamsCheck, FwdBwdTimeline)
{
    // Parentheses and commas are allowed in a stage id, as the passing case shows. The step id is
    // left empty, which also passes.
    FwdBwdTimelineParams good;
    good.stageId = "(0,2,4)";
    good.clusterPath = "/runs/cluster";
    using P = FwdBwdTimelineParams;
    // The cluster path passes at 501 bytes and is refused at 4352, one above its limit of 4351.
    // The stage id may be 600 bytes long but not empty, and a quote in it is refused.
    ExpectChecks<P>(
        good, {
                  {"EmptyStepPasses", [](P&) {}, ""},
                  {"StepBeforeStage",
                   [](P& p) {
                       // With the step illegal and the stage empty at once, the step's text is
                       // expected, so the step is checked first.
                       p.stepId = "1;";
                       p.stageId.clear();
                   },
                   "[Summary] Failed to check step id." + ILLEGAL},
                  {"ClusterOf500", [](P& p) { p.clusterPath = std::string(500, 'p'); }, ""},
                  {"LongStepId", [](P& p) { p.stepId = std::string(501, '1'); },
                   "[Summary] Failed to check step id." + TOO_LONG},
                  {"EmptyStage", [](P& p) { p.stageId.clear(); }, "[Summary] Failed to check stage id." + EMPTY},
                  {"StageHasNoLengthLimit", [](P& p) { p.stageId = std::string(600, 'a'); }, ""},
                  {"StageWithQuote", [](P& p) { p.stageId = "0'1"; }, "[Summary] Failed to check stage id." + ILLEGAL},
                  {"ClusterOf501", [](P& p) { p.clusterPath = std::string(501, 'p'); }, ""},
                  {"ClusterOf4352", [](P& p) { p.clusterPath = std::string(4352, 'p'); },
                   "[Summary] Failed to check cluster.Parameter length exceeds the upper limit 4351."},
              });
}

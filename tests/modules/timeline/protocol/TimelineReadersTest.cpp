// Request readers: JSON text through the converter into records.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/modules/timeline/protocol/TimelineProtocolTestSupport.h"

using namespace Vorn::Protocol;
using TimelineTest::Converter;
using TimelineTest::Message;

namespace {

constexpr int64_t kAllOnes = -1;  // 2^64-1 kept bit for bit in a signed field

class TimelineReaders : public ::testing::Test {
protected:
    // The reader's refusal text; "" when it built a record.
    std::string Refusal(const std::string& text)
    {
        std::string error;
        auto request = converter.Read(text, error);
        return request == nullptr ? error : std::string();
    }

    Converter converter;
};

}  // namespace

TEST_F(TimelineReaders, ImportActionWithoutParamsKeepsItsDefaults)
{
    auto request = converter.ReadAs<ImportActionRequest>(Message("import/action"));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->params.projectAction, 2);
    EXPECT_TRUE(request->params.path.empty());
    EXPECT_TRUE(request->params.projectName.empty());
    EXPECT_FALSE(request->params.isConflict);
}

TEST_F(TimelineReaders, ProjectActionOutsideZeroToTwoIsRefusedAndOtherKindsAreIgnored)
{
    struct Case {
        std::string action;
        std::string refusal;
        int32_t read;
    };
    const std::vector<Case> cases = {
        {"-1", "Project action invalid!", 0},
        {"3", "Project action invalid!", 0},
        {"1.0", "", 2},
        {R"("1")", "", 2},
        {"0", "", 0},
        {"2147483648", "", 2},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.action);
        const std::string text =
            Message("import/action", R"({"path":["/p"],"projectName":"x","projectAction":)" + item.action + "}");
        EXPECT_EQ(Refusal(text), item.refusal);
        if (item.refusal.empty()) {
            EXPECT_EQ(converter.ReadAs<ImportActionRequest>(text)->params.projectAction, item.read);
        }
    }
}

TEST_F(TimelineReaders, TextListsKeepEveryElementAndNeedAnArray)
{
    auto import = converter.ReadAs<ImportActionRequest>(
        Message("import/action", R"({"path":["a",5,"b"],"projectName":"p","isConflict":true})"));
    EXPECT_EQ(import->params.path, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(import->params.projectName, "p");
    EXPECT_TRUE(import->params.isConflict);

    EXPECT_TRUE(
        converter.ReadAs<RemoteDeleteRequest>(Message("remote/delete", R"({"rankId":"0"})"))->params.rankId.empty());
    EXPECT_EQ(converter.ReadAs<RemoteDeleteRequest>(Message("remote/delete", R"({"rankId":["0","1"]})"))->params.rankId,
              (std::vector<std::string>{"0", "1"}));

    auto cards = converter.ReadAs<ParseCardsRequest>(Message("parse/cards", R"({"cards":["c"],"dbPaths":["d",[]]})"));
    EXPECT_EQ(cards->params.cards, std::vector<std::string>{"c"});
    EXPECT_EQ(cards->params.dbPaths, (std::vector<std::string>{"d", ""}));

    auto curve = converter.ReadAs<CreateCurveRequest>(
        Message("create/curve", R"({"y":["a"],"fileId":"f","pid":"1","tid":"2","x":"slice","type":"2"})"));
    EXPECT_EQ(curve->params.y, std::vector<std::string>{"a"});
    EXPECT_EQ(curve->params.x + curve->params.fileId + curve->params.pid + curve->params.tid + curve->params.type,
              "slicef122");
}

TEST_F(TimelineReaders, CardAliasEndsAtAnEscapedNul)
{
    auto request = converter.ReadAs<SetCardAliasRequest>(
        Message("unit/setCardAlias", R"({"rankId":"r","cardAlias":"ab\u0000cd"})"));
    EXPECT_EQ(request->params.rankId, "r");
    EXPECT_EQ(request->params.cardAlias, "ab");
    EXPECT_NE(converter.ReadAs<ResetWindowRequest>(Message("remote/reset", "[]")), nullptr);
}

TEST_F(TimelineReaders, RankOffsetStartTimeIsReadFromDecimalText)
{
    struct Case {
        std::string startTime;
        int64_t read;
    };
    const std::vector<Case> cases = {
        {R"("120")", 120},
        {R"("")", 0},
        {R"("abc")", 0},
        {R"("-25")", -25},
        {R"("12ab")", 12},
        {"12", 0},
        {R"("99999999999999999999")", 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.startTime);
        auto request = converter.ReadAs<RankOffsetRequest>(
            Message("timeline/rankOffset",
                    R"({"sliceName":"s","rankId":"r","fileId":"f","pid":"p","metaType":"m","alignType":"a","id":"i",)"
                    R"("duration":18446744073709551615,"startTime":)" +
                        item.startTime + "}"));
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->params.startTime, item.read);
        EXPECT_EQ(request->params.duration, kAllOnes);
        EXPECT_EQ(request->params.sliceName + request->params.rankId + request->params.fileId + request->params.pid +
                      request->params.metaType + request->params.alignType + request->params.id,
                  "srfpmai");
    }
}

TEST_F(TimelineReaders, BaseInfoFailuresUseTheCommonTextOrTheReadersOwn)
{
    struct Case {
        std::string command;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"unit/threads", "Failed to set request base info, command is: unit/threads"},
        {"unit/systemViewTrace", "Failed to set request base info, command is: unit/systemView"},
        {"timeline/rankOffset", "Failed to set request base info for rank offset command."},
        {"systemView/overall", "Failed to set request base info for system view overall command."},
        {"memcpy/detail/list", "Failed to set request base info for system view overall command."},
        {"systemView/systemViewFtraceStat", "Failed to set request base info for system view ftrace stat command."},
        {"systemView/kernelMfu/list", "Failed to set request base info for kernel MFU list command."},
        {"memcpy/total/list", "Failed to set request base info for memcpy overall command."},
        {"kernel/total/list", "Failed to set request base info for kernel overall command."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.command);
        // An "id" that is not an integer fails the base-info step.
        EXPECT_EQ(Refusal(R"({"id":"x","moduleName":"timeline","command":")" + item.command + R"(","params":{}})"),
                  item.refusal);
    }
}

TEST_F(TimelineReaders, SharedReadersKeepTheMessagesCommand)
{
    auto trace = converter.ReadAs<SystemViewRequest>(Message(
        "unit/systemViewTrace",
        R"({"rankId":"r","layer":"CCU","current":2,"pageSize":3,"startTime":4,"endTime":5,"isQueryTotal":true})"));
    EXPECT_EQ(trace->command, "unit/systemViewTrace");
    EXPECT_EQ(trace->params.layer, "CCU");
    EXPECT_EQ(trace->params.current + trace->params.pageSize + trace->params.startTime + trace->params.endTime, 14);
    EXPECT_TRUE(trace->params.isQueryTotal);

    auto memcpy = converter.ReadAs<SystemViewOverallMoreDetailsRequest>(
        Message("memcpy/detail/list", R"({"rankId":"r","categoryList":["a",1,"b"],"name":"n","current":1})"));
    EXPECT_EQ(memcpy->command, "memcpy/detail/list");
    EXPECT_EQ(memcpy->params.categoryList, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(memcpy->params.current, 1u);
}

TEST_F(TimelineReaders, NumbersAreTakenOnlyAsTheFieldsKindAndRange)
{
    auto traces = converter.ReadAs<UnitThreadTracesRequest>(Message(
        "unit/threadTraces",
        R"({"startTime":18446744073709551615,"endTime":-1,"timePerPx":2,"isHideFlagEvents":1,"threadIdList":["t"]})"));
    EXPECT_EQ(traces->params.startTime, kAllOnes);
    EXPECT_EQ(traces->params.endTime, 0);
    EXPECT_DOUBLE_EQ(traces->params.timePerPx, 2.0);
    EXPECT_FALSE(traces->params.isHideFlagEvents);
    EXPECT_FALSE(traces->params.isPythonStack);

    EXPECT_EQ(converter.ReadAs<SearchSliceRequest>(Message("search/slice", R"({"index":-1})"))->params.index, -1);
    EXPECT_EQ(converter.ReadAs<SearchSliceRequest>(Message("search/slice", R"({"index":1.5})"))->params.index, 0);
    for (const std::string current : {"-1", "1.5", "4294967296"}) {
        EXPECT_EQ(
            converter.ReadAs<SystemViewOverallRequest>(Message("systemView/overall", R"({"current":)" + current + "}"))
                ->params.current,
            0u)
            << current;
    }
    // Page sizes: 32-bit for the overviews, 64-bit elsewhere.
    EXPECT_EQ(converter.ReadAs<KernelOverallRequest>(Message("kernel/total/list", R"({"pageSize":5000000000})"))
                  ->params.pageSize,
              0u);
    EXPECT_EQ(converter.ReadAs<KernelDetailsRequest>(Message("unit/kernelDetails", R"({"pageSize":5000000000})"))
                  ->params.pageSize,
              5000000000);
    EXPECT_EQ(
        converter.ReadAs<KernelRequest>(Message("unit/one/kernelDetail", R"({"timestamp":"5"})"))->params.timestamp, 0);
    // Depths travel as texts.
    EXPECT_TRUE(converter.ReadAs<UnitThreadsRequest>(Message("unit/threads", R"({"startDepth":3})"))
                    ->params.startDepth.empty());
}

TEST_F(TimelineReaders, DefaultsOtherThanEmptyAndZero)
{
    auto e2e = converter.ReadAs<KernelE2ETimeRequest>(Message("unit/kernelE2ETime"));
    EXPECT_EQ(e2e->params.current, 1);
    EXPECT_EQ(e2e->params.pageSize, 100);
    EXPECT_EQ(e2e->params.pathType, "all");
    EXPECT_EQ(e2e->params.sortField, "endToEndTime");
    EXPECT_EQ(e2e->params.sortOrder, "desc");
    EXPECT_EQ(
        converter.ReadAs<KernelE2ETimeRequest>(Message("unit/kernelE2ETime", R"({"pageSize":0})"))->params.pageSize, 0);

    struct Case {
        std::string params;
        bool isZh;
    };
    for (const Case& item : std::vector<Case>{{"", true}, {R"({"isZh":false})", false}, {R"({"isZh":0})", true}}) {
        EXPECT_EQ(converter.ReadAs<TableDataNameListRequest>(Message("tableData/nameList", item.params))->params.isZh,
                  item.isZh)
            << item.params;
    }
}

TEST_F(TimelineReaders, LaneListFormsReadTheirOwnKeysOnly)
{
    const std::string lane =
        R"({"tid":"t","pid":"p","metaType":"m","rankId":"r","lockStartTime":5,"lockEndTime":6,"hidePythonFunction":true})";
    const std::string list = R"({"metadataList":[)" + lane + R"(,7,{"tid":"only"}]})";

    auto threads = converter.ReadAs<UnitThreadsRequest>(Message("unit/threads", list));
    auto flows = converter.ReadAs<FlowCategoryEventsRequest>(Message("flow/categoryEvents", list));
    auto search = converter.ReadAs<SearchAllSlicesRequest>(Message("search/all/slices", list));
    ASSERT_EQ(threads->params.metadataList.size(), 3u);
    ASSERT_EQ(flows->params.metadataList.size(), 3u);
    ASSERT_EQ(search->params.metadataList.size(), 3u);

    struct Expected {
        const UnitThreadsMetadata& item;
        std::string rankId;
        int64_t lockStart;
        int64_t lockEnd;
        bool hide;
    };
    for (const Expected& expected : std::vector<Expected>{{threads->params.metadataList[0], "", 0, 0, true},
                                                          {flows->params.metadataList[0], "", 0, 0, false},
                                                          {search->params.metadataList[0], "r", 5, 6, false}}) {
        EXPECT_EQ(expected.item.tid + expected.item.pid + expected.item.metaType, "tpm");
        EXPECT_EQ(expected.item.rankId, expected.rankId);
        EXPECT_EQ(expected.item.lockStartTime, expected.lockStart);
        EXPECT_EQ(expected.item.lockEndTime, expected.lockEnd);
        EXPECT_EQ(expected.item.hidePythonFunction, expected.hide);
        EXPECT_FALSE(expected.item.isPythonStack);
    }
    // A non-object element and one with a single key still give items.
    EXPECT_TRUE(search->params.metadataList[1].tid.empty());
    EXPECT_EQ(search->params.metadataList[2].tid, "only");
    EXPECT_TRUE(search->params.metadataList[2].pid.empty());
    // The request's lock window is read apart from its lanes'.
    auto locked = converter.ReadAs<FlowCategoryEventsRequest>(
        Message("flow/categoryEvents", R"({"lockStartTime":8,"lockEndTime":9,"metadataList":[{"lockStartTime":1}]})"));
    EXPECT_EQ(locked->params.lockStartTime, 8);
    EXPECT_EQ(locked->params.lockEndTime, 9);
    EXPECT_EQ(locked->params.metadataList.at(0).lockStartTime, 0);
}

TEST_F(TimelineReaders, ProcessesCollapseThreadsAndMetaTypesSkipNonStrings)
{
    auto request = converter.ReadAs<UnitThreadsOperatorsRequest>(
        Message("query/all/same/operators/duration",
                R"({"processes":[{"pid":"7","tidList":["3","1","3"]},{"pid":"8"},{"pid":9,"tidList":[2]}],)"
                R"("metaTypeList":["TEXT",1,null],"current":2,"pageSize":10,"orderBy":"name","startDepth":"1"})"));
    const auto& processes = request->params.processes;
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_EQ(processes[0].pid, "7");
    EXPECT_EQ(processes[0].tidList, (std::set<std::string>{"1", "3"}));
    EXPECT_TRUE(processes[1].tidList.empty());
    EXPECT_TRUE(processes[2].pid.empty());
    EXPECT_EQ(processes[2].tidList, std::set<std::string>{""});
    EXPECT_EQ(request->params.metaTypeList, std::vector<std::string>{"TEXT"});
    EXPECT_EQ(request->params.current, 2);
    EXPECT_EQ(request->params.pageSize, 10);
    EXPECT_EQ(request->params.orderBy, "name");
    EXPECT_EQ(request->params.startDepth, "1");
}

TEST_F(TimelineReaders, FilterConditionStringsHoldObjectsAndBadOnesAreSkipped)
{
    const std::string params =
        R"({"pid":"1","filterCondition":["{\"columnName\":\"name\",\"value\":\"abc\"}","not json",)"
        R"({"columnName":"x"},"{\"columnName\":\"n\"}","[1]"]})";
    for (const std::string command :
         {"unit/eventView", "unit/kernelDetails", "kernel/total/list", "systemView/systemViewFtraceStat"}) {
        SCOPED_TRACE(command);
        std::string error;
        auto request = converter.Read(Message(command, params), error);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(error, "Failed to set request base info because invalid filter json, command is: " + command);
        std::vector<ColumnCondition> filters;
        if (auto* events = dynamic_cast<EventsViewRequest*>(request.get())) {
            filters = events->params.filterCondition;
        } else if (auto* kernels = dynamic_cast<KernelDetailsRequest*>(request.get())) {
            filters = kernels->params.filterCondition;
        } else if (auto* overall = dynamic_cast<KernelOverallRequest*>(request.get())) {
            filters = overall->params.filterCondition;
        } else if (auto* ftrace = dynamic_cast<SystemViewFtraceStatRequest*>(request.get())) {
            filters = ftrace->params.filterCondition;
        }
        ASSERT_EQ(filters.size(), 3u);
        EXPECT_EQ(filters[0].columnName + "=" + filters[0].value, "name=abc");
        EXPECT_EQ(filters[1].columnName + "=" + filters[1].value, "n=");
        EXPECT_EQ(filters[2].columnName + "=" + filters[2].value, "=");  // parsed, but no object
    }
}

TEST_F(TimelineReaders, TableDataConditionsAreObjects)
{
    auto request = converter.ReadAs<TableDataDetailRequest>(
        Message("tableData/detail",
                R"({"filterconditions":[{"col":"a","content":"1"},"x"],"equalConditions":[{"col":"b"}],)"
                R"("rankId":"r","selectKey":1,"pageSize":2,"currentPage":3,"order":"o","orderBy":"ob","type":"t"})"));
    const auto& fields = request->params;
    ASSERT_EQ(fields.filterconditions.size(), 2u);
    EXPECT_EQ(fields.filterconditions[0].col + fields.filterconditions[0].content, "a1");
    EXPECT_EQ(fields.filterconditions[1].col + fields.filterconditions[1].content, "");
    ASSERT_EQ(fields.equalConditions.size(), 1u);
    EXPECT_EQ(fields.equalConditions[0].col, "b");
    EXPECT_EQ(fields.selectKey + fields.pageSize + fields.currentPage, 6);
    EXPECT_EQ(fields.rankId + fields.order + fields.orderBy + fields.type, "roobt");
}

TEST_F(TimelineReaders, MalformedCustomClassificationRulesRefuseTheOverview)
{
    struct Case {
        std::string rules;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {R"("x")", "Custom classification rules must be an array."},
        {R"([{"category":1,"keywords":["k"]}])", "Invalid custom classification rule."},
        {R"([{"category":"a"}])", "Invalid custom classification rule."},
        {R"([7])", "Invalid custom classification rule."},
        {R"([{"category":"a","keywords":["k"],"splitByDirection":"false"}])",
         "Custom classification splitByDirection must be a boolean."},
        {R"([{"category":"a","keywords":["k",1]}])", "Custom classification keywords must be strings."},
        {R"([{"category":"a","keywords":[]},{"category":"b","keywords":["k"],"splitByDirection":false}])", ""},
        {"[]", ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.rules);
        for (const std::string command :
             {"systemView/overall", "systemView/overall/more/details", "memcpy/detail/list"}) {
            EXPECT_EQ(Refusal(Message(command, R"({"customClassificationRules":)" + item.rules + "}")), item.refusal)
                << command;
        }
    }
    auto request = converter.ReadAs<SystemViewOverallRequest>(Message(
        "systemView/overall",
        R"({"rankId":"r","current":1,"pageSize":2,"customClassificationRules":[{"category":"a\u0000b","keywords":["x","y"]}]})"));
    ASSERT_EQ(request->params.customClassificationRules.size(), 1u);
    const auto& rule = request->params.customClassificationRules[0];
    EXPECT_EQ(rule.category, "a");
    EXPECT_EQ(rule.keywords, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(rule.splitByDirection);
    EXPECT_TRUE(converter.ReadAs<SystemViewOverallRequest>(Message("systemView/overall"))
                    ->params.customClassificationRules.empty());
}

TEST_F(TimelineReaders, KernelAndMemcpyReadersFillTheirTables)
{
    auto mfu = converter.ReadAs<KernelMfuListRequest>(Message(
        "systemView/kernelMfu/list",
        R"({"clusterPath":"c","current":1,"pageSize":2,"opName":"o","kernelName":"k","orderBy":"mfu","order":"ascend","rankIds":["0","1",2]})"));
    EXPECT_EQ(mfu->params.rankIds, (std::vector<std::string>{"0", "1", ""}));
    EXPECT_EQ(
        mfu->params.clusterPath + mfu->params.opName + mfu->params.kernelName + mfu->params.orderBy + mfu->params.order,
        "cokmfuascend");

    auto memcpy = converter.ReadAs<MemcpyOverallRequest>(
        Message("memcpy/total/list", R"({"rankId":"r","current":4294967295,"pageSize":7,"startTime":1,"endTime":2})"));
    EXPECT_EQ(memcpy->params.current, 4294967295u);
    EXPECT_EQ(memcpy->params.pageSize, 7u);
    EXPECT_EQ(memcpy->params.endTime, 2);

    auto kernel = converter.ReadAs<CommunicationKernelRequest>(
        Message("unit/kernelDetail", R"({"rankId":"r","name":"n","clusterPath":"c"})"));
    EXPECT_EQ(kernel->params.rankId + kernel->params.name + kernel->params.clusterPath, "rnc");
}

TEST_F(TimelineReaders, TheMessageFileIdReachesTheRequestBase)
{
    const std::string withFileId =
        R"({"id":1,"type":"request","moduleName":"timeline","command":"kernel/total/list","projectName":"p",)"
        R"("fileId":"/runs/rank.db","params":{"rankId":"0","fileId":"in-params"}})";
    EXPECT_EQ(converter.ReadAs<KernelOverallRequest>(withFileId)->fileId, "/runs/rank.db");
    const std::string notText =
        R"({"id":1,"type":"request","moduleName":"timeline","command":"kernel/total/list","fileId":7,"params":{}})";
    EXPECT_EQ(converter.ReadAs<KernelOverallRequest>(notText)->fileId, "");
    // Only among the parameters: read from there.
    EXPECT_EQ(converter.ReadAs<KernelOverallRequest>(Message("kernel/total/list", R"({"fileId":"x"})"))->fileId, "x");
}

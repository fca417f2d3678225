// The communication module's readers, writers and frame in process: tables of message texts
// and of records with their exact bodies.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/communication/CommunicationErrors.h"
#include "modules/communication/CommunicationModule.h"
#include "modules/communication/CommunicationProtocol.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtocolTestSupport.h"

namespace {

using namespace Vorn::Protocol;
using Vorn::Test::LogCapture;
using Vorn::Test::MessageJson;
using Vorn::Test::ParseValidJson;

// Runs one reader on a message with id 7 and hands the request back under its concrete type. A
// failed read shows up as an EXPECT, since gtest's ASSERT macros need a function that returns
// void. Callers dereference the result at once, so the params passed in must be ones the reader
// accepts.
template <typename RequestClass>
std::unique_ptr<RequestClass> Read(std::unique_ptr<Request> (*reader)(const rapidjson::Value&, std::string&),
                                   const std::string& command, const std::string& params)
{
    std::string error;
    // The message text is a temporary that is gone after this statement, so the request has to own
    // copies of the strings it keeps.
    std::unique_ptr<Request> request = reader(ParseValidJson(MessageJson(7, "communication", command, params)), error);
    EXPECT_TRUE(request) << error;
    // Ownership moves through the raw pointer: release() gives the object up and the new
    // unique_ptr takes over the same object. The cast gives null if the reader built another type.
    return std::unique_ptr<RequestClass>(dynamic_cast<RequestClass*>(request.release()));
}

// Gives the text of the "body" member alone, so the envelope around it plays no part in the
// comparisons below. The document must have that member, because the const operator[] of rapidjson
// cannot add it.
std::string Body(const rapidjson::Document& document)
{
    std::string text;
    EXPECT_TRUE(Json::WriteText(document["body"], text));
    return text;
}

// A value of the wrong JSON type does not fail the read: the field keeps its default, or the list
// element is skipped.
TEST(CommunicationReaders, ValuesAreTakenOnlyFromTheirOwnJsonTypes)
{
    const auto details = [](const std::string& params) {
        return Read<OperatorDetailsRequest>(ReadOperatorDetailsRequest, "communication/operatorDetails", params);
    };
    // Neither the string "10" nor the fraction 10.5 is converted or rounded; pageSize stays at 0
    // for both.
    EXPECT_EQ(details(R"({"pageSize":"10"})")->params.pageSize, 0);
    EXPECT_EQ(details(R"({"pageSize":10.5})")->params.pageSize, 0);
    EXPECT_EQ(details(R"({"pageSize":10})")->params.pageSize, 10);
    // 3000000000 is above 2147483647, the largest 32-bit signed value, so it is dropped instead of
    // wrapping to a negative page. The duration request below takes the same number whole.
    EXPECT_EQ(details(R"({"currentPage":3000000000})")->params.currentPage, 0);
    EXPECT_EQ(details("")->params.queryType, "Comparison");
    EXPECT_EQ(details(R"({"rankId":"a\u0000b","rankId":"second"})")->params.rankId, "a");

    const auto durations = [](const std::string& params) {
        return Read<DurationListRequest>(ReadDurationListRequest, "communication/duration/list", params);
    };
    EXPECT_EQ(durations(R"({"currentPage":3000000000})")->params.currentPage, 3000000000LL);
    // The number 1 is skipped and the strings around it keep their order. A single string such as
    // "0,1" is not split at its comma and leaves the list empty.
    EXPECT_EQ(durations(R"({"rankList":["0", 1, "3"]})")->params.rankList, (std::vector<std::string>{"0", "3"}));
    EXPECT_TRUE(durations(R"({"rankList":"0,1"})")->params.rankList.empty());
    EXPECT_FALSE(durations(R"({"isCompare":"true"})")->params.isCompare);
    EXPECT_TRUE(durations(R"({"isCompare":true})")->params.isCompare);
    EXPECT_EQ(durations(R"({"clusterPath":7})")->params.clusterPath, "");

    // The shared reader keeps the message's own command, so each reaches its own handler.
    const auto lists = Read<DurationListRequest>(ReadDurationListRequest, "communication/operatorLists", "{}");
    EXPECT_EQ(lists->command, "communication/operatorLists");
}

// Reading and checking are separate steps: absent params still give a request, which CheckParams
// then refuses, while absent base information gives no request at all.
TEST(CommunicationReaders, MissingParamsAndBaseInformation)
{
    const auto bandwidth = Read<BandwidthDataRequest>(ReadBandwidthDataRequest, "communication/bandwidth", "");
    std::string error;
    EXPECT_FALSE(bandwidth->params.CheckParams(error));
    EXPECT_EQ(error, "[Communication] Failed to check rank id.Parameter is empty.");

    struct Case {
        std::unique_ptr<Request> (*reader)(const rapidjson::Value&, std::string&);
        const char* text;
    };
    // The wordings are not uniform ("to matrix list request", "of operator details" without
    // "request"), so each text is spelled out and not built from a command name.
    const std::vector<Case> cases = {
        {ReadBandwidthDataRequest, "Failed to set request base info of bandwidth data request."},
        {ReadDistributionDataRequest, "Failed to set request base info of distribution request."},
        {ReadIterationsRequest, "Failed to set request base info of iterations request."},
        {ReadCommunicationAdvisorRequest, "Failed to set request base info of communication advisor request."},
        {ReadMatrixGroupRequest, "Failed to set request base info of matrix group request."},
        {ReadMatrixBandwidthRequest, "Failed to set request base info to matrix list request."},
        {ReadOperatorDetailsRequest, "Failed to set request base info of operator details."},
        {ReadDurationListRequest, "Failed to set request base info of duration request."},
        {ReadMatrixSortOpNamesRequest, "Failed to set request base info of matrix op names request."},
        {ReadOperatorNamesRequest, "Failed to set request base info of operator names request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string failure;
        // The message has an id and params but neither module nor command, so the base information
        // cannot be filled. The failure string is new in each round, so no text carries over from
        // the reader before.
        EXPECT_EQ(c.reader(ParseValidJson(R"({"id":1,"params":{}})"), failure), nullptr);
        EXPECT_EQ(failure, c.text);
    }
}

// Whole texts are compared, so the order of members counts as much as their values. The numbers
// within a record differ, so that two swapped fields would show.
TEST(CommunicationWriters, BodiesHaveTheirMembersInOrder)
{
    IterationsOrRanksResponse iterations;
    EXPECT_EQ(Body(WriteIterationsOrRanksResponse(iterations)), R"({"iterationOrRankId":{"compare":[],"baseline":[]}})");

    DurationResponse durations;
    // A total that was never set leaves its member out, while a total set to 0 is written. Zero
    // therefore cannot stand for "no total".
    EXPECT_EQ(Body(WriteDurationResponse(durations)), R"({"items":[],"advice":[]})");
    durations.body.total = 0;
    // The record takes avg, max, min, diff, time in that order, but the text has max and min ahead
    // of avg: 1, 2, 3 come out as max 2.0, min 3.0, avg 1.0.
    durations.body.advice.push_back({"t", 1, 2, 3, 4, 5});
    EXPECT_EQ(Body(WriteDurationResponse(durations)),
              R"({"items":[],"advice":[{"type":"t","max":2.0,"min":3.0,"avg":1.0,"diff":4.0,"time":5.0}],"total":0})");

    MatrixListResponse matrix;
    MatrixItem link;
    link.srcRank = -1;
    link.dstRank = 2;
    // Only the compare side is filled. The writer does not work out a difference, so diff stays at
    // its zeros just as baseline does.
    link.compare = {"SIO", "op", 1, 2, 3};
    matrix.matrixParts = {{link}};
    EXPECT_EQ(Body(WriteMatrixListResponse(matrix)),
              R"({"matrixList":[{"srcRank":-1,"dstRank":2,"matrixData":{"compare":{"transportType":"SIO",)"
              R"("transitSize":1.0,"transitTime":2.0,"bandwidth":3.0,"opName":"op"},"baseline":{"transportType":"",)"
              R"("transitSize":0.0,"transitTime":0.0,"bandwidth":0.0,"opName":""},"diff":{"transportType":"",)"
              R"("transitSize":0.0,"transitTime":0.0,"bandwidth":0.0,"opName":""}}}]})");

    OperatorListsResponse lists;
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and the start time
    // below is the largest unsigned one. Both must be written as unsigned or they would turn
    // negative. A minimum above the maximum is written as it stands.
    lists.body.minTime = 9223372036854775808ULL;
    lists.body.maxTime = 0;
    lists.body.rankIds = {"0"};
    lists.body.dbPaths = {"p"};
    // rankIds, dbPaths and lists run in parallel: index 0 of each forms one element of "data".
    // Within a pair the baseline comes first and compare second, the reverse of the written order.
    lists.body.lists.push_back({{}, {{"x", 18446744073709551615ULL, 1, "name\u0001"}}});
    EXPECT_EQ(Body(WriteOperatorListsResponse(lists)),
              R"({"data":[{"rankId":"0","dbPath":"p","lists":{"compare":[{"operatorName":"name\u0001",)"
              R"("startTime":18446744073709551615,"duration":1}],"baseline":[]}}],)"
              R"("minTime":9223372036854775808,"maxTime":0})");

    CommunicationAdvisorResponse advisor;
    // The statistics come out sorted by key in byte order, capitals first: rankId, Issue, Category
    // turns into Category, Issue, rankId.
    advisor.items.push_back({"packet", {{"rankId", {"0"}}, {"Issue", {"small"}}, {"Category", {"c"}}}});
    advisor.items.push_back({"empty", {}});
    EXPECT_EQ(Body(WriteCommunicationAdvisorResponse(advisor)),
              R"({"items":[{"name":"packet","statistics":{"Category":["c"],"Issue":["small"],"rankId":["0"]}},)"
              R"({"name":"empty","statistics":{}}]})");

    OperatorDetailsResponse details;
    // The count is the response's own number and is not taken from the rows: 3 is written beside
    // an empty list.
    details.count = 3;
    details.pageSize = 2;
    details.currentPage = 1;
    EXPECT_EQ(Body(WriteOperatorDetailsResponse(details)),
              R"({"currentPage":1,"pageSize":2,"count":3,"allOperators":[]})");

    MatrixGroupResponse groups;
    groups.data.push_back({"(0, 1)", "dp", "b", "c", "t"});
    // The raw string needs the delimiter j because the group "(0, 1)" puts a parenthesis right
    // before a quote, which would end a plain raw string early.
    EXPECT_EQ(Body(WriteMatrixGroupResponse(groups)),
              R"j({"data":[{"group":"(0, 1)","parallelStrategy":"dp","type":"t","groupIdHash":{"compare":"c",)j"
              R"j("baseline":"b"}}]})j");

    DistributionResponse distribution;
    // The distribution travels as a string that holds JSON, not as a nested object, so its quotes
    // are escaped.
    distribution.distributionData = R"({"4":[3,1.5]})";
    EXPECT_EQ(Body(WriteDistributionResponse(distribution)), R"({"distributionData":"{\"4\":[3,1.5]}"})");

    CommunicationSlowRankAnalysisResponse slow;
    // The last two values are maxStartTime 4 and maxTime 5, though the text has maxTime first.
    slow.data.push_back({"1", 2, 3, {{"op", 1, 2, 3, 4, 5}}});
    EXPECT_EQ(Body(WriteSlowRankAnalysisResponse(slow)),
              R"({"hasAdvice":false,"fastRankId":"","fastTotalElapseTime":0.0,"data":[{"rankId":"1",)"
              R"("totalDiffTime":2.0,"totalElapseTime":3.0,"opList":[{"name":"op","startTime":1.0,"diffTime":2.0,)"
              R"("elapseTime":3.0,"maxTime":5.0,"maxStartTime":4.0}]}]})");
}

// WriteText makes the answer's text without the caller building a document, and the result must
// equal the document writer's text byte for byte.
TEST(CommunicationWriters, TheStreamedAdviceIsTheTextOfItsDocument)
{
    // Covers the escapes (quote, backslash, tab, newline, control character) and UTF-8 sequences
    // of three and four bytes. The spaces after \x01 and \xa5 are needed: a hex escape takes in
    // every hex digit that follows, and "c" and "e" are such digits.
    const std::string awkward = "quote\" back\\slash\ttab\nline \x01 ctl, \xe5\xbe\xae \xf0\x9f\x94\xa5 end";
    const std::vector<CommunicationAdvisorItem> tables = {
        {"Bandwidth Contention Analysis",
         {{"rankId", {"0", "", awkward}}, {"duration(us)", {"1.000000", "-0.000000", "nan"}}, {awkward, {}}}},
        {"", {}},
        {awkward, {{"name", {awkward}}}}};
    struct Case {
        const char* what;
        bool kept;
        bool failed;
    };
    for (const Case& c : {Case{"own tables", false, false}, Case{"kept tables", true, false},
                          Case{"a refusal", false, true}}) {
        SCOPED_TRACE(c.what);
        auto response = Vorn::Test::Answered<CommunicationAdvisorResponse>(9, "communication");
        if (c.kept) {
            // Kept tables take the place of the response's own items. The "not shown" item is
            // there to be ignored by both writers.
            response.kept = std::make_shared<const std::vector<CommunicationAdvisorItem>>(tables);
            response.items = {{"not shown", {}}};
        } else if (!c.failed) {
            response.items = tables;
        }
        if (c.failed) {
            response.result = false;
            response.error = ErrorMessage{3101, awkward};
        }
        std::string streamed;
        ASSERT_TRUE(response.WriteText(streamed));
        EXPECT_EQ(streamed, Vorn::Test::TextOf(WriteCommunicationAdvisorResponse(response)));
        // Equality alone would also hold if both writers used the items, so the absence of the
        // decoy is checked on its own.
        EXPECT_EQ(streamed.find("not shown"), std::string::npos);
    }
}

TEST(CommunicationWriters, NamesListsCutAtNulAndOddNumbersBecomeZero)
{
    OperatorNamesResponse names;
    names.operatorNames = {std::string("a\0b", 3), "c"};
    EXPECT_EQ(Body(WriteOperatorNamesResponse(names, names.operatorNames)), R"({"operatorName":["a","c"]})");

    OperatorDetailsResponse details;
    OperatorDetailsItem row;
    row.operatorName = std::string("x\0y", 3);
    row.startTime = std::numeric_limits<double>::quiet_NaN();
    row.rdmaBw = std::numeric_limits<double>::infinity();
    details.allOperators.push_back(row);
    // The body is written in full, rows included, even when the result is false.
    details.result = false;
    LogCapture log;
    const std::string body = Body(WriteOperatorDetailsResponse(details));
    EXPECT_EQ(body, R"({"currentPage":1,"pageSize":0,"count":0,"allOperators":[{"operatorName":"x\u0000y",)"
                    R"("startTime":0.0,"elapseTime":0.0,"transitTime":0.0,"synchronizationTime":0.0,"waitTime":0.0,)"
                    R"("idleTime":0.0,"synchronizationTimeRatio":0.0,"waitTimeRatio":0.0,"sdmaBw":0.0,"rdmaBw":0.0}]})");
    // NaN in startTime and infinity in rdmaBw are both written as 0.0, yet the message is logged
    // once for the answer, naming startTime, the first of the two.
    EXPECT_EQ(log.Count("A value that is not a finite number was written as 0. command: communication/operatorDetails"),
              1U);
    EXPECT_TRUE(log.Contains("field: startTime"));
}

TEST(CommunicationFrame, ErrorTableAndRegistration)
{
    using Vorn::Module::Communication::ErrorMessageOf;
    EXPECT_EQ(ErrorMessageOf(9999), "Unknown error code");
    EXPECT_EQ(ErrorMessageOf(3107), "Cluster analysis failed, unable to retrieve cluster data");
    EXPECT_EQ(ErrorMessageOf(0), "");

    Vorn::Module::CommunicationModule module;
    module.RegisterHandlers();
    // A second registration must not add handlers. The size of 12 together with the twelve
    // commands looked up below means that the map holds these and no others.
    module.RegisterHandlers();
    ASSERT_EQ(module.requestHandlerMap.size(), 12U);
    for (const char* command :
         {"communication/operatorDetails", "communication/bandwidth", "communication/distribution",
          "communication/matrix/group", "communication/matrix/bandwidthInfo", "communication/matrix/sortOpNames",
          "communication/duration/slow-rank/list", "communication/duration/iterations",
          "communication/duration/operatorNames", "communication/duration/list", "communication/advisor",
          "communication/operatorLists"}) {
        ASSERT_NE(module.GetHandler(command), nullptr) << command;
        EXPECT_EQ(module.GetHandler(command)->command, command);
        EXPECT_EQ(module.GetHandler(command)->moduleName, "communication");
        EXPECT_TRUE(module.GetHandler(command)->IsAsync());
    }

    CommunicationProtocol protocol;
    protocol.Register();
    protocol.Register();
    EXPECT_EQ(protocol.RequestReaderCount(), 12U);
    EXPECT_EQ(protocol.ResponseWriterCount(), 12U);
    // The module registers requests and responses only, no events.
    EXPECT_EQ(protocol.EventWriterCount(), 0U);
}

}  // namespace

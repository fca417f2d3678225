#pragma once
// Messages of the "communication" module: twelve commands over the cluster-analysis results
// of one communication group (bandwidth, size distribution, matrix, durations, operator
// lists and details, slow ranks, advice), the parameter records their queries take, the
// checks of five of them, and the operations of the paged operator-list body.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/JsonStream.h"
#include "protocol/MessageText.h"
#include "protocol/ProtocolMessage.h"
#include "protocol/SharedNames.h"

namespace Vorn::Protocol {

// ---------------------------------------------------------------------------------------
// Parameter records; each check stops at the first refused parameter, with that parameter's
// prefix followed by the detail of the text rule.

// Parameters of "communication/bandwidth" and of its query.
struct BandwidthDataParams {
    std::string iterationId;
    std::string rankId;
    std::string operatorName;
    std::string stage;
    std::string pgName;
    std::string clusterPath;
    std::string groupIdHash;

    bool CheckParams(std::string& error) const;
};

// Parameters of "communication/distribution".
struct DistributionDataParams {
    std::string iterationId;
    std::string rankId;
    std::string operatorName;
    std::string transportType;
    std::string stage;
    std::string pgName;
    std::string clusterPath;
    std::string groupIdHash;

    bool CheckParams(std::string& error) const;
};

// Parameters of "communication/matrix/bandwidthInfo" and of the matrix query.
struct MatrixBandwidthParams {
    std::string stage;
    std::string operatorName;
    std::string iterationId;
    std::string pgName;
    std::string groupIdHash;
    bool isCompare = false;
    std::string baselineIterationId;
    std::string clusterPath;
    std::string baselineGroupIdHash;

    // The group hashes are not checked.
    bool CheckParams(std::string& error) const;
};

// Parameters of "communication/matrix/sortOpNames" and "communication/duration/operatorNames".
struct OperatorNamesParams {
    std::string iterationId;
    std::vector<std::string> rankList;
    std::string stage;
    std::string pgName;
    std::string clusterPath;
    std::string groupIdHash;
};

// Parameters of "communication/duration/list", "communication/operatorLists" and
// "communication/duration/slow-rank/list". Copies carry every field.
struct DurationListParams {
    std::string iterationId;
    std::vector<std::string> rankList;
    std::string operatorName;
    std::string stage;
    std::string targetOperatorName;
    bool isCompare = false;
    std::string baselineIterationId;
    std::string pgName;
    std::string clusterPath;
    std::string groupIdHash;
    std::string baselineGroupIdHash;
    int64_t currentPage = 0;
    int64_t pageSize = 0;

    // rankList, targetOperatorName and the paging are not checked.
    bool CheckParams(std::string& error) const;
};

// The record the duration queries take: `params` without what only the handler needs
// (isCompare false; baselineIterationId, clusterPath and baselineGroupIdHash empty). The
// baseline query is the same record with the baseline's iteration and group hash.
DurationListParams MakeDurationQueryParams(const DurationListParams& params);

// Parameters of "communication/operatorDetails".
struct OperatorDetailsParams {
    std::string iterationId;
    std::string rankId;
    std::string orderBy;
    std::string order;
    std::string stage;
    std::string queryType = "Comparison";
    std::string pgName;
    std::string clusterPath;
    std::string groupIdHash;
    int32_t pageSize = 0;
    int32_t currentPage = 0;

    // Paging first, then the texts; an empty group hash is reported as a cluster failure.
    bool CheckParams(std::string& error) const;
};

// ---------------------------------------------------------------------------------------
// Requests

class BandwidthDataRequest : public Request {
public:
    BandwidthDataRequest() : Request(CMD_COMMUNICATION_BANDWIDTH) {}
    BandwidthDataParams params;
};

class DistributionDataRequest : public Request {
public:
    DistributionDataRequest() : Request(CMD_COMMUNICATION_DISTRIBUTION) {}
    DistributionDataParams params;
};

class MatrixGroupRequest : public Request {
public:
    MatrixGroupRequest() : Request(CMD_COMMUNICATION_MATRIX_GROUP) {}

    std::string iterationId;
    std::string baselineIterationId;
    bool isCompare = false;
    std::string clusterPath;
};

class MatrixBandwidthRequest : public Request {
public:
    MatrixBandwidthRequest() : Request(CMD_COMMUNICATION_MATRIX_BANDWIDTH_INFO) {}
    MatrixBandwidthParams params;
};

class MatrixSortOpNamesRequest : public Request {
public:
    MatrixSortOpNamesRequest() : Request(CMD_COMMUNICATION_MATRIX_SORT_OP_NAMES) {}
    OperatorNamesParams params;
};

class OperatorNamesRequest : public Request {
public:
    OperatorNamesRequest() : Request(CMD_COMMUNICATION_DURATION_OPERATOR_NAMES) {}
    OperatorNamesParams params;
};

class IterationsRequest : public Request {
public:
    IterationsRequest() : Request(CMD_COMMUNICATION_DURATION_ITERATIONS) {}

    bool isCompare = false;
    std::string clusterPath;
};

// The request of the duration list, the operator lists and the slow-rank list: built with
// the duration-list command, the message's own command then replaces it.
class DurationListRequest : public Request {
public:
    DurationListRequest() : Request(CMD_COMMUNICATION_DURATION_LIST) {}
    DurationListParams params;
};

class OperatorDetailsRequest : public Request {
public:
    OperatorDetailsRequest() : Request(CMD_COMMUNICATION_OPERATOR_DETAILS) {}
    OperatorDetailsParams params;
};

class CommunicationAdvisorRequest : public Request {
public:
    CommunicationAdvisorRequest() : Request(CMD_COMMUNICATION_ADVISOR) {}
    std::string clusterPath;
};

// ---------------------------------------------------------------------------------------
// Records

struct BandwidthItem {
    std::string transportType;
    double transitSize = 0;
    double transitTime = 0;
    double bandwidth = 0;
    double largePacketRatio = 0;
};

// One group of the matrix view, merged from the current and the baseline group lists.
struct MatrixGroupItem {
    std::string group;
    std::string parallelStrategy;
    std::string baselineGroupIdHash;
    std::string compareGroupIdHash;
    std::string type;
};

// One side of a matrix link.
struct MatrixInfo {
    std::string transportType;
    std::string opName;
    double transitSize = 0;
    double transitTime = 0;
    double bandwidth = 0;
};

// One link of the matrix: the baseline's record, the current one and their difference.
struct MatrixItem {
    int32_t srcRank = 0;
    int32_t dstRank = 0;
    MatrixInfo baseline;
    MatrixInfo compare;
    MatrixInfo diff;
};

// One link of one side as the matrix query reads it: the side's figures and its two ranks.
struct MatrixLinkRow : MatrixInfo {
    int32_t srcRank = 0;
    int32_t dstRank = 0;
};

// A merged matrix kept as the two sides' rows: each link names the row of each side it shows
// (NO_ROW: none, that side's figures are zeros and its texts empty), in the order the links are
// written; its diff is compare minus baseline, rounded to four decimals. The links are cut into
// parts written side by side, `partEnds` holding where each part ends. A million links are
// written from the rows without a record of their own.
struct MatrixLinks {
    static constexpr uint32_t NO_ROW = UINT32_MAX;
    struct Link {
        uint32_t compare = NO_ROW;
        uint32_t baseline = NO_ROW;
    };
    std::vector<MatrixLinkRow> compare;
    std::vector<MatrixLinkRow> baseline;
    std::vector<Link> links;
    std::vector<size_t> partEnds;
};

// Communication times of one rank; sdmaTime and rdmaTime are not written.
struct DurationInfo {
    double startTime = 0;
    double elapseTime = 0;
    double transitTime = 0;
    double synchronizationTime = 0;
    double waitTime = 0;
    double idleTime = 0;
    double synchronizationTimeRatio = 0;
    double waitTimeRatio = 0;
    double sdmaBw = 0;
    double rdmaBw = 0;
    double sdmaTime = 0;
    double rdmaTime = 0;
};

// One communication operator of the operator-details page.
struct OperatorDetailsItem {
    std::string operatorName;
    double startTime = 0;
    double elapseTime = 0;
    double transitTime = 0;
    double synchronizationTime = 0;
    double waitTime = 0;
    double idleTime = 0;
    double synchronizationTimeRatio = 0;
    double waitTimeRatio = 0;
    double sdmaBw = 0;
    double rdmaBw = 0;
};

// One rank of the duration list.
struct DurationItem {
    std::string rankId;
    std::string dbPath;
    DurationInfo baseline;
    DurationInfo compare;
    DurationInfo diff;
};

struct DurationAdviceItem {
    std::string type;
    double avg = 0;
    double max = 0;
    double min = 0;
    double diff = 0;
    double time = 0;
};

// The duration-list result, kept whole in the result cache between pages.
struct DurationListsResponseBody {
    std::vector<DurationItem> items;
    std::vector<DurationAdviceItem> advice;
    std::optional<uint64_t> total;  // written only when set
};

// One operator of a rank's timeline.
struct OperatorTimeItem {
    std::string opName;  // the name alignment matches; not written
    uint64_t startTime = 0;
    uint64_t duration = 0;
    std::string operatorName;
};

// The order of a list: by start, then by duration, both increasing.
//   (5, 9), (4, 100), (5, 3) -> (4, 100), (5, 3), (5, 9)
bool StartsBefore(const OperatorTimeItem& left, const OperatorTimeItem& right);
void SortByStart(std::vector<OperatorTimeItem>& items);

struct OperatorListsItem {
    std::vector<OperatorTimeItem> baseline;
    std::vector<OperatorTimeItem> compare;
};

// The operator-lists result, kept whole in the result cache between pages. Entry i of
// rankIds, dbPaths and lists belong to one rank. List number 2i is rank i's compare list,
// 2i + 1 its baseline list. Every list is sorted by SortByStart; a list spans from its first
// item's start to the latest end (start + duration) of any of its items.
struct OperatorListsResponseBody {
    uint64_t minTime = UINT64_MAX;
    uint64_t maxTime = 0;
    std::optional<uint64_t> total;  // written only when set
    std::vector<std::string> rankIds;
    std::vector<std::string> dbPaths;
    std::vector<OperatorListsItem> lists;

    // Shifts the lists holding `name` so that its first occurrence ends at the same time in
    // all of them (the latest such end); nothing changes when no list holds it.
    void AlignToOperator(const std::string& name);
    // Adds each list's offset to the start of its items, then recomputes minTime and maxTime
    // over the non-empty lists. An empty map changes nothing, stale extremes included.
    void ShiftByOffsets(const std::map<uint64_t, uint64_t>& offsets);
    // The time ranges the non-empty lists cover, merged (touching ranges too), increasing.
    std::vector<std::pair<uint64_t, uint64_t>> CoveredRanges() const;
};

struct CommunicationAdvisorItem {
    std::string name;
    std::map<std::string, std::vector<std::string>> statistics;  // column title -> its cells
};

// One operator of a slow rank against the fast rank.
struct SlowRankOpItem {
    std::string name;
    double startTime = 0;
    double diffTime = 0;
    double elapseTime = 0;
    double maxStartTime = 0;
    double maxTime = 0;
};

struct SlowRankItem {
    std::string rankId;
    double totalDiffTime = 0;
    double totalElapseTime = 0;
    std::vector<SlowRankOpItem> opList;
};

// ---------------------------------------------------------------------------------------
// Responses

class BandwidthDataResponse : public Response {
public:
    BandwidthDataResponse() : Response(CMD_COMMUNICATION_BANDWIDTH) {}
    std::vector<BandwidthItem> items;
};

class DistributionResponse : public Response {
public:
    DistributionResponse() : Response(CMD_COMMUNICATION_DISTRIBUTION) {}
    std::string distributionData;
};

class MatrixGroupResponse : public Response {
public:
    MatrixGroupResponse() : Response(CMD_COMMUNICATION_MATRIX_GROUP) {}
    std::vector<MatrixGroupItem> data;
};

// A group of a thousand ranks has a million links: written straight into the text sent. A
// number that is not finite is written as 0, warned once.
class MatrixListResponse : public Response, public StreamedResponse, public SharedMessageResponse {
public:
    MatrixListResponse() : Response(CMD_COMMUNICATION_MATRIX_BANDWIDTH_INFO) {}
    bool WriteText(std::string& text) const override;
    // A piece of text for each part that holds links, written side by side; the kept body's
    // pieces copied when there is one.
    bool WriteTextPieces(std::vector<std::string>& pieces) const override;
    // A kept body shared (WriteWithSharedBody), else the text's pieces.
    bool WriteMessage(MessageText& text) const override;
    // The body alone ("matrixList" of the links below) as pieces written side by side, to be kept.
    void WriteBodyPieces(std::vector<std::string>& pieces) const;
    // "matrixList": the links of `matrixParts`, parts one after another, then those of `links`.
    std::vector<std::vector<MatrixItem>> matrixParts;
    MatrixLinks links;
    // The view's body written from its links and kept for repeats: written in place of the
    // links above.
    std::shared_ptr<const WireText> keptBody;
};

class MatrixSortOpNamesResponse : public Response {
public:
    MatrixSortOpNamesResponse() : Response(CMD_COMMUNICATION_MATRIX_SORT_OP_NAMES) {}
    std::vector<std::string> operatorNames;
};

class OperatorNamesResponse : public Response {
public:
    OperatorNamesResponse() : Response(CMD_COMMUNICATION_DURATION_OPERATOR_NAMES) {}
    std::vector<std::string> operatorNames;
};

class IterationsOrRanksResponse : public Response {
public:
    IterationsOrRanksResponse() : Response(CMD_COMMUNICATION_DURATION_ITERATIONS) {}
    std::vector<std::string> baseline;
    std::vector<std::string> compare;
};

class DurationResponse : public Response {
public:
    DurationResponse() : Response(CMD_COMMUNICATION_DURATION_LIST) {}
    DurationListsResponseBody body;
};

class OperatorListsResponse : public Response {
public:
    OperatorListsResponse() : Response(CMD_COMMUNICATION_OPERATOR_LISTS) {}
    OperatorListsResponseBody body;
};

class OperatorDetailsResponse : public Response {
public:
    OperatorDetailsResponse() : Response(CMD_COMMUNICATION_OPERATOR_DETAILS) {}

    int32_t count = 0;
    int32_t pageSize = 0;
    int32_t currentPage = 1;
    std::vector<OperatorDetailsItem> allOperators;
};

// Its tables reach tens of MB at a thousand ranks: written straight into the text sent.
class CommunicationAdvisorResponse : public Response, public StreamedResponse {
public:
    CommunicationAdvisorResponse() : Response(CMD_COMMUNICATION_ADVISOR) {}
    bool WriteText(std::string& text) const override;
    // The tables shown: the kept ones when there are, else `items`.
    const std::vector<CommunicationAdvisorItem>& Items() const { return kept != nullptr ? *kept : items; }

    std::vector<CommunicationAdvisorItem> items;
    // Tables kept for repeats, shown instead of `items` without copying them.
    std::shared_ptr<const std::vector<CommunicationAdvisorItem>> kept;
};

class CommunicationSlowRankAnalysisResponse : public Response {
public:
    CommunicationSlowRankAnalysisResponse() : Response(CMD_COMMUNICATION_SLOW_RANK_LIST) {}

    bool hasAdvice = false;
    std::string fastRankId;
    double fastTotalElapseTime = 0;
    std::vector<SlowRankItem> data;
};

}  // namespace Vorn::Protocol

#pragma once
// The detail views compared with the baseline bin file. Each fill reads the opened file's
// records (the compare side) into its response and, when the request asks for a comparison and
// the baseline's records read too, replaces them by a merge of both sides: records are matched
// by a key per view, and every matched record gets the baseline's values and "compare minus
// baseline" as its difference. Merged lists come out in hash-map order.
//
//   compare {A: 5}, baseline {A: 3, B: 2} -> A (5, 3, 2), B (0, 2, -2)
//
// Decimal texts are subtracted as texts: "10.5" - "3.25" -> "7.25", an empty side -> "".

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/SourceDetailsRecords.h"
#include "protocol/SourceMessages.h"

namespace Vorn::Module::Source {

// True when the compare side was read (the warp-stall fill is always true); otherwise `reason`
// says why, in words for the user.
bool FillLoadInfoResponse(const Protocol::SourceDetailsLoadInfoRequest& request,
                          Protocol::DetailsLoadInfoResponse& response, std::string& reason);
bool FillMemoryGraphResponse(const Protocol::DetailsMemoryGraphRequest& request,
                             Protocol::DetailsMemoryGraphResponse& response, std::string& reason);
bool FillMemoryTableResponse(const Protocol::DetailsMemoryTableRequest& request,
                             Protocol::DetailsMemoryTableResponse& response, std::string& reason);
bool FillInterCoreLoadGraphResponse(const Protocol::DetailsInterCoreLoadGraphRequest& request,
                                    Protocol::DetailsInterCoreLoadGraphResponse& response, std::string& reason);
bool FillTopWarpStallReasonResponse(const Protocol::SourceTopWarpStallReasonRequest& request,
                                    Protocol::TopWarpStallReasonResponse& response);

using LoadItems = std::vector<Protocol::CompareItem<Protocol::DetailsLoadInfoItem>>;
using MemoryUnits = std::vector<Protocol::CompareItem<Protocol::MemoryUnitInfo>>;
using TableRows = std::vector<Protocol::CompareItem<Protocol::DetailsTableRow>>;

// Baseline-only items are left out; the result's advice is empty.
Protocol::DetailsLoadInfoData MergeLoadInfoItems(const LoadItems& compare, const LoadItems& baseline);
// blockId + "_" + blockType + name.
std::string MakeLoadInfoKey(const Protocol::DetailsLoadInfoItem& item);
std::vector<Protocol::DetailsMemoryGraph> MergeMemoryGraphs(std::vector<Protocol::DetailsMemoryGraph> compare,
                                                            const std::vector<Protocol::DetailsMemoryGraph>& baseline);
Protocol::CompareItem<Protocol::L2CacheInfo> CompareL2CacheInfo(const Protocol::L2CacheInfo& compare,
                                                                const Protocol::L2CacheInfo& baseline);
Protocol::CompareItem<Protocol::ComputeUnitCycles> CompareComputeUnitCycles(
    const Protocol::ComputeUnitCycles& compare, const Protocol::ComputeUnitCycles& baseline);
MemoryUnits MergeMemoryUnits(MemoryUnits compare, const MemoryUnits& baseline);
std::vector<Protocol::DetailsMemoryTable> MergeMemoryTables(std::vector<Protocol::DetailsMemoryTable> compare,
                                                            const std::vector<Protocol::DetailsMemoryTable>& baseline);
std::vector<Protocol::MemoryTableDetail> MergeMemoryTableDetails(
    std::vector<Protocol::MemoryTableDetail> compare, const std::vector<Protocol::MemoryTableDetail>& baseline);
TableRows MergeTableRows(TableRows compare, const TableRows& baseline);
std::vector<CoreLoadDetail> MergeCoreLoadDetails(std::vector<CoreLoadDetail> compare,
                                                 const std::vector<CoreLoadDetail>& baseline);
std::vector<SubCoreLoadDetail> MergeSubCoreLoadDetails(std::vector<SubCoreLoadDetail> compare,
                                                       const std::vector<SubCoreLoadDetail>& baseline);
std::vector<Protocol::CompareItem<Protocol::TopWarpStallReason>> MergeTopWarpStallReasons(
    const std::vector<Protocol::TopWarpStallReason>& compare, const std::vector<Protocol::TopWarpStallReason>& baseline);

// compare - baseline with three decimals (more for small fractions), trailing zeros dropped;
// "" when either text is empty or the difference is not finite.
std::string SubtractDecimalText(const std::string& compare, const std::string& baseline);
// Both read as unsigned 64-bit (a bad text counts 0); the signed difference, saturated.
std::string SubtractIntegerText(const std::string& compare, const std::string& baseline);
// x - y in signed 64-bit, saturated at its bounds.
int64_t SaturatedDifference(uint64_t x, uint64_t y);
int64_t SaturatedDifference(int64_t x, int64_t y);

}  // namespace Vorn::Module::Source

// Header checks and row conversions of the four memory CSV kinds, one table of cases per kind.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/CsvUtil.h"
#include "modules/memory/MemoryCsvRows.h"
#include "tests/support/LogCapture.h"

using namespace Vorn::Module::Memory;
using Vorn::StringUtil::SplitCsvLine;
using Vorn::Test::LogCapture;

namespace {

using HeaderCheck = bool (*)(HeaderColumns&, const CsvCells&, std::string*);

// One header text with the outcome expected of one kind's check. The check is a plain function
// pointer, so the four kinds' functions share one table. A case with `accepted` true may still
// expect an error line, as the module header with the KB column alone does.
struct HeaderCase {
    HeaderCheck check;
    std::string header;
    bool accepted;
    std::vector<std::string> logged;  // error lines, in order
};

// The header's map after a check.
HeaderColumns Columns(HeaderCheck check, const std::string& header)
{
    // The check's result is dropped and no missing name is asked for (null), so a caller must pass
    // a header that the check accepts; a refused one would show up only later, as odd values from
    // the row parsers.
    HeaderColumns columns;
    check(columns, SplitCsvLine(header), nullptr);
    return columns;
}

}  // namespace

TEST(MemoryCsvHeaders, RequiredNamesOfEachKind)
{
    const std::vector<HeaderCase> cases = {
        {&CheckOperatorMemoryHeader, "Name,Size(KB),Allocation Time(us),Duration(us),Device Type", true, {}},
        // Other order and extra columns.
        {&CheckOperatorMemoryHeader, "Extra,Duration(us),Size(KB),Allocation Time(us),Name", true, {}},
        {&CheckOperatorMemoryHeader, "Name,Size(KB),Allocation Time(us)", false,
         {"The file lacks a parameter column : Duration(us)"}},
        // Names are compared as they are: no trimming, no case folding.
        {&CheckOperatorMemoryHeader, " Name,Size(KB),Allocation Time(us),Duration(us)", false,
         {"The file lacks a parameter column : Name"}},
        {&CheckMemoryRecordHeader, "Component,Timestamp(us),Device Type,Total Allocated(MB),Total Reserved(MB)", true,
         {}},
        // "Component" first picks the MB list; only the first missing name is reported.
        {&CheckMemoryRecordHeader, "Component,Timestamp(us),Total Allocated(MB),Stream Ptr", false,
         {"The file lacks a parameter column : Device Type"}},
        // Any other first cell picks the KB list.
        {&CheckMemoryRecordHeader, "Device_id,Component,Timestamp(us),Total Allocated(KB),Total Reserved(KB),Device",
         true, {}},
        {&CheckMemoryRecordHeader, " Component,Timestamp(us),Device Type,Total Allocated(MB),Total Reserved(MB)",
         false, {"The file lacks a parameter column : Component"}},
        {&CheckStaticOpMemHeader, "Device_id,Op Name,Model Name,Graph ID,Node Index Start,Node Index End,Size(KB)",
         true, {}},
        {&CheckStaticOpMemHeader, "Device_id,Op Name,Model Name,Graph ID,Node Index Start,Size(KB)", false,
         {"The file lacks a parameter column : Node Index End"}},
        {&CheckNpuModuleMemHeader, "Component,Timestamp(us),Total Reserved(MB),Device", true, {}},
        {&CheckNpuModuleMemHeader, "Component,Timestamp(us),Total Reserved(MB),Total Reserved(KB),Device", true, {}},
        // The KB column alone: the first list's miss is logged, the second list accepts.
        {&CheckNpuModuleMemHeader, "Component,Timestamp(us),Total Reserved(KB),Device", true,
         {"The file lacks a parameter column : Total Reserved(MB)"}},
        {&CheckNpuModuleMemHeader, "Component,Timestamp(us),Device", false,
         {"The file lacks a parameter column : Total Reserved(MB)",
          "The file lacks a parameter column : Total Reserved(KB)"}},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the lines of one header out of the comparison for
        // the next. It has to exist before the check runs, since the check writes those lines.
        const LogCapture log;
        HeaderColumns columns;
        std::string missing;
        EXPECT_EQ(c.check(columns, SplitCsvLine(c.header), &missing), c.accepted) << c.header;
        EXPECT_EQ(log.Messages(), c.logged) << c.header;
        // A refused header names its first missing column, as its first error line does.
        if (!c.accepted) {
            // `front()` needs at least one expected line, so a refused case must not have an empty
            // list. For the module header that lacks both units two lines are logged, but
            // `missing` holds "Total Reserved(MB)", the miss of the first list, not the KB name of
            // the second.
            EXPECT_EQ("The file lacks a parameter column : " + missing, c.logged.front()) << c.header;
        }
    }
    HeaderColumns columns;
    EXPECT_FALSE(CheckOperatorMemoryHeader(columns, {}));
}

TEST(MemoryCsvHeaders, RepeatedNameKeepsItsLaterIndex)
{
    const auto columns = Columns(&CheckOperatorMemoryHeader, "Name,Size(KB),Allocation Time(us),Duration(us),Name");
    // The header has five cells but four distinct names, so the map has four entries and "Name"
    // moves from index 0 to index 4.
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns.at("Name"), 4u);
    // A row with one cell per distinct name has no cell 4: the name reads as missing.
    const auto row = ParseOperatorMemoryRow(columns, SplitCsvLine("a,1,2,3"));
    EXPECT_EQ(row.name, "");
    EXPECT_EQ(row.size, 1.0);
}

TEST(MemoryCsvCells, DeviceNumberAndTimestampConversions)
{
    // The prefix is taken off in its exact form, upper case and with the colon; other text comes
    // back unchanged. "NPU:" alone leaves an empty string.
    EXPECT_EQ(StripNpuPrefix("NPU:3"), "3");
    EXPECT_EQ(StripNpuPrefix("npu:3"), "npu:3");
    EXPECT_EQ(StripNpuPrefix("3"), "3");
    EXPECT_EQ(StripNpuPrefix("NPU:"), "");
    EXPECT_EQ(StripNpuPrefix("NPU"), "NPU");

    const auto columns = Columns(&CheckNpuModuleMemHeader, "Component,Timestamp(us),Total Reserved(MB),Device");
    struct Case {
        std::string reserved;
        double megabytes;
        std::string timestamp;
        int64_t nanoseconds;
    };
    // Each entry pairs two independent inputs, one for each conversion. Timestamps are
    // microseconds turned into whole nanoseconds: "12.5" gives 12500, while "0.0004" is 0.4 ns and
    // gives 0. Reading stops where the text no longer fits a number, so "12.5.6" counts as 12.5
    // and "1.-5" as 1. "9007199254740993.25" lies past 2^53, where a double cannot hold every
    // whole number, yet its result still ends in 993250.
    const std::vector<Case> cases = {
        {"12.5", 12.5, "12.5", 12500},
        {"12.5 MB", 12.5, "1000", 1000000},
        {" 7", 7, " 7 us", 7000},
        {"N/A", 0, "N/A", 0},
        {"-", 0, "-", 0},
        {"1e3", 1000, "0.25", 250},
        // From 10^12 microseconds on, the point moves in text: no digit is lost.
        {"0", 0, "1712195495519695.8", 1712195495519695800},
        {"-2.5", -2.5, "1000000000000.001", 1000000000000001},
        {"1", 1, "-0.5", -500},
        {"1", 1, "1e3", 1000000},
        {"1", 1, "12.5.6", 12500},
        {"1", 1, "1.-5", 1000},
        {"1", 1, "+-5", 0},
        {"1", 1, "0.0004", 0},
        {"1", 1, "9007199254740993.25", 9007199254740993250},
    };
    for (const auto& c : cases) {
        // The cells are handed over directly, without splitting a line. The added "x" makes the
        // reserved text end in something that is no number: "12.5x" must still read as 12.5 and
        // "N/Ax" as 0. The 1024.0 does not change the value here, since the header has the MB
        // column.
        const auto row = ParseNpuModuleMemRow(columns, {"APP", c.timestamp, c.reserved + "x", "NPU:1"}, 1024.0);
        EXPECT_EQ(row.total_reserved, c.megabytes) << c.reserved;
        EXPECT_EQ(row.timestamp, c.nanoseconds) << c.timestamp;
        EXPECT_EQ(row.deviceId, "1");
    }
}

TEST(MemoryCsvRows, OperatorMemory)
{
    // MB totals, no release time, no active columns: release = allocation + duration.
    auto columns = Columns(&CheckOperatorMemoryHeader,
                           "Name,Size(KB),Allocation Time(us),Duration(us),Allocation Total Allocated(MB),"
                           "Allocation Total Reserved(MB),Release Total Allocated(MB),Release Total Reserved(MB),"
                           "Device Type");
    // The quoted comma does not split the cell and the quotes stay in place, so the line gives
    // nine cells for nine columns and the name is stored with its quotes.
    auto row = ParseOperatorMemoryRow(columns, SplitCsvLine("\"MatMul, fused\",64,1000,2.5,1.5,2.5,3.5,4.5,NPU:3"));
    EXPECT_EQ(row.name, "\"MatMul, fused\"");
    EXPECT_EQ(row.size, 64.0);
    EXPECT_EQ(row.allocationTime, 1000000);
    EXPECT_EQ(row.duration, 2.5);
    // Times are stored in nanoseconds while the duration stays in microseconds: 1000 us becomes
    // 1000000, 2.5 us adds 2500, and the sum is 1002500.
    EXPECT_EQ(row.releaseTime, 1002500);
    EXPECT_EQ(row.allocationTotalAllocated, 1.5);
    EXPECT_EQ(row.allocationTotalReserved, 2.5);
    EXPECT_EQ(row.releaseTotalAllocated, 3.5);
    EXPECT_EQ(row.releaseTotalReserved, 4.5);
    EXPECT_EQ(row.allocationTotalActive, 0.0);
    EXPECT_EQ(row.releaseTotalActive, 0.0);
    EXPECT_EQ(row.activeReleaseTime, 0);
    EXPECT_EQ(row.activeDuration, 0.0);
    EXPECT_EQ(row.streamPtr, "");
    EXPECT_EQ(row.deviceId, "3");

    // KB totals with the release, active and stream columns, device from "Device".
    columns = Columns(&CheckOperatorMemoryHeader,
                      "Name,Size(KB),Allocation Time(us),Release Time(us),Active Release Time(us),Duration(us),"
                      "Active Duration(us),Allocation Total Allocated(KB),Allocation Total Reserved(KB),"
                      "Allocation Total Active(MB),Release Total Allocated(KB),Release Total Reserved(KB),"
                      "Release Total Active(MB),Stream Ptr,Device_id,Device");
    row = ParseOperatorMemoryRow(columns,
                                 SplitCsvLine("add,1,10,20,15,10,5,1024,2048,7,512,256,8,0xabc,0,NPU:1"));
    EXPECT_EQ(row.releaseTime, 20000);
    EXPECT_EQ(row.activeReleaseTime, 15000);
    EXPECT_EQ(row.activeDuration, 5.0);
    EXPECT_EQ(row.allocationTotalAllocated, 1.0);
    EXPECT_EQ(row.allocationTotalReserved, 2.0);
    // The unit is taken per column, not per file: the active totals come from MB columns and 7
    // stays 7.0, while the KB totals beside them are divided by 1024, so 512 becomes 0.5.
    EXPECT_EQ(row.allocationTotalActive, 7.0);
    EXPECT_EQ(row.releaseTotalAllocated, 0.5);
    EXPECT_EQ(row.releaseTotalReserved, 0.25);
    EXPECT_EQ(row.releaseTotalActive, 8.0);
    EXPECT_EQ(row.streamPtr, "0xabc");
    // "Device_id" holds 0 and "Device" holds "NPU:1"; the row takes its device from "Device".
    EXPECT_EQ(row.deviceId, "1");
}

TEST(MemoryCsvRows, MemoryRecordUnitsFollowDeviceId)
{
    auto columns = Columns(&CheckMemoryRecordHeader,
                           "Component,Timestamp(us),Total Allocated(MB),Total Reserved(MB),Device Type");
    auto row = ParseMemoryRecordRow(columns, SplitCsvLine("APP,12.5,3,4,NPU:2"));
    EXPECT_EQ(row.component, "APP");
    EXPECT_EQ(row.timestamp, 12500);
    EXPECT_EQ(row.total_allocated, 3.0);
    EXPECT_EQ(row.total_reserve, 4.0);
    EXPECT_EQ(row.total_active, 0.0);
    EXPECT_EQ(row.deviceId, "2");
    EXPECT_EQ(row.stream, "");

    columns = Columns(&CheckMemoryRecordHeader,
                      "Device_id,Component,Timestamp(us),Total Allocated(KB),Total Reserved(KB),Total Active(KB),"
                      "Stream Ptr,Device");
    // With "Device_id" as the first column the totals are in KB, so 512 becomes 0.5. The device
    // again comes from "Device", 5, and not from the leading 0.
    row = ParseMemoryRecordRow(columns, SplitCsvLine("0,ZEVK,1,1024,2048,512,0x1,NPU:5"));
    EXPECT_EQ(row.total_allocated, 1.0);
    EXPECT_EQ(row.total_reserve, 2.0);
    EXPECT_EQ(row.total_active, 0.5);
    EXPECT_EQ(row.stream, "0x1");
    EXPECT_EQ(row.deviceId, "5");
}

TEST(MemoryCsvRows, StaticOpMemNodeIndices)
{
    const auto columns = Columns(&CheckStaticOpMemHeader,
                                 "Device_id,Op Name,Model Name,Graph ID,Node Index Start,Node Index End,Size(KB)");
    struct Case {
        std::string cell;
        int64_t index;
    };
    // The leading whole number counts, so "12.9" loses its fraction and text without a number
    // gives 0. The last text is beyond the range of int64_t and gives 0 too, not the largest
    // value.
    const std::vector<Case> cases = {{"12", 12},  {"12abc", 12}, {"12.9", 12},
                                     {"abc", 0},  {" -3", -3},   {"99999999999999999999", 0}};
    for (const auto& c : cases) {
        // One text goes into both index columns, which holds start and end to the same conversion.
        // "NPU:0" loses its prefix in "Device_id" as well.
        const auto row = ParseStaticOpMemRow(columns, {"NPU:0", "TOTAL", "m", "7", c.cell, c.cell, "2.5 KB"});
        EXPECT_EQ(row.nodeIndexStart, c.index) << c.cell;
        EXPECT_EQ(row.nodeIndexEnd, c.index) << c.cell;
        EXPECT_EQ(row.size, 2.5);
        EXPECT_EQ(row.opName, "TOTAL");
        EXPECT_EQ(row.graphId, "7");
        EXPECT_EQ(row.deviceId, "0");
    }
}

TEST(MemoryCsvRows, NpuModuleMemUnits)
{
    auto columns = Columns(&CheckNpuModuleMemHeader, "Component,Timestamp(us),Total Reserved(KB),Device");
    EXPECT_EQ(ParseNpuModuleMemRow(columns, SplitCsvLine("LOGGER,1,2048,NPU:0"), 1024.0).total_reserved, 2.0);
    // Both columns: the MB value as it is.
    columns = Columns(&CheckNpuModuleMemHeader, "Component,Timestamp(us),Total Reserved(MB),Total Reserved(KB),Device");
    // The KB cell would give 2048 / 1024 = 2.0, so 3.0 shows which column was taken.
    EXPECT_EQ(ParseNpuModuleMemRow(columns, SplitCsvLine("LOGGER,1,3,2048,NPU:0"), 1024.0).total_reserved, 3.0);
}

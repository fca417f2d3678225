// Kernel CSV lines to rows without a database: the split, the header choices, the value
// conversions and the counter headers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/operator/KernelParse.h"
#include "tests/support/LogCapture.h"

namespace {

using Vorn::Module::Summary::KernelDetailRow;
using Vorn::Module::Summary::KernelFileState;
using Vorn::Module::Summary::KernelParse;
using Strings = std::vector<std::string>;

// The first 17 columns are the base columns and the last three are counters. The CounterHeaders
// test cuts the list at 17, so a base column added or removed here has to change that number too.
const Strings KERNEL_HEADER = {"Device_id", "Step Id", "Task ID", "Name", "Type", "OP State", "Accelerator Core",
                               "Start Time(us)", "Duration(us)", "Wait Time(us)", "Block Dim", "Input Shapes",
                               "Input Data Types", "Input Formats", "Output Shapes", "Output Data Types",
                               "Output Formats", "aicore_time(us)", "mac_ratio(%)", "ub_read_bw(GB/s)"};
// The other layout, with its own column names and no device column, so a row read under it takes
// its device from the caller.
const Strings SUMMARY_HEADER = {"Op Name", "OP Type", "Task Type", "Task Start Time(us)", "Task Duration(us)",
                                "Task Wait Time(us)", "Block Num"};

// The helper returns a value, so it can only use EXPECT: a refused header is reported and the
// state is returned as it stands.
KernelFileState Analysed(const Strings& header)
{
    KernelFileState state;
    std::string error;
    EXPECT_TRUE(KernelParse::AnalyseHeaders(header, state, error)) << error;
    return state;
}

// Analyses the header anew for each row. The device "7" stands out from the values in the fields,
// which shows where a row's device came from.
KernelDetailRow Row(const Strings& header, const Strings& fields, const std::string& device = "7")
{
    return KernelParse::ConvertRow(Analysed(header), fields, device);
}

TEST(KernelCsvRows, SplitCsvLine)
{
    struct Case {
        std::string line;
        Strings fields;
        bool trailingComma;
    };
    // Quotes shield a comma, and a field before the last keeps its quotes while the last one loses
    // them: compare "b,c" in the first and third cases. A comma at the end adds no empty field but
    // sets the flag, so "a,b," gives two fields and true. An empty line has no fields at all, a
    // final carriage return is dropped, and a doubled quote inside a field disappears.
    const Case cases[] = {
        {"a,\"b,c\",d", {"a", "\"b,c\"", "d"}, false},
        {"a,b,", {"a", "b"}, true},
        {"a,\"b,c\"", {"a", "b,c"}, false},
        {"a,,c", {"a", "", "c"}, false},
        {"a,b\r", {"a", "b"}, false},
        {"", {}, false},
        {",", {""}, true},
        {"\"x\"\"y\",z", {"\"xy\"", "z"}, false},
    };
    for (const auto& item : cases) {
        // Reset for each case, so a true left by the case before cannot stand in for this one.
        bool trailing = false;
        EXPECT_EQ(KernelParse::SplitCsvLine(item.line, &trailing), item.fields) << item.line;
        EXPECT_EQ(trailing, item.trailingComma) << item.line;
    }
}

TEST(KernelCsvRows, AFullKernelDetailsLineFillsEveryField)
{
    const auto state = Analysed(KERNEL_HEADER);
    // Each bracket and the slash become an underscore and the percent sign becomes PCT, so
    // "mac_ratio(%)" turns into "mac_ratio_PCT_" and "ub_read_bw(GB/s)" into "ub_read_bw_GB_s_".
    EXPECT_EQ(state.counterHeaders, (Strings{"aicore_time_us_", "mac_ratio_PCT_", "ub_read_bw_GB_s_"}));
    const auto row = KernelParse::ConvertRow(state,
                                             {"3", "1", "42", "Conv", "Conv2D", "dynamic", "AI_CORE", "1712.5",
                                              "12.5", "0.25", "8", "1,3", "FLOAT", "NCHW", "1,8", "FLOAT16", "ND",
                                              "10.5", "0.5", "1.25"},
                                             "7");
    // The line's own device "3" wins over the default "7" passed to ConvertRow.
    EXPECT_EQ(row.deviceId, "3");
    EXPECT_EQ(row.stepId, "1");
    EXPECT_EQ(row.taskId, "42");
    EXPECT_EQ(row.name, "Conv");
    EXPECT_EQ(row.opType, "Conv2D");
    EXPECT_EQ(row.opState, "dynamic");
    EXPECT_EQ(row.acceleratorCore, "AI_CORE");
    // Starts are kept as whole nanoseconds, so 1712.5 us becomes 1712500, while durations and
    // waits stay in microseconds as doubles.
    EXPECT_EQ(row.startTime, 1712500);
    EXPECT_DOUBLE_EQ(row.duration, 12.5);
    EXPECT_DOUBLE_EQ(row.waitTime, 0.25);
    EXPECT_EQ(row.blockNum, 8);
    EXPECT_EQ(row.inputShapes, "1,3");
    EXPECT_EQ(row.inputDataTypes, "FLOAT");
    EXPECT_EQ(row.inputFormats, "NCHW");
    EXPECT_EQ(row.outputShapes, "1,8");
    EXPECT_EQ(row.outputDataTypes, "FLOAT16");
    EXPECT_EQ(row.outputFormats, "ND");
    // Counter values remain text, in the order of the counter headers; nothing is converted, so
    // "10.5" is stored as read.
    EXPECT_EQ(row.counterValues, (Strings{"10.5", "0.5", "1.25"}));
}

TEST(KernelCsvRows, HeaderChoices)
{
    // Both spellings of the start and of the block count are present with different values (1 and
    // 2, 4 and 5), so the result shows which column was used.
    const Strings both = {"Name", "Type", "Accelerator Core", "Start Time(us)", "Task Start Time(us)",
                          "Duration(us)", "Wait Time(us)", "Block Dim", "Block Num"};
    const auto row = Row(both, {"n", "t", "AI_CORE", "1", "2", "3", "0", "4", "5"});
    EXPECT_EQ(row.blockNum, 5) << "Block Num wins over Block Dim";
    EXPECT_EQ(row.startTime, 2000) << "Task Start Time wins over Start Time";

    // Twelve columns holding both layouts at once. The first seven values belong to the op-summary
    // names and the last five to the kernel-detail names, so a duration of 6 and not 9 shows that
    // the layout is chosen as a whole and not column by column.
    Strings mixed = SUMMARY_HEADER;
    mixed.insert(mixed.end(), {"Name", "Type", "Accelerator Core", "Duration(us)", "Wait Time(us)"});
    const auto layout = Row(mixed, {"sum", "ST", "AI_VECTOR", "5", "6", "0", "2", "det", "DT", "AI_CORE", "9", "0"});
    EXPECT_EQ(layout.name, "sum") << "the op-summary layout decides";
    EXPECT_EQ(layout.acceleratorCore, "AI_VECTOR");
    EXPECT_DOUBLE_EQ(layout.duration, 6);

    const auto summary = Row(SUMMARY_HEADER, {"Add", "Add", "AI_VECTOR", "10", "1", "0", "2"}, "5");
    EXPECT_EQ(summary.deviceId, "5") << "no Device_id: the rank's default device";
    EXPECT_EQ(summary.blockNum, 2);
}

TEST(KernelCsvRows, ValueConversions)
{
    const Strings header = {"Name", "Type", "Accelerator Core", "Start Time(us)", "Duration(us)", "Wait Time(us)",
                            "Block Dim"};
    struct Case {
        std::string start;
        std::string duration;
        std::string block;
        int64_t startNs;
        double durationUs;
        int64_t blockNum;
    };
    // Start, duration and block count follow different rules. A duration or block count takes its
    // leading number, so "12.5ab" is 12.5 and "8x" is 8. A start is cut after three decimals, not
    // rounded (12.34567 gives 12345), and the exponent form gives 0. The long start must survive
    // to the last digit: near 1.7e15 a double moves in steps of 0.25 and would lose the .123. A
    // block count too large for 64 bits becomes 0.
    const Case cases[] = {
        {"12.3", "12.5ab", "8x", 12300, 12.5, 8},
        {"12.34567", "", " -3", 12345, 0, -3},
        {"1.5e3", "abc", "", 0, 0, 0},
        {"", "7", "z", 0, 7, 0},
        {"1712195495519695.123", "0.001", "99999999999999999999", 1712195495519695123, 0.001, 0},
    };
    for (const auto& item : cases) {
        const auto row = Row(header, {"n", "t", "c", item.start, item.duration, "0", item.block});
        EXPECT_EQ(row.startTime, item.startNs) << item.start;
        EXPECT_DOUBLE_EQ(row.duration, item.durationUs) << item.duration;
        EXPECT_EQ(row.blockNum, item.blockNum) << item.block;
    }
}

TEST(KernelCsvRows, CounterHeaders)
{
    struct Case {
        Strings counters;
        bool accepted;
        Strings normalized;
    };
    // These names become column names of the kernel table, so a quote, a semicolon or a double
    // dash refuses the header. Two different units in one name are accepted while the same unit
    // twice is not; a space stays, and a carriage return at the end is dropped. One bad name
    // refuses the whole header and leaves the output empty, even though the first counter is good.
    const Case cases[] = {
        {{"aicore_time(us)", "x(%)(us)"}, true, {"aicore_time_us_", "x_PCT__us_"}},
        {{"aicore_time(us)", "a(us)(us)"}, false, {}},
        {{"aicore_time(us)", "a--b"}, false, {}},
        {{"aicore_time(us)", "mac ratio"}, true, {"aicore_time_us_", "mac ratio"}},
        {{"aicore_time(us)", "q\"uote"}, false, {}},
        {{"aicore_time(us)", "x\"; DROP TABLE kernel_detail; --"}, false, {}},
        {{"aicore_time(us)", "a(KB)\r"}, true, {"aicore_time_us_", "a_KB_"}},
    };
    for (const auto& item : cases) {
        Strings header = KERNEL_HEADER;
        // Keeps the 17 base columns and drops the three counters, so the case's own counters are
        // the only ones.
        header.resize(17);
        header.insert(header.end(), item.counters.begin(), item.counters.end());
        Strings normalized;
        EXPECT_EQ(KernelParse::NormalizePmuHeader(header, normalized), item.accepted) << item.counters.back();
        EXPECT_EQ(normalized, item.normalized) << item.counters.back();
    }
    Strings wide = KERNEL_HEADER;
    // The loop stops at one column over the limit, 101 columns. Removing the last one then tests
    // the limit itself, so both sides of the border are covered with otherwise equal headers.
    for (int i = 0; wide.size() <= KernelParse::MAX_HEADER_FIELDS; ++i) {
        wide.push_back("c" + std::to_string(i));
    }
    Strings none;
    EXPECT_FALSE(KernelParse::NormalizePmuHeader(wide, none)) << "more than 100 columns";
    wide.pop_back();
    EXPECT_TRUE(KernelParse::NormalizePmuHeader(wide, none)) << "100 columns";
}

TEST(KernelCsvRows, RefusedHeaders)
{
    Vorn::Test::LogCapture log;
    struct Case {
        Strings header;
        std::string cause;
    };
    Strings twice = SUMMARY_HEADER;
    twice.push_back("Op Name");
    // Column names are matched with their case, so one lower-case name is enough for a base column
    // to count as missing.
    Strings lowerCase = SUMMARY_HEADER;
    lowerCase[0] = "op name";
    const Case cases[] = {
        {{"a", "b"}, "base columns"},
        {lowerCase, "base columns"},
        {twice, "twice"},
    };
    for (const auto& item : cases) {
        KernelFileState state;
        std::string error;
        EXPECT_FALSE(KernelParse::AnalyseHeaders(item.header, state, error));
        // The cause is searched within the message, which ties each refusal to its own reason and
        // leaves the rest of the wording free.
        EXPECT_NE(error.find(item.cause), std::string::npos) << error;
    }
    EXPECT_TRUE(log.Contains("Failed to check base head field."));
}

TEST(KernelCsvRows, NotificationIdsAndRankListKeys)
{
    using Ids = std::vector<std::string>;
    // A single id that equals the database path is passed on unchanged. Other ids are joined as
    // prefix, path, two underscores and id, and no ids give an empty list.
    EXPECT_EQ(KernelParse::NotificationIds({"/a/x.db"}, "/a/x.db"), Ids{"/a/x.db"});
    EXPECT_EQ(KernelParse::NotificationIds({"0", "1"}, "/a/x.db"), (Ids{"[DRAVIK]/a/x.db__0", "[DRAVIK]/a/x.db__1"}));
    EXPECT_EQ(KernelParse::NotificationIds({}, "/a/x.db"), Ids{});
    // The way back from such an id to its path. The cut is made at the last double underscore, so
    // the folder "a__b" survives, and with no double underscore only the prefix goes. A key
    // without the prefix comes back as it is.
    EXPECT_EQ(KernelParse::RankListKey("[DRAVIK]/a/x.db__0"), "/a/x.db");
    EXPECT_EQ(KernelParse::RankListKey("[DRAVIK]/a__b/x.db__10"), "/a__b/x.db");
    EXPECT_EQ(KernelParse::RankListKey("[DRAVIK]plain"), "plain");
    EXPECT_EQ(KernelParse::RankListKey("/a/x.db"), "/a/x.db");
}

}  // namespace

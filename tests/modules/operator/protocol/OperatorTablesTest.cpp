// The export layouts with their row writers and cell guard, and the comparators of the
// comparison rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modules/operator/OperatorTables.h"

using namespace Vorn::Module::Operator;
using namespace Vorn::Protocol;

namespace {

// Fields of one CSV line as a spreadsheet reads it: quoted fields may hold commas, doubled
// quotes and line breaks.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text)
{
    // Starts with one open line so that back() is valid from the first character on.
    std::vector<std::vector<std::string>> lines(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Two quotes inside a quoted field stand for one, and the extra step skips the second.
            // Without it, the second quote would close the field early.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            lines.back().push_back(field);
            field.clear();
        } else if (c == '\n') {
            // No comma follows the last field of a line, so it is stored here. Line breaks inside
            // quotes never get this far, as the quoted branch takes them first.
            lines.back().push_back(field);
            field.clear();
            lines.emplace_back();
        } else {
            field += c;
        }
    }
    // Text that lacks its final line end would lose its last line here, so a caller that counts
    // lines also notices a missing end.
    lines.pop_back();  // after the last line end
    return lines;
}

// Any field text other than "name" fills startTime, which is why the callers can pass just "s".
OperatorDetailCmpInfoRes DiffRow(const std::string& field, const std::string& value)
{
    OperatorDetailCmpInfoRes row;
    if (field == "name") {
        row.diff.name = value;
    } else {
        row.diff.startTime = value;
    }
    return row;
}

// The statistic comparators take a function that picks the part of the row to order by. This one
// picks `compare` and returns a reference into the row, not a copy.
const OperatorStatisticInfoRes& Compare(const OperatorStatisticCmpInfoRes& row)
{
    return row.compare;
}

}  // namespace

TEST(OperatorTables, EachGroupFindsOneLayout)
{
    // Each group must be found in one of the two tables and be absent from the other.
    for (const std::string group : {"Operator Type", "Input Shape", "Communication Operator Type"}) {
        EXPECT_EQ(StatisticCsvHandles().count(group), 1u) << group;
        EXPECT_EQ(DetailCsvHandles().count(group), 0u) << group;
    }
    for (const std::string group : {"Operator", "Communication Operator"}) {
        EXPECT_EQ(DetailCsvHandles().count(group), 1u) << group;
        EXPECT_EQ(StatisticCsvHandles().count(group), 0u) << group;
    }
    // The lookup is case-sensitive.
    EXPECT_EQ(DetailCsvHandles().count("operator"), 0u);
    EXPECT_EQ(DetailCsvHandles().at("Operator").columns[6], "blockDim");
}

TEST(OperatorTables, OperatorHeaderAndRowCarryTheCountersInNameOrder)
{
    const DetailCsvHandle& layout = DetailCsvHandles().at("Operator");
    // The counter names go in as b, a and come out as a, b. The row writer has to use the same
    // order, or values would land under the wrong heading.
    const std::string header = BuildCsvHeader(layout.columns, {"b", "a"});
    EXPECT_EQ(header,
              "name,type,accCore,startTime,duration,waitTime,blockDim,inputShape,inputType,inputFormat,outputShape,"
              "outputType,outputFormat,a,b\n");
    // The first two members are empty and do not appear in the line. The next 13 fill the fixed
    // columns, and the counters follow by name: a gives 1, then b gives 2.
    OperatorDetailInfoRes row{"", "", "Add", "Add", "AIV", "1.5", "2.000", "0.000", "8", "8", "FLOAT16", "ND", "8",
                              "FLOAT16", "ND", {{"b", "2"}, {"a", "1"}}};
    EXPECT_EQ(layout.writer(row), "Add,Add,AIV,1.5,2.000,0.000,8,8,FLOAT16,ND,8,FLOAT16,ND,1,2\n");
}

TEST(OperatorTables, CellGuardAndQuoting)
{
    // A leading = or @ gets a backslash. A leading + or - gets one only if the text is no number:
    // -5 stays, -x becomes \-x. An = further in is left alone. A comma, quote or line break puts
    // the cell in quotes, and the backslash then goes inside them, as in the case with =1 and a
    // line break.
    const struct {
        const char* text;
        const char* cell;
    } cases[] = {
        {"=SUM(A1)", "\\=SUM(A1)"}, {"-5", "-5"},       {"+3.5", "+3.5"},         {"-x", "\\-x"},
        {"@x", "\\@x"},             {"a=b", "a=b"},      {"", ""},                 {"1,64;32", "\"1,64;32\""},
        {"a\"b", "\"a\"\"b\""},     {"=1\n2", "\"\\=1\n2\""}, {"x,=HYPERLINK(1)", "\"x,=HYPERLINK(1)\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeCsvCell(c.text), c.cell) << c.text;
    }
}

TEST(OperatorTables, EveryLineHasAsManyCellsAsItsHeader)
{
    // Commas, a quote and a leading = are placed in the cells because each could change the number
    // of cells if written raw.
    const OperatorStatisticInfoRes statistic{"Add,1", "=cmd", "1,64;32", "AI\"C", "1", "2", "3", "4", "5"};
    OperatorDetailInfoRes detail{"", "", "a,b", "t\nu", "AIV", "NA", "1", "2", "3", "1,2", "x", "y", "3,4", "z", "w",
                                 {{"c1", "=1\n2"}, {"c2", "7,8"}}};
    std::string file;
    size_t expectedCells = 0;
    // Reads both variables by reference, so each layout must set the file and the expected count
    // before calling it. A failed ASSERT leaves only this lambda, and the remaining layouts are
    // still checked.
    const auto check = [&file, &expectedCells] {
        const auto lines = ReadCsv(file);
        ASSERT_EQ(lines.size(), 2u) << file;
        EXPECT_EQ(lines[1].size(), expectedCells) << file;
        EXPECT_EQ(lines[0].size(), expectedCells) << file;
    };
    for (const auto& [group, layout] : StatisticCsvHandles()) {
        expectedCells = layout.columns.size();
        file = BuildCsvHeader(layout.columns, {}) + layout.writer(statistic);
        check();
    }
    const auto& operatorLayout = DetailCsvHandles().at("Operator");
    // The two extra cells are the counters c1 and c2: 13 fixed columns make 15 cells.
    expectedCells = operatorLayout.columns.size() + 2;
    file = BuildCsvHeader(operatorLayout.columns, {"c1", "c2"}) + operatorLayout.writer(detail);
    check();
    // Counters are written by name, so c2 comes last, and its comma must not have split it in two.
    EXPECT_EQ(ReadCsv(file)[1].back(), "7,8");
    // The same detail row still carries two counters, but this layout must write only its own
    // columns.
    const auto& communication = DetailCsvHandles().at("Communication Operator");
    expectedCells = communication.columns.size();
    file = BuildCsvHeader(communication.columns, {}) + communication.writer(detail);
    check();
}

TEST(OperatorTables, ComparatorsOrderNumbersByValueWithTextsLast)
{
    const auto& desc = DetailDescCompareFunctions().at("startTime");
    const auto& asce = DetailAsceCompareFunctions().at("startTime");
    // As texts, "9.5" would rank above "10"; by value, 10 is larger. "NA" is no number and goes
    // last in both directions, so ascending is not simply descending reversed.
    std::vector<OperatorDetailCmpInfoRes> rows = {DiffRow("s", "9.5"), DiffRow("s", "NA"), DiffRow("s", "10")};
    const auto starts = [&rows] {
        std::vector<std::string> texts;
        for (const auto& row : rows) {
            texts.push_back(row.diff.startTime);
        }
        return texts;
    };
    std::sort(rows.begin(), rows.end(), desc);
    EXPECT_EQ(starts(), (std::vector<std::string>{"10", "9.5", "NA"}));
    std::sort(rows.begin(), rows.end(), asce);
    EXPECT_EQ(starts(), (std::vector<std::string>{"9.5", "10", "NA"}));

    const auto& byName = DetailAsceCompareFunctions().at("name");
    EXPECT_TRUE(byName(DiffRow("name", "Add"), DiffRow("name", "AddN")));
    // Upper case sorts before lower case, since Z is byte 90 and a is byte 97.
    EXPECT_TRUE(byName(DiffRow("name", "Z"), DiffRow("name", "a")));
    // Byte 0xC3 is 195 unsigned but -61 as a signed char, which would wrongly put it before a.
    EXPECT_TRUE(byName(DiffRow("name", "a"), DiffRow("name", "\xc3\xa9")));  // bytes compare unsigned

    OperatorStatisticCmpInfoRes number;
    number.compare.count = "3";
    OperatorStatisticCmpInfoRes empty;
    // An empty count is treated like a text: it follows the number in both tables, and two empty
    // counts are equal, so neither comes first.
    for (const auto* table : {&StatisticDescCompareFunctions(), &StatisticAsceCompareFunctions()}) {
        const auto& byCount = table->at("count");
        EXPECT_TRUE(byCount(number, empty, Compare));
        EXPECT_FALSE(byCount(empty, number, Compare));
        EXPECT_FALSE(byCount(empty, empty, Compare));
    }
    // Keys must match exactly, including case. A caller has to test for the key first, because
    // at() throws for one that is not there.
    EXPECT_EQ(DetailDescCompareFunctions().count("blockNum"), 0u);
    EXPECT_EQ(StatisticAsceCompareFunctions().count("Count"), 0u);
    EXPECT_EQ(DetailAsceCompareFunctions().size(), 8u);
    EXPECT_EQ(StatisticDescCompareFunctions().size(), 9u);
}

TEST(OperatorTables, EveryComparatorIsAStrictOrderOnGeneratedRows)
{
    // The fixed seed repeats the same rows on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    // Mixes plain numbers with near-numbers such as " 3", "3 " and "1e2". With 12 texts for 200
    // rows, equal values are certain to occur in every column.
    const std::vector<std::string> texts = {"", "NA", "Add", "add", "10", "9.5", "-1", "1e2", " 3", "3 ", "abc", "0"};
    const auto pick = [&] { return texts[random() % texts.size()]; };
    std::vector<OperatorDetailCmpInfoRes> details(200);
    std::vector<OperatorStatisticCmpInfoRes> statistics(200);
    for (auto& row : details) {
        row.diff = {pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick(),
                    pick(), pick(), pick(), {}};
    }
    for (auto& row : statistics) {
        row.compare = {pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick()};
    }
    for (const auto* table : {&DetailDescCompareFunctions(), &DetailAsceCompareFunctions()}) {
        for (const auto& [key, less] : *table) {
            // std::sort has undefined behavior if the comparator is not a strict weak order. Each
            // key starts from the order that the previous key left.
            std::sort(details.begin(), details.end(), less);
            EXPECT_TRUE(std::is_sorted(details.begin(), details.end(), less)) << key;
            // Starts at 1 to compare each row with the one before it: the two may not both come
            // first, and no row may come before itself.
            for (size_t i = 1; i < details.size(); ++i) {
                EXPECT_FALSE(less(details[i], details[i - 1]) && less(details[i - 1], details[i])) << key;
                EXPECT_FALSE(less(details[i], details[i])) << key;
            }
        }
    }
    for (const auto* table : {&StatisticDescCompareFunctions(), &StatisticAsceCompareFunctions()}) {
        for (const auto& [key, compare] : *table) {
            // std::sort passes two rows, while these comparators take a third argument, so the
            // wrapper supplies the part to compare.
            const auto less = [&compare](const auto& a, const auto& b) { return compare(a, b, Compare); };
            std::sort(statistics.begin(), statistics.end(), less);
            EXPECT_TRUE(std::is_sorted(statistics.begin(), statistics.end(), less)) << key;
            EXPECT_FALSE(less(statistics[0], statistics[0])) << key;
        }
    }
}

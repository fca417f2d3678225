// The comparison rows of "operator/details" and the file names of the export.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/NumberUtil.h"
#include "modules/operator/DetailComparison.h"
#include "modules/operator/OperatorModule.h"
#include "modules/operator/handler/ExportOpDetailsHandler.h"
#include "modules/operator/handler/OperatorRowSort.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"

namespace {

using namespace Vorn::Module::Operator;
using namespace Vorn::Protocol;
using Vorn::Module::Summary::DetailPairing;
using Vorn::Module::Summary::DetailPairSide;

OperatorDetailInfoRes Row(const std::string& name, const std::string& start, const std::string& duration,
                          const std::string& type = "T", std::map<std::string, std::string> counters = {})
{
    OperatorDetailInfoRes row;
    row.name = name;
    row.type = type;
    row.startTime = start;
    row.duration = duration;
    row.waitTime = "0.000";
    row.blockNum = "8";
    row.pmuValues = std::move(counters);
    return row;
}

// A side's whole row of a pair; null for the side the pair lacks.
const OperatorDetailInfoRes* SideRow(const DetailPairSide& side, uint32_t row)
{
    return row == DetailPairing::NO_ROW ? nullptr : &side.WholeRows()[static_cast<size_t>(side.Rows()[row].id)];
}

TEST(OperatorDetailComparison, RowsPairByNameAndStartInOrder)
{
    const DetailPairing pairing = DetailPairing::Of(
        DetailPairSide::OfWholeRows({Row("Add", "3", "10"), Row("Add", "1", "10"), Row("Add", "2", "10"),
                                     Row("Zed", "1", "1")}),
        DetailPairSide::OfWholeRows({Row("Add", "5", "12.5"), Row("Add", "NA", "1"), Row("Mul", "1", "2")}));
    const auto& pairs = pairing.Pairs();
    ASSERT_EQ(pairs.size(), 5u);  // Add x3 (two pairs, one baseline-only), Mul, Zed
    const auto baseline = [&](size_t at) { return SideRow(pairing.Baseline(), pairs[at].baseline); };
    const auto compare = [&](size_t at) { return SideRow(pairing.Compare(), pairs[at].compare); };
    EXPECT_EQ(baseline(0)->startTime, "1");
    EXPECT_EQ(compare(0)->startTime, "5");
    EXPECT_EQ(compare(1)->startTime, "NA");
    EXPECT_EQ(compare(2), nullptr);
    EXPECT_EQ(compare(3)->name, "Mul");
    EXPECT_EQ(baseline(3), nullptr);
    EXPECT_EQ(baseline(4)->name, "Zed");
}

// One read kernel of a side: its id, name (by string id where `nameId` is set), start text,
// duration and the key its list is ordered by.
struct ScanRow {
    int64_t id;
    std::string name;
    int64_t nameId;
    std::string start;
    std::string duration;
    double listKey;
    std::string shape;
};

// The side `rows` give when read in parts cut after each of `cuts` rows.
struct JoinedSide {
    std::vector<int64_t> ids;  // in pairing order
    std::vector<uint32_t> tied;
    std::optional<int64_t> first;
    bool shapesUniform = false;
};

JoinedSide JoinInParts(const std::vector<ScanRow>& rows, const std::vector<size_t>& cuts)
{
    using Vorn::Module::Summary::DetailPairScan;
    std::vector<DetailPairScan> parts(cuts.size() + 1);
    size_t part = 0;
    for (size_t at = 0; at < rows.size(); ++at) {
        while (part < cuts.size() && at >= cuts[part]) {
            ++part;
        }
        const ScanRow& row = rows[at];
        DetailPairScan& scan = parts[part];
        Vorn::Module::SortValue key;
        key.kind = Vorn::Module::SortValue::NUMBER;
        key.real = row.listKey;
        const uint32_t name = row.nameId != 0 ? scan.IdSlot(row.nameId) : scan.TextSlot(row.name);
        scan.Add(row.id, name, scan.TextSlot("T"), scan.TextSlot("AI_CORE"), scan.TextSlot(row.shape), row.start,
                 row.duration, "0.000", key);
    }
    // String 7 names "Mul"; string 9 names nothing, and its kernels are no rows of the side.
    const auto lookup = [](const std::vector<int64_t>& ids) {
        std::unordered_map<int64_t, std::string> texts;
        for (const int64_t id : ids) {
            if (id == 7) {
                texts.emplace(id, "Mul");
            }
        }
        return std::optional<std::unordered_map<int64_t, std::string>>(std::move(texts));
    };
    JoinedSide joined;
    const std::optional<DetailPairSide> side = DetailPairSide::Join(parts, lookup, joined.first);
    EXPECT_TRUE(side.has_value());
    for (const auto& row : side->Rows()) {
        joined.ids.push_back(row.id);
    }
    joined.tied = side->TiedRows();
    joined.shapesUniform = side->ShapesUniform();
    return joined;
}

// Names in byte order, within a name by start text in byte order, rows tied on both by the
// list's key (greater first), then by id; a kernel of a string without a text is dropped, also
// where it would have been listed first. Starts longer than sixteen bytes tie only where they are
// the same text. However the reads are cut into parts, the side is the same.
TEST(OperatorDetailComparison, ASideReadInPartsIsTheSideReadWhole)
{
    const std::vector<ScanRow> rows = {
        {1, "Add", 0, "10.5", "1.000", 5, "1,2"},  {2, "Mul", 7, "9.3", "2.000", 5, ""},
        {3, "Add", 0, "9.3", "3.000", 5, ""},      {4, "Gone", 9, "1.0", "1.000", 99, ""},
        {5, "Add", 0, "10.5", "4.000", 6, "1,2"},  {6, "Mul", 0, "9.3", "NA", 5, ""},
        {7, "", 0, "NA", "0.000", 1, ""},          {8, "Add", 0, "10.5", "5.000", 6, ""},
        {9, "Mul", 7, "10.5", "6.000", 2, "3"},    {10, "Add", 0, "10.5", "7.000", 7, ""},
        {11, "Mul", 0, "12345678901234.57", "1.000", 4, ""}, {12, "Mul", 0, "12345678901234.56", "1.000", 1, ""},
        {13, "Mul", 0, "12345678901234.56", "1.000", 3, ""},
    };
    const JoinedSide whole = JoinInParts(rows, {});
    EXPECT_EQ(whole.ids, (std::vector<int64_t>{7, 10, 5, 8, 1, 3, 9, 13, 12, 11, 2, 6}));
    // "Add" at "10.5" (places 1-4), "Mul" at "12345678901234.56" (7-8) and at "9.3" (10-11) tie
    // on name and start.
    EXPECT_EQ(whole.tied, (std::vector<uint32_t>{1, 2, 3, 4, 7, 8, 10, 11}));
    EXPECT_EQ(whole.first, std::optional<int64_t>(10));
    EXPECT_FALSE(whole.shapesUniform);
    const std::vector<std::vector<size_t>> cutsOfReads = {{1}, {3, 4}, {2, 5, 9}, {0, 10}, {11, 12}};
    for (const std::vector<size_t>& cuts : cutsOfReads) {
        const JoinedSide parted = JoinInParts(rows, cuts);
        EXPECT_EQ(parted.ids, whole.ids) << cuts.size() << " cuts from " << cuts.front();
        EXPECT_EQ(parted.tied, whole.tied);
        EXPECT_EQ(parted.first, whole.first);
        EXPECT_EQ(parted.shapesUniform, whole.shapesUniform);
    }
}

// A list that grows past the size where its room comes from the system's pages, and shrinks
// back, keeps its items: each room goes back the way it came.
TEST(OperatorDetailComparison, PagedListsKeepTheirItemsAcrossTheSizeOfPagedRoom)
{
    using Vorn::Module::Summary::PagedAllocator;
    const size_t paged = PagedAllocator<uint64_t>::PAGED_BYTES / sizeof(uint64_t);
    std::vector<uint64_t, PagedAllocator<uint64_t>> items;
    for (uint64_t at = 0; at < 3 * paged; ++at) {
        items.push_back(at * 7);
    }
    items.resize(paged / 2);
    items.shrink_to_fit();
    ASSERT_EQ(items.size(), paged / 2);
    for (uint64_t at = 0; at < items.size(); ++at) {
        ASSERT_EQ(items[at], at * 7);
    }
    using PagedText = std::basic_string<char, std::char_traits<char>, PagedAllocator<char>>;
    PagedText text(2 * PagedAllocator<char>::PAGED_BYTES, 'x');
    text += "end";
    EXPECT_EQ(std::string_view(text).substr(text.size() - 4), "xend");
}

// The sort key of a difference is the number its text reads as: two short decimals by their
// thousandths, anything else by the texts themselves.
TEST(OperatorDetailComparison, DifferenceKeysReadAsTheDifferenceTexts)
{
    const std::vector<std::string> texts = {"12.5",  "10",      "0.000",   "-0.001", "NA",   "",        "Loading",
                                            "1.0e+20", "3.25e2", "999999999999999.999", "1712195495519.68",
                                            "1712195495519.7", "0.0625", "-7.125", " 4", "1.", "inf", "4.0001"};
    for (const std::string& compare : texts) {
        for (const std::string& baseline : texts) {
            std::vector<std::string> compareSlow;
            std::vector<std::string> baselineSlow;
            const auto key = Vorn::Module::Summary::DifferenceKey(
                Vorn::Module::Summary::DiffNumber::Of(compare, compareSlow), compareSlow,
                Vorn::Module::Summary::DiffNumber::Of(baseline, baselineSlow), baselineSlow);
            const std::string difference = QueryOpDetailInfoHandler::CalcValueDiff(compare, baseline);
            const bool number = Vorn::StringUtil::IsNumber(difference);
            EXPECT_EQ(key.missing, !number) << compare << " - " << baseline;
            if (number && !key.missing) {
                EXPECT_EQ(key.number, Vorn::StringUtil::StringToFloat<double>(difference))
                    << compare << " - " << baseline << " = " << difference;
            }
        }
    }
}

TEST(OperatorDetailComparison, DifferenceRows)
{
    OperatorDetailCmpInfoRes pair;
    pair.compare = Row("Add", "NA", "12.5", "AddV2", {{"a", "3"}, {"c", "9"}});
    pair.baseline = Row("Add", "3", "10", "Add", {{"a", "1"}, {"b", "2"}});
    QueryOpDetailInfoHandler::CalcDetailDiff(pair, {"a", "b"}, {"c"});
    EXPECT_EQ(pair.diff.duration, "2.500");
    EXPECT_EQ(pair.diff.startTime, "NA->3");
    EXPECT_EQ(pair.diff.type, "AddV2->Add");
    EXPECT_EQ(pair.diff.blockNum, "0.000");
    EXPECT_EQ(pair.diff.name, "Add");
    EXPECT_EQ(pair.diff.pmuValues, (std::map<std::string, std::string>{{"a", "2.000"}, {"b", "->2"}, {"c", "9->"}}));
    EXPECT_EQ(pair.compare.pmuValues.count("b"), 1u);  // every header on every side

    OperatorDetailCmpInfoRes baselineOnly;
    baselineOnly.baseline = Row("Mul", "1", "4", "Mul", {{"a", "5"}});
    QueryOpDetailInfoHandler::CalcDetailDiff(baselineOnly, {"a"}, {});
    EXPECT_EQ(baselineOnly.diff.type, "->Mul");
    EXPECT_EQ(baselineOnly.diff.name, "Mul");
    EXPECT_EQ(baselineOnly.diff.duration, "->4");
    EXPECT_EQ(baselineOnly.diff.pmuValues.at("a"), "->5");
}

TEST(OperatorDetailComparison, OrderTopKAndTheLastPage)
{
    std::vector<OperatorDetailInfoRes> compare;
    std::vector<OperatorDetailInfoRes> baseline;
    for (int i = 0; i < 12; ++i) {
        compare.push_back(Row("k" + std::to_string(i), "1", std::to_string(i) + ".5"));
        baseline.push_back(Row("k" + std::to_string(i), "1", "0"));
    }
    const DetailPairing pairing =
        DetailPairing::Of(DetailPairSide::OfWholeRows(baseline), DetailPairSide::OfWholeRows(compare));
    const auto durationOf = [&](uint32_t pair) {
        return SideRow(pairing.Compare(), pairing.Pairs()[pair].compare)->duration;
    };
    const std::vector<uint32_t> top = pairing.Order(pairing.Pairs(), "", "", 5);
    ASSERT_EQ(top.size(), 5u);
    const auto [offset, end] = LastPageRule(top.size(), 3, 2);
    ASSERT_EQ(end - offset, 1u);
    EXPECT_EQ(durationOf(top[offset]), "7.5");  // 11.5, 10.5, 9.5, 8.5, 7.5: by value, not by text
    EXPECT_EQ(LastPageRule(top.size(), 4, 2), LastPageRule(top.size(), 3, 2));
    EXPECT_EQ(durationOf(pairing.Order(pairing.Pairs(), "opType", "ascend", 5).front()), "11.5");
    EXPECT_EQ(durationOf(pairing.Order(pairing.Pairs(), "duration", "ascend", 5).front()), "0.5");
    EXPECT_EQ(SideRow(pairing.Compare(), pairing.Pairs()[pairing.Order(pairing.Pairs(), "name", "ascend", -1).front()].compare)->name,
              "k0");
}

// The pairs of `pairing` in the order `places` gives, each as "baseline row | compare row"
// (name@start/duration, "-" for the side a pair lacks).
std::vector<std::string> Labels(const DetailPairing& pairing, const std::vector<uint32_t>& places)
{
    const auto label = [](const OperatorDetailInfoRes* row) {
        return row == nullptr ? std::string("-") : row->name + "@" + row->startTime + "/" + row->duration;
    };
    std::vector<std::string> labels;
    for (const uint32_t at : places) {
        const auto& pair = pairing.Pairs()[at];
        labels.push_back(label(SideRow(pairing.Baseline(), pair.baseline)) + " | " +
                         label(SideRow(pairing.Compare(), pair.compare)));
    }
    return labels;
}

// The whole-row road: every pair's difference row worked out and sorted stably by the column,
// as the list of difference rows is sorted, then cut to `top`.
std::vector<uint32_t> WholeRowOrder(const DetailPairing& pairing, const std::string& orderBy, const std::string& order,
                                    int64_t top)
{
    std::vector<OperatorDetailCmpInfoRes> rows;
    for (const auto& pair : pairing.Pairs()) {
        OperatorDetailCmpInfoRes row;
        if (const auto* baseline = SideRow(pairing.Baseline(), pair.baseline)) {
            row.baseline = *baseline;
        }
        if (const auto* compare = SideRow(pairing.Compare(), pair.compare)) {
            row.compare = *compare;
        }
        QueryOpDetailInfoHandler::CalcDetailDiff(row, {}, {});
        rows.push_back(std::move(row));
    }
    const auto& columns = DetailSortColumns();
    const bool known = std::any_of(columns.begin(), columns.end(),
                                   [&orderBy](const auto& column) { return orderBy == column.key; });
    const std::vector<size_t> sorted =
        RowOrderByColumn(rows, FindSortColumn(columns, orderBy, "duration"), !known || order != "ascend",
                         [](const OperatorDetailCmpInfoRes& row) -> const auto& { return row.diff; });
    const size_t kept = top < 0 ? sorted.size() : std::min(sorted.size(), static_cast<size_t>(top));
    return std::vector<uint32_t>(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(kept));
}

// A side kept once serves two pairings at once, one in each role: each pairs and orders as the
// whole-row road does over the same rows, whatever texts the other side adds to the pairing's
// pool (joined types, names one side has).
TEST(OperatorDetailComparison, SharedSidePairsAsTheWholeRowsDo)
{
    const auto shared = std::make_shared<const DetailPairSide>(DetailPairSide::OfWholeRows(
        {Row("Add", "3", "10", "Vec"), Row("Add", "1", "NA"), Row("Zed", "1", "1"), Row("Mul", "2", "0", ""),
         Row("Mul", "10", "2.5", "Vec")}));
    const auto other = std::make_shared<const DetailPairSide>(DetailPairSide::OfWholeRows(
        {Row("Add", "5", "12.5", "Cube"), Row("Abs", "1", "1", "Vec"), Row("Mul", "2", "0"), Row("Mul", "2", "3"),
         Row("Mul", "9", "-1", "")}));
    const DetailPairing asBaseline = DetailPairing::Of(shared, other, {false, true});
    const DetailPairing asCompare = DetailPairing::Of(other, shared, {true, false});
    // Every name of both sides pairs: Abs (compare only), Add x2, Mul x3, Zed (baseline only).
    EXPECT_EQ(Labels(asBaseline, WholeRowOrder(asBaseline, "name", "ascend", -1)),
              (std::vector<std::string>{"- | Abs@1/1", "Add@1/NA | Add@5/12.5", "Add@3/10 | -", "Mul@10/2.5 | Mul@2/0",
                                        "Mul@2/0 | Mul@2/3", "- | Mul@9/-1", "Zed@1/1 | -"}));
    for (const auto& [orderBy, order] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"name", "ascend"}, {"type", "descend"}, {"accCore", "ascend"}, {"duration", "ascend"},
             {"startTime", "descend"}, {"waitTime", "ascend"}}) {
        for (const DetailPairing* pairing : {&asBaseline, &asCompare}) {
            for (const int64_t top : {int64_t{-1}, int64_t{3}}) {
                EXPECT_EQ(Labels(*pairing, pairing->Order(pairing->Pairs(), orderBy, order, top)),
                          Labels(*pairing, WholeRowOrder(*pairing, orderBy, order, top)))
                    << orderBy << " " << order << " top " << top << (pairing == &asBaseline ? " as baseline" : "");
            }
        }
    }
}

// A first page picked alone is the whole order's first pairs, in every order and cut: ties on
// the key (equal durations, names, types), differences that are no number ("NA", "", a text
// against a number), long decimals read the slow way and signs.
TEST(OperatorDetailComparison, FirstPairsPickedAloneAreTheWholeOrdersFirst)
{
    const DetailPairing pairing = DetailPairing::Of(
        DetailPairSide::OfWholeRows({Row("Add", "3", "10", "Vec"), Row("Add", "1", "NA"), Row("Zed", "1", "1"),
                                     Row("Mul", "2", "0", ""), Row("Mul", "10", "2.5", "Vec"), Row("Mul", "2", "3"),
                                     Row("Cast", "7", "1.0e+20"), Row("Cast", "8", "-4"), Row("Sub", "1", ""),
                                     Row("Sub", "2", "5"), Row("Sub", "3", "5"), Row("Div", "1", "2")}),
        DetailPairSide::OfWholeRows({Row("Add", "5", "12.5", "Cube"), Row("Abs", "1", "1", "Vec"), Row("Mul", "2", "0"),
                                     Row("Mul", "2", "3"), Row("Mul", "9", "-1", ""), Row("Cast", "7", "-1.0e+20"),
                                     Row("Cast", "8", "-4"), Row("Sub", "1", "7"), Row("Sub", "2", "7"),
                                     Row("Sub", "3", "6.999"), Row("Div", "1", "x"), Row("Zed", "1", "0.5", "Vec")}));
    const size_t count = pairing.Pairs().size();
    ASSERT_GE(count, 12u);
    for (const auto& [orderBy, order] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"name", "ascend"}, {"name", "descend"}, {"type", "descend"}, {"accCore", "ascend"},
             {"duration", "ascend"}, {"duration", "descend"}, {"startTime", "descend"}, {"waitTime", "ascend"},
             {"blockNum", "ascend"}}) {
        for (const int64_t top : {int64_t{-1}, int64_t{2}, int64_t{5}}) {
            const std::vector<std::string> whole = Labels(pairing, WholeRowOrder(pairing, orderBy, order, top));
            for (const size_t wanted : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, count - 1, count, count + 3}) {
                const size_t kept = std::min(wanted, whole.size());
                EXPECT_EQ(Labels(pairing, pairing.FirstOfOrder(pairing.Pairs(), orderBy, order, top, wanted)),
                          std::vector<std::string>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(kept)))
                    << orderBy << " " << order << " top " << top << " first " << wanted;
            }
        }
    }
}

// A pairing counts the sides it alone holds: a side kept on its own for other pairings is
// counted where it is kept, not again in each pairing of it.
TEST(OperatorDetailComparison, APairingCountsOnlyTheSidesItAloneHolds)
{
    const auto baselineRows = [] {
        return DetailPairSide::OfWholeRows({Row("Add", "3", "10", "Vec"), Row("Mul", "2", "0", "")});
    };
    const auto compareRows = [] {
        return DetailPairSide::OfWholeRows({Row("Add", "5", "12.5", "Cube"), Row("Abs", "1", "1", "Vec")});
    };
    const auto baseline = std::make_shared<const DetailPairSide>(baselineRows());
    const auto compare = std::make_shared<const DetailPairSide>(compareRows());
    ASSERT_GT(baseline->Bytes(), 0U);
    ASSERT_GT(compare->Bytes(), 0U);
    const uint64_t pairingAlone = DetailPairing::Of(baseline, compare, {false, false}).Bytes();
    EXPECT_GT(pairingAlone, 0U) << "its pairs and texts";
    for (const bool ownBaseline : {false, true}) {
        for (const bool ownCompare : {false, true}) {
            SCOPED_TRACE(std::to_string(ownBaseline) + std::to_string(ownCompare));
            const DetailPairing pairing = DetailPairing::Of(baseline, compare, {ownBaseline, ownCompare});
            EXPECT_EQ(pairing.Bytes(), pairingAlone + (ownBaseline ? baseline->Bytes() : 0) +
                                           (ownCompare ? compare->Bytes() : 0));
        }
    }
    // Sides given whole are the pairing's own.
    EXPECT_EQ(DetailPairing::Of(baselineRows(), compareRows()).Bytes(),
              pairingAlone + baseline->Bytes() + compare->Bytes());
}

TEST(OperatorExportFileName, OneSafeComponentOfAtMost255Bytes)
{
    EXPECT_EQ(ExportOpDetailsHandler::ExportFileName("Operator Type", "0", 17), "operator_detail_group_by_Operator Type_0_17.csv");
    const std::string name = ExportOpDetailsHandler::ExportFileName("Operator", "/runs/../a\\b:c/trace.db", 5);
    EXPECT_EQ(name, "operator_detail_group_by_Operator__runs_.._a_b_c_trace.db_5.csv");
    EXPECT_EQ(name.find('/'), std::string::npos);
    const std::string longName = ExportOpDetailsHandler::ExportFileName("Operator", std::string(300, 'x') + "end", 5);
    EXPECT_EQ(longName.size(), 255u);
    EXPECT_NE(longName.find("xend_5.csv"), std::string::npos);
}

TEST(OperatorModuleHandlers, SixHandlersOnePerCommand)
{
    Vorn::Module::OperatorModule module;
    module.RegisterHandlers();
    module.RegisterHandlers();
    std::vector<std::string> commands;
    for (const auto& [command, handler] : module.requestHandlerMap) {
        commands.push_back(command);
        EXPECT_FALSE(handler->IsAsync());
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"operator/category", "operator/compute_unit", "operator/details",
                                                  "operator/exportDetails", "operator/more_info",
                                                  "operator/statistic"}));
}

}  // namespace

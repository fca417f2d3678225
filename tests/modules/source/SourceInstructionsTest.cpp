// The instruction block of an operator bin file: both layouts, the order by address and the
// register slots of the typed layout.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "modules/source/SourceApiData.h"
#include "modules/source/SourceFileParser.h"
#include "modules/source/handler/CoreValues.h"
#include "modules/source/handler/SourceInstructionHandlers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/TempDir.h"

using namespace Vorn;
using namespace Vorn::Module::Source;

namespace {

// {"Cores":["c0"],"Instructions Dtype":{...columns},"Instructions":[elements]}
std::string TypedBlock(const std::string& elements, const std::string& columns = R"("Address":3,"GPR Status":5)")
{
    // Three cores are written, so a list column can be longer than, equal to or shorter than the
    // core list. The presence of "Instructions Dtype" selects the typed layout; the fixed layout
    // further down has no such member.
    return R"({"Cores":["c0","c1","c2"],"Instructions Dtype":{"Instructions":{)" + columns + R"(}},"Instructions":[)" +
           elements + "]}";
}

// Reads one column for core c0, in the parser's instruction order. A "-" marks an instruction that
// lacks the column, which keeps it apart from one that holds an empty JSON list, "[]".
std::vector<std::string> Column(const SourceApiData& data, const std::string& name, bool json = false)
{
    std::vector<std::string> values;
    for (const auto& instruction : data.GetDynamicApiInstructions("c0")) {
        const auto& table = json ? instruction.jsonColumns : instruction.textColumns;
        const auto found = table.find(name);
        values.push_back(found != table.end() ? found->second.front() : "-");
    }
    return values;
}

// One instruction per register list, addresses 1, 2, 3...
std::string WithRegisters(const std::vector<std::string>& lists)
{
    // The addresses are written in decimal but sorted as hexadecimal numbers. The order holds all
    // the same, since "10" reads as 16 and still follows "9", so each result lines up with its
    // register list even in the tests with thousands of instructions.
    std::string elements;
    for (size_t i = 0; i < lists.size(); ++i) {
        elements += (i ? "," : "") + std::string(R"({"Address":")") + std::to_string(i + 1) +
                    R"(","GPR Status":[)" + lists[i] + "]}";
    }
    return TypedBlock(elements);
}

// An entry as the file holds it. A survival of n keeps the register in its slot for n
// instructions, counting the one that first names it; 0 keeps it there without end.
std::string Reg(const std::string& name, int survival, int state = 0)
{
    return R"({"regIndex":")" + name + R"(","survivalTime":)" + std::to_string(survival) + R"(,"regStatus":)" +
           std::to_string(state) + "}";
}

// An entry as the parser rewrites it: regStatus becomes state, survivalTime becomes length, and
// progress is added. The results are compared as text, so the member order and the lack of spaces
// have to match the parser's output exactly.
std::string Slot(const std::string& name, int state, int progress, int length)
{
    return R"({"name":")" + name + R"(","state":)" + std::to_string(state) + R"(,"progress":)" +
           std::to_string(progress) + R"(,"length":)" + std::to_string(length) + "}";
}

TEST(SourceInstructions, TypedInstructionsAreOrderedByAddress)
{
    SourceApiData data;
    // The values are 16, 15 and 10, with or without the 0x prefix and in either letter case.
    // Sorting as text would put "0x10" before "f"; the original spelling is kept in the column.
    data.ParseApiInstructionsJson(TypedBlock(R"({"Address":"0x10"},{"Address":"f"},{"Address":"0A"})"));
    EXPECT_EQ(Column(data, "Address"), (std::vector<std::string>{"0A", "f", "0x10"}));
    EXPECT_EQ(data.GetCores(), (std::vector<std::string>{"c0", "c1", "c2"}));
    EXPECT_EQ(data.GetInstructionDtypes(), (ColumnTypes{{"Address", 3}, {"GPR Status", 5}}));
}

TEST(SourceInstructions, AnAddressWithoutDigitsEndsTheTypedParse)
{
    SourceApiData data;
    Vorn::Test::LogCapture log;
    // "zz" has no hexadecimal digit, so the conversion throws and ends the whole parse. The valid
    // first instruction is dropped with it, while the cores and column types, read earlier,
    // remain.
    data.ParseApiInstructionsJson(TypedBlock(R"({"Address":"0x10"},{"Address":"zz"})"));
    EXPECT_TRUE(log.Contains("Can't parse api instr,not json.Error is stoull"));
    EXPECT_EQ(data.GetCores().size(), 3u) << "the core list stays";
    EXPECT_EQ(data.GetInstructionDtypes().size(), 2u) << "so do the column types";
    EXPECT_TRUE(data.GetDynamicApiInstructions("c0").empty());
}

TEST(SourceInstructions, RegistersKeepTheirSlotsForTheirLifetime)
{
    struct Case {
        std::string name;
        std::vector<std::string> registers;  // per instruction
        // One JSON array per instruction, in which the position of an entry is its slot number.
        std::vector<std::string> slots;      // the rewritten "GPR Status" per instruction
    };
    // Progress is a phase, not a count: 0 where the register first appears, 1 at the last
    // instruction of its lifetime, and 2 in between. With a lifetime of three, r1 therefore gives
    // 0, 2, 1, while a register of length 5 shows 2 at its second instruction. The length is fixed
    // at first sight, so the 9 in the second entry for r1 is ignored. A newcomer takes the lowest
    // free slot. In the survival 0 case, z is not named by the second instruction but still holds
    // slot 0, so that slot is written empty and n goes to slot 1.
    const std::vector<Case> cases = {
        {"a lifetime of three, then its slot is taken again",
         {Reg("r1", 3, 1), Reg("r1", 9, 1), Reg("r1", 3, 1), Reg("r2", 2)},
         {"[" + Slot("r1", 1, 0, 3) + "]", "[" + Slot("r1", 1, 2, 3) + "]", "[" + Slot("r1", 1, 1, 3) + "]",
          "[" + Slot("r2", 0, 0, 2) + "]"}},
        {"two first seen together; the ended slot 0 goes to the next newcomer",
         {Reg("a", 1) + "," + Reg("b", 2), Reg("c", 1) + "," + Reg("b", 2)},
         {"[" + Slot("a", 0, 0, 1) + "," + Slot("b", 0, 0, 2) + "]",
          "[" + Slot("c", 0, 0, 1) + "," + Slot("b", 0, 1, 2) + "]"}},
        {"a free middle slot is an empty entry",
         {Reg("a", 5) + "," + Reg("b", 1) + "," + Reg("c", 5), Reg("a", 5) + "," + Reg("c", 5)},
         {"[" + Slot("a", 0, 0, 5) + "," + Slot("b", 0, 0, 1) + "," + Slot("c", 0, 0, 5) + "]",
          "[" + Slot("a", 0, 2, 5) + "," + Slot("", 0, 0, 0) + "," + Slot("c", 0, 2, 5) + "]"}},
        {"survival 0 never ends", {Reg("z", 0), Reg("n", 1)}, {"[" + Slot("z", 0, 0, 0) + "]", "[" + Slot("", 0, 0, 0) + "," + Slot("n", 0, 0, 1) + "]"}},
        {"an empty list stays empty", {"", Reg("r", 1)}, {"[]", "[" + Slot("r", 0, 0, 1) + "]"}},
    };
    for (const Case& c : cases) {
        SourceApiData data;
        data.ParseApiInstructionsJson(WithRegisters(c.registers));
        EXPECT_EQ(Column(data, "GPR Status", true), c.slots) << c.name;
    }
    SourceApiData data;
    // The first instruction has no "GPR Status" member and gets no column, while the second has an
    // empty list and gets "[]".
    data.ParseApiInstructionsJson(TypedBlock(R"({"Address":"1"},{"Address":"2","GPR Status":[]})",
                                             R"("Address":3,"GPR Status":5)"));
    EXPECT_EQ(Column(data, "GPR Status", true), (std::vector<std::string>{"-", "[]"}))
        << "an instruction without registers is left as it is";
}

// Registers that are never released each take a new slot, so every instruction's table grows:
// the register view is bounded by its live registers and by its cells, and a block past either
// is refused as a whole, saying which limit it passed.
TEST(SourceInstructions, RegisterViewPastItsLimitsIsRefused)
{
    // Survival 0 means no slot is ever given back, so instruction i has a table of i + 1 entries.
    // At 1024 instructions that adds up to 524800 cells, far below the cell limit, so only the
    // limit on live registers can be the one that refuses.
    const auto newRegisterEach = [](int instructions) {
        std::vector<std::string> lists;
        for (int i = 0; i < instructions; ++i) {
            lists.push_back(Reg("r" + std::to_string(i), 0));
        }
        return lists;
    };
    // The first instruction keeps every slot taken; each later one names the last register.
    const auto wideTables = [](int instructions) {
        // A table reaches up to the highest slot its instruction names. Naming just the last
        // register therefore still costs a full row of 1024 cells, which reaches the cell limit
        // with little input and without going over the register limit.
        std::string all;
        for (int i = 0; i < SourceApiData::MAX_REGISTER_SLOTS; ++i) {
            all += (i ? "," : "") + Reg("r" + std::to_string(i), 0);
        }
        std::vector<std::string> lists = {all};
        const std::string last = Reg("r" + std::to_string(SourceApiData::MAX_REGISTER_SLOTS - 1), 0);
        // The argument has to be at least 1, because the first list is always present and the
        // count of the others is cast to an unsigned type.
        lists.insert(lists.end(), static_cast<size_t>(instructions - 1), last);
        return lists;
    };
    const int slotLimit = SourceApiData::MAX_REGISTER_SLOTS;
    // 2097152 cells divided by 1024 slots gives 2048 full tables. Both limits are inclusive: the
    // block with exactly 2048 is kept and the one with 2049 is refused.
    const int wideLimit = static_cast<int>(SourceApiData::MAX_REGISTER_CELLS / slotLimit);
    struct Case {
        std::string name;
        std::vector<std::string> registers;
        std::string refusal;  // empty: kept
    };
    const std::vector<Case> cases = {
        {"as many live registers as the limit", newRegisterEach(slotLimit), ""},
        {"one live register more", newRegisterEach(slotLimit + 1), "at most 1024 registers alive at once"},
        {"wide tables up to the cell limit", wideTables(wideLimit), ""},
        {"one wide table more", wideTables(wideLimit + 1), "at most 2097152 register slots over all instructions"},
    };
    for (const Case& c : cases) {
        Vorn::Test::LogCapture log;
        SourceApiData data;
        data.ParseApiInstructionsJson(WithRegisters(c.registers));
        // A refusal affects the instructions alone; the cores and column types stay readable, as
        // they do after a bad address.
        EXPECT_EQ(data.GetCores().size(), 3u) << c.name;
        EXPECT_EQ(data.GetInstructionDtypes().size(), 2u) << c.name;
        if (c.refusal.empty()) {
            EXPECT_EQ(data.GetDynamicApiInstructions("c0").size(), c.registers.size()) << c.name;
            EXPECT_EQ(data.GetInstructionError(), "") << c.name;
            continue;
        }
        EXPECT_TRUE(data.GetDynamicApiInstructions("c0").empty()) << c.name;
        EXPECT_NE(data.GetInstructionError().find(c.refusal), std::string::npos) << data.GetInstructionError();
        EXPECT_TRUE(log.Contains("Can't parse api instr,not json.Error is The register view holds at most"));
        // The refusal text belongs to the loaded data, so Clear has to drop it, or the next file
        // would show an error that is not its own.
        data.Clear();
        EXPECT_EQ(data.GetInstructionError(), "") << "a new load starts without the refusal";
    }
}

TEST(SourceInstructions, ColumnsReduceToOneCore)
{
    SourceApiData data;
    // Each column type lands in its own table: here 1 in the integers, 2 in the floats, 5 in the
    // JSON texts and 100 in the details. C has two values for three cores.
    data.ParseApiInstructionsJson(TypedBlock(
        R"({"Address":"1","C":[5,6],"R":[0.5,1.5,2.5],"S":{"Percent":1.5,"Details":{"x":1}},"J":{"a": [1, 2]},"E":[]})",
        R"("Address":3,"C":1,"R":2,"S":100,"J":5,"E":1)"));
    struct Case {
        std::string core;
        int32_t c;
        float r;
    };
    // A core picks the value at its own position in the list. Where the list is too short, as C is
    // for c2, or the core is unknown, the first value stands in: 5 for C and 0.5 for R.
    for (const Case& c : std::vector<Case>{{"c0", 5, 0.5F}, {"c1", 6, 1.5F}, {"c2", 5, 2.5F}, {"nobody", 5, 0.5F}}) {
        const auto instructions = data.GetDynamicApiInstructions(c.core);
        ASSERT_EQ(instructions.size(), 1u);
        EXPECT_EQ(instructions[0].intColumns.at("C"), std::vector<int32_t>{c.c}) << c.core;
        EXPECT_EQ(instructions[0].floatColumns.at("R"), std::vector<float>{c.r}) << c.core;
        // JSON columns are written again without spaces, so the result differs from the input
        // text.
        EXPECT_EQ(instructions[0].jsonColumns.at("J"), std::vector<std::string>{R"({"a":[1,2]})"});
        EXPECT_EQ(instructions[0].columnDetails.at("S").percent, 1.5F);
        // An empty list gives no entry at all, so a lookup has to allow for a missing column.
        EXPECT_EQ(instructions[0].intColumns.count("E"), 0u);
    }
}

TEST(SourceInstructions, FixedInstructionsKeepIntegerCountersOnly)
{
    SourceApiData data;
    // Without "Instructions Dtype" the fixed layout is read, and its counters must be lists of
    // integers. In "Cycles" the text is dropped before a core is looked up, which leaves [3, 5]:
    // c1 gets 5, and c2, now past the end, gets the first value, 3. "Instructions Executed" loses
    // its 1.5 and keeps [2]. The plain 7 is no list and leaves its counter empty, as does the
    // empty list. Of the four elements, only the text one is skipped.
    data.ParseApiInstructionsJson(
        R"({"Cores":["c0","c1","c2"],"Instructions":[{"Address":"0x2","Source":"a:1","ZorbelC Inner Code":"add",)"
        R"("Pipe":"V","Cycles":[3,"x",5],"Instructions Executed":[1.5,2],"RealStallCycles":7,)"
        R"("TheoreticalStallCycles":[]},{},"skipped",{"Address":1}]})");
    const auto first = data.GetCoreApiInstructions("c1");
    ASSERT_EQ(first.size(), 3u) << "an object without keys still counts; a text element does not";
    EXPECT_EQ(first[0].address, "0x2");
    EXPECT_EQ(first[0].zorbelCInnerCode, "add");
    EXPECT_EQ(first[0].cycles, std::vector<int32_t>{5}) << "[3, 5] after the text is skipped";
    EXPECT_EQ(first[0].instructionsExecuted, std::vector<int32_t>{2});
    EXPECT_TRUE(first[0].realStallCycles.empty() && first[0].theoreticalStallCycles.empty());
    EXPECT_TRUE(first[1].address.empty() && first[1].cycles.empty());
    EXPECT_TRUE(first[2].address.empty()) << "an address that is no text";
    EXPECT_EQ(data.GetCoreApiInstructions("c2")[0].cycles, std::vector<int32_t>{3}) << "the list is shorter";
}

TEST(SourceInstructions, TheRawTextIsReadAgainAtEachRequest)
{
    Vorn::Test::TempDir dir("pendrask-source-instructions");
    Vorn::Test::OperatorBinBuilder bin;
    bin.AddSource("a.cpp", "x").AddJson(API_INSTRUCTION, Vorn::Test::TypedInstructionsText());
    const auto path = bin.Write(dir.Path() / "op.bin");
    std::ifstream stream(path, std::ios::binary);
    BlockIndex index;
    ASSERT_TRUE(SourceFileParser().BuildBlockIndex(stream, static_cast<int64_t>(bin.Bytes().size()), index));
    SourceApiData data;
    // No API file block was added, so its lookup hands over an empty list of positions, and the
    // load still succeeds.
    ASSERT_TRUE(data.LoadFromBinFile(path, index[SOURCE_CODE], index[API_FILE], index[API_INSTRUCTION]));
    EXPECT_EQ(data.GetApiInstructions(path), Vorn::Test::TypedInstructionsText());
    // Moving the file separates the two ways of answering: the raw text is read from the given
    // path at each call and is now gone, while instructions by core and source names were kept by
    // the load.
    std::filesystem::rename(path, path + ".moved");
    Vorn::Test::LogCapture log;
    EXPECT_EQ(data.GetApiInstructions(path), "");
    EXPECT_TRUE(log.Contains("Failed to open file when parse source instructions, file name is " + path));
    EXPECT_EQ(data.GetDynamicApiInstructions("core1").size(), 2u) << "the lookups answer from memory";
    EXPECT_EQ(data.GetSourceFileNames(), std::vector<std::string>{"a.cpp"});

    SourceApiData empty;
    // This path does exist, so the empty text comes from the missing block position and not from a
    // failed open.
    EXPECT_EQ(empty.GetApiInstructions(path + ".moved"), "") << "no instruction block";
    EXPECT_TRUE(empty.GetCoreApiInstructions("c0").empty());
}

}  // namespace

// The view's records, made straight from the instructions, hold what the reduced copy the view
// once went through gave: every core, an unknown core, lists shorter than the cores, JSON columns
// over text columns of the same name.
TEST(SourceInstructions, ViewRecordsEqualThoseOfTheReducedCopy)
{
    SourceApiData generated;
    generated.ParseApiInstructionsJson(Vorn::Test::MakeInstructionText(300, 6, 11));
    // Covers what a regular block may not: lists of one or two values for three cores, an empty
    // list, a plain text instead of a list, and columns that the second instruction lacks.
    SourceApiData handMade;
    handMade.ParseApiInstructionsJson(
        TypedBlock(R"({"Address":"0x1","Cycles":[1,2,3],"Ratio":[0.5],"Pipe":["a","b"],"Note":"x"},)"
                   R"({"Address":"0x2","Cycles":[],"Pipe":["c","d","e"]})",
                   R"("Address":3,"Cycles":0,"Ratio":1,"Pipe":3,"Note":4)"));
    // Pointers, because an initializer list of the objects themselves would copy both data sets.
    for (const SourceApiData* data : {&generated, &handMade}) {
        std::vector<std::string> cores = data->GetCores();
        // An unknown name has to take the same fallback to the first value on both paths.
        cores.push_back("no such core");
        for (const std::string& core : cores) {
            const auto records = DynamicInstructionRecords(*data, core);
            const auto reduced = data->GetDynamicApiInstructions(core);
            // Has to stop the test on a mismatch, since the loop below uses one index for both
            // lists.
            ASSERT_EQ(records.size(), reduced.size()) << core;
            for (size_t i = 0; i < records.size(); ++i) {
                Protocol::SourceDynamicInstrRecord expected;
                FirstValues(reduced[i].intColumns, expected.intColumns);
                FirstValues(reduced[i].floatColumns, expected.floatColumns);
                // Text goes in before JSON, into the same map. The order decides which value stays
                // when both tables hold a column of the same name, so the two calls must not be
                // swapped.
                FirstValues(reduced[i].textColumns, expected.textColumns);
                FirstValues(reduced[i].jsonColumns, expected.textColumns);
                EXPECT_EQ(records[i].intColumns, expected.intColumns) << core << " " << i;
                EXPECT_EQ(records[i].floatColumns, expected.floatColumns) << core << " " << i;
                EXPECT_EQ(records[i].textColumns, expected.textColumns) << core << " " << i;
                EXPECT_EQ(records[i].columnDetails, reduced[i].columnDetails) << core << " " << i;
            }
        }
        // Two empty lists would pass every comparison above, so at least one record is required.
        EXPECT_FALSE(DynamicInstructionRecords(*data, data->GetCores().front()).empty());
    }
}

/*
 * Encodes operator bin files in memory and supplies the JSON texts that fill them. Add, the
 * AddSource pair and AddHeader start from the 12 bytes of Header and append to one string, so
 * blocks lie in the file in call order with nothing between them. The text functions return
 * payloads only and know nothing of headers. OperatorBinContent joins both halves into a whole
 * file: sources, lines, instructions, then the optional timeline and cache-line blocks.
 */
#include "tests/support/OperatorBinBuilder.h"

#include <random>
#include <sstream>

#include "tests/support/TestFiles.h"

namespace Vorn::Test {

namespace {

// Block types as they stand at byte 8 of a header, right after the length.
constexpr uint8_t SOURCE_CODE = 1;
constexpr uint8_t TIMELINE = 2;
constexpr uint8_t API_FILE = 3;
constexpr uint8_t API_INSTRUCTION = 4;
constexpr uint8_t CACHELINE_RECORDS = 14;

}  // namespace

// The length takes 8 bytes, lowest first, whatever the host's byte order: 0x0102 becomes 02 01 and
// six zero bytes. Type, padding and the two reserve bytes follow at offsets 8 to 11.
std::string OperatorBinBuilder::Header(uint64_t length, uint8_t type, uint8_t padding, uint8_t reserve0,
                                       uint8_t reserve1)
{
    std::string header;
    for (int i = 0; i < 8; ++i) {
        header.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    header += {static_cast<char>(type), static_cast<char>(padding), static_cast<char>(reserve0),
               static_cast<char>(reserve1)};
    return header;
}

// The length covers payload and padding together: 10 bytes with a padding of 3 give length 13 and
// padding byte 3, from which a reader gets back the 10.
OperatorBinBuilder& OperatorBinBuilder::Add(uint8_t type, const std::string& payload, uint8_t padding,
                                            uint8_t reserve0, uint8_t reserve1)
{
    bytes += Header(payload.size() + padding, type, padding, reserve0, reserve1);
    bytes += payload;
    bytes.append(padding, 'p');
    return *this;
}

// The length leaves out the path field: a text of 5 bytes has length 5 although 4101 bytes follow
// the header. A longer path is cut to 4096 bytes, and one that fills the field has no closing NUL.
OperatorBinBuilder& OperatorBinBuilder::AddSource(const std::string& path, const std::string& text, uint8_t padding)
{
    std::string field = path.substr(0, PATH_FIELD);
    field.resize(PATH_FIELD, '\0');
    bytes += Header(text.size() + padding, SOURCE_CODE, padding);
    bytes += field + text;
    bytes.append(padding, 'p');
    return *this;
}

// Bytes after a NUL inside the field are kept, since the string carries its own length; this
// allows fields that no plain path gives. Only the part short of 4096 is filled with NULs.
OperatorBinBuilder& OperatorBinBuilder::AddSourceField(const std::string& fieldBytes, const std::string& text)
{
    std::string field = fieldBytes.substr(0, PATH_FIELD);
    field.resize(PATH_FIELD, '\0');
    bytes += Header(text.size(), SOURCE_CODE, 0);
    bytes += field + text;
    return *this;
}

// The length is written unchecked and no open block is remembered. AddHeader with length 100 and
// then AddRaw of 10 bytes ends 90 bytes short, and a later Add simply lands inside that claimed
// range.
OperatorBinBuilder& OperatorBinBuilder::AddHeader(uint64_t length, uint8_t type, uint8_t padding, uint8_t reserve0,
                                                  uint8_t reserve1)
{
    bytes += Header(length, type, padding, reserve0, reserve1);
    return *this;
}

OperatorBinBuilder& OperatorBinBuilder::AddRaw(const std::string& raw)
{
    bytes += raw;
    return *this;
}

// Leaves the builder as it was, so more blocks can be added and a longer file written afterwards.
std::string OperatorBinBuilder::Write(const std::filesystem::path& path) const
{
    return WriteFile(path, bytes);
}

std::string TypedLinesText()
{
    return R"({"Files Dtype":{"Lines":{"Line":1,"Cycles":2,"Instructions Executed":1,"Pipe":3,"Stall":100,)"
           R"("Blob":5,"Odd":7}},"Files":[)"
           R"({"Source":"src/main.cpp","Lines":[)"
           R"({"Line":1,"Cycles":[1.5,2.5],"Instructions Executed":[4,5],"Pipe":["VEC","CUBE"],"Blob":[1],"Odd":1,)"
           R"("Stall":{"Percent":"12.5","Details":{"mem":3,"sync":1}},"Address Range":[["0x10","0x20"]]},)"
           R"({"Line":3,"Cycles":[0.0,3.5],"Instructions Executed":[0,6],"Pipe":[],)"
           R"("Stall":{"Percent":0.5,"Details":{}},"Address Range":[]}]},)"
           R"({"Source":"src/kernel.cpp","Lines":[{"Line":2,"Cycles":[7.25,1.0],"Instructions Executed":[9,1]}]}]})";
}

std::string FixedLinesText()
{
    return R"({"Files":[{"Source":"src/main.cpp","Lines":[)"
           R"({"Line":1,"Cycles":[1.5,2.5],"Instructions Executed":[4,5],"Address Range":[["0x10","0x20"]]},)"
           R"({"Line":2,"Cycles":[0.0,0.0],"Instructions Executed":[0,0],"Address Range":[]},)"
           R"({"Line":3,"Cycles":[2.5,0.0],"Instructions Executed":[0,7],"Address Range":[["0x30","0x38"]]}]},)"
           R"({"Source":"src/kernel.cpp","Lines":[)"
           R"({"Line":2,"Cycles":[7.25,1.0],"Instructions Executed":[9,1],"Address Range":[]}]}]})";
}

std::string FixedInstructionsText()
{
    return R"({"Cores":["core0","core1"],"Instructions":[)"
           R"({"Address":"0x10","Source":"src/main.cpp:1","ZorbelC Inner Code":"vadd v0, v1","Pipe":"VEC",)"
           R"("Cycles":[3,4],"Instructions Executed":[1,2],"RealStallCycles":[0,1],"TheoreticalStallCycles":[1,1]},)"
           R"({"Address":"0x20","Source":"src/kernel.cpp:2","ZorbelC Inner Code":"mov r1, r2","Pipe":"SCALAR",)"
           R"("Cycles":[5,6],"Instructions Executed":[2,3],"RealStallCycles":[2,0],"TheoreticalStallCycles":[0,2]}]})";
}

// Same addresses, sources and cycles as the fixed text, but 0x20 comes before 0x10, so file order
// and address order differ. Register r1 is listed by both instructions, r2 by the second alone.
std::string TypedInstructionsText()
{
    return R"({"Cores":["core0","core1"],"Instructions Dtype":{"Instructions":{"Address":3,"Source":3,)"
           R"("Cycles":1,"Ratio":2,"GPR Status":5,"Stall":100}},"Instructions":[)"
           R"({"Address":"0x20","Source":"src/kernel.cpp:2","Cycles":[5,6],"Ratio":[0.5,0.25],)"
           R"("GPR Status":[{"regIndex":"r1","survivalTime":2,"regStatus":1}],)"
           R"("Stall":{"Percent":2.5,"Details":{"bank":4}}},)"
           R"({"Address":"0x10","Source":"src/main.cpp:1","Cycles":[3,4],"Ratio":[1.5,0.75],)"
           R"("GPR Status":[{"regIndex":"r1","survivalTime":2,"regStatus":1},)"
           R"({"regIndex":"r2","survivalTime":1,"regStatus":2}]}]})";
}

// Children never touch each other or the parent's ends. With 2 children the parent runs from 10 to
// 70 and they run from 20 to 30 and from 40 to 50; with none the parent runs from 10 to 30.
std::string TimelineText(int pid, int children, bool objectForm)
{
    // Simulated runs name their process (a core) and thread (a pipe) in "pid" and "tid".
    std::ostringstream events;
    const std::string p = std::to_string(pid);
    // Starts with the quote that closes the event's name, so it must directly follow the name's
    // text.
    const std::string where = R"(","pid":"core)" + p + R"(","tid":"VEC","ts":)";
    events << R"({"ph":"X","name":"parent)" << p << where << 10 << R"(,"dur":)" << (20 * children + 20) << "}";
    for (int i = 0; i < children; ++i) {
        events << R"(,{"ph":"X","name":"child)" << p << "_" << i << where << (20 + 20 * i) << R"(,"dur":10})";
    }
    return objectForm ? R"({"traceEvents":[)" + events.str() + "]}" : "[" + events.str() + "]";
}

OperatorBinBuilder OperatorBinContent(const OperatorBinOptions& options)
{
    OperatorBinBuilder bin;
    bin.AddSource(MAIN_SOURCE_NAME, MAIN_SOURCE_TEXT).AddSource(KERNEL_SOURCE_NAME, KERNEL_SOURCE_TEXT);
    bin.AddJson(API_FILE, options.typedLines ? TypedLinesText() : FixedLinesText());
    // The version goes in as reserve0, byte 10 of this block's header, in place of MARK.
    bin.AddJson(API_INSTRUCTION, options.typedInstructions ? TypedInstructionsText() : FixedInstructionsText(),
                options.instrVersion);
    // Numbered from 1, so each block has a process of its own: "core1", "core2" and so on.
    for (int i = 0; i < options.timelineBlocks; ++i) {
        bin.AddJson(TIMELINE, TimelineText(i + 1, 2));
    }
    if (options.cachelineRecords) {
        bin.AddJson(CACHELINE_RECORDS, CACHELINE_TEXT);
    }
    return bin;
}

std::string UnreleasedRegistersText(size_t instructions)
{
    std::ostringstream text;
    text << R"({"Cores":["core0"],"Instructions Dtype":{"Instructions":{"Address":3,"GPR Status":5}},"Instructions":[)";
    for (size_t i = 0; i < instructions; ++i) {
        text << (i ? "," : "") << R"({"Address":")" << i + 1 << R"(","GPR Status":[{"regIndex":"r)" << i
             << R"(","survivalTime":0,"regStatus":1}]})";
    }
    text << "]}";
    return text.str();
}

// All values come from one generator in the order of writing, so adding, dropping or moving a draw
// changes everything after it. The distributions are left to the standard library, so a seed
// repeats its text only with the same library.
std::string MakeInstructionText(size_t instructions, size_t cores, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> count(0, 100000);
    std::uniform_int_distribution<int> survival(1, 6);
    std::uniform_int_distribution<int> registers(0, 3);
    std::ostringstream text;
    text << R"({"Cores":[)";
    for (size_t c = 0; c < cores; ++c) {
        text << (c ? "," : "") << "\"core" << c << "\"";
    }
    text << R"(],"Instructions Dtype":{"Instructions":{"Address":3,"Source":3,"Pipe":3,"Cycles":1,)"
         << R"("Instructions Executed":1,"Ratio":2,"GPR Status":5,"Stall":100}},"Instructions":[)";
    // One draw per core. A fraction is made by adding ".5" to the digits, 42 becoming 42.5, which
    // keeps the text independent of stream precision.
    const auto perCore = [&](std::ostringstream& out, bool fraction) {
        out << "[";
        for (size_t c = 0; c < cores; ++c) {
            out << (c ? "," : "") << count(random);
            if (fraction) {
                out << ".5";
            }
        }
        out << "]";
    };
    for (size_t i = 0; i < instructions; ++i) {
        // Addresses step by 4 from 0x1000, so the fourth is 0x100c. The stream keeps its base, so
        // without std::dec the line number and all later counts would come out in hex.
        text << (i ? "," : "") << R"({"Address":"0x)" << std::hex << (0x1000 + 4 * i) << std::dec
             << R"(","Source":"src/main.cpp:)" << (i % 500) << R"(","Pipe":"VEC","Cycles":)";
        perCore(text, false);
        text << R"(,"Instructions Executed":)";
        perCore(text, false);
        text << R"(,"Ratio":)";
        perCore(text, true);
        text << R"(,"GPR Status":[)";
        // Zero to three registers, numbered onwards from the instruction's index modulo 32, so
        // none repeats within one list: instruction 31 can name r31, r0 and r1.
        const int listed = registers(random);
        for (int r = 0; r < listed; ++r) {
            text << (r ? "," : "") << R"({"regIndex":"r)" << (i + static_cast<size_t>(r)) % 32
                 << R"(","survivalTime":)" << survival(random) << R"(,"regStatus":)" << r << "}";
        }
        text << R"(],"Stall":{"Percent":)" << (i % 100) << R"(.5,"Details":{"mem":)" << (i % 7) << "}}}";
    }
    text << "]}";
    return text.str();
}

}  // namespace Vorn::Test

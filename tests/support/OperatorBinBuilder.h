#pragma once
// Operator-profiling bin files built from code, block by block, for tests and benchmarks:
//
//   OperatorBinBuilder bin;
//   bin.AddSource("main.cpp", "int main() {}").AddJson(Source::API_FILE, R"({"Files":[]})");
//   bin.Write(dir / "op.bin");
//
// Every header carries 0x5A in bytes 10 and 11 unless told otherwise, so the first block
// always passes the import's check. A header may also lie about its payload (AddHeader).
//
// OperatorBinContent builds the contents a whole operator file holds: two source files, the
// API file and instruction blocks in either layout, TIMELINE blocks of a simulated run, a
// cache-line block; MakeInstructionText the instruction block of a seeded size.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vorn::Test {

class OperatorBinBuilder {
public:
    static constexpr uint8_t MARK = 0x5A;
    static constexpr size_t PATH_FIELD = 4096;

    // A block whose content length is the payload's size plus `padding` bytes (of 'p').
    OperatorBinBuilder& Add(uint8_t type, const std::string& payload, uint8_t padding = 0, uint8_t reserve0 = MARK,
                            uint8_t reserve1 = MARK);
    OperatorBinBuilder& AddJson(uint8_t type, const std::string& json, uint8_t reserve0 = MARK)
    {
        return Add(type, json, 0, reserve0);
    }
    // A SOURCE_CODE block: the path in its 4096-byte field (NUL-filled; `fieldBytes` given
    // exactly as they are when not empty), then the text.
    OperatorBinBuilder& AddSource(const std::string& path, const std::string& text, uint8_t padding = 0);
    OperatorBinBuilder& AddSourceField(const std::string& fieldBytes, const std::string& text);
    // A header alone, with any length; what follows is the caller's (AddRaw).
    OperatorBinBuilder& AddHeader(uint64_t length, uint8_t type, uint8_t padding = 0, uint8_t reserve0 = MARK,
                                  uint8_t reserve1 = MARK);
    OperatorBinBuilder& AddRaw(const std::string& bytes);

    const std::string& Bytes() const { return bytes; }
    // Writes the file (parents created); returns its path as text.
    std::string Write(const std::filesystem::path& path) const;

    static std::string Header(uint64_t length, uint8_t type, uint8_t padding = 0, uint8_t reserve0 = MARK,
                              uint8_t reserve1 = MARK);

private:
    std::string bytes;
};

struct OperatorBinOptions {
    bool typedLines = true;          // the API file block in the typed-column layout
    bool typedInstructions = false;  // the instruction block in the typed-column layout
    int timelineBlocks = 2;
    bool cachelineRecords = true;
    uint8_t instrVersion = 73;
};

// The bytes of a whole operator file (see the comment at the top); what each block holds is
// given by the named texts below, which tests compare the answers with.
OperatorBinBuilder OperatorBinContent(const OperatorBinOptions& options);

inline constexpr const char* MAIN_SOURCE_NAME = "src/main.cpp";
inline constexpr const char* KERNEL_SOURCE_NAME = "src/kernel.cpp";
inline constexpr const char* MAIN_SOURCE_TEXT = "int main()\n{\n    return Run();\n}\n";
inline constexpr const char* KERNEL_SOURCE_TEXT = "void Run()\n{\n    Add(1, 2);\n}\n";
inline constexpr const char* CACHELINE_TEXT = R"({"records":[{"line":1,"hits":3}]})";
// The cores of every generated instruction block.
inline const std::vector<std::string> OPERATOR_CORES = {"core0", "core1"};

std::string TypedLinesText();
std::string FixedLinesText();
std::string FixedInstructionsText();
std::string TypedInstructionsText();
// A typed instruction block of one core "core0" whose `instructions` instructions each name a
// register of their own that is never released (survival time 0).
std::string UnreleasedRegistersText(size_t instructions);
// A TIMELINE block of the simulated run: process "core<pid>" with one thread, a parent slice and
// `children` slices inside it, in the object form {"traceEvents":[...]} or as a plain array.
std::string TimelineText(int pid, int children, bool objectForm = true);

// A typed-column instruction block of `instructions` x `cores` with register lists, values
// drawn from `seed` (the same seed gives the same text).
std::string MakeInstructionText(size_t instructions, size_t cores, uint32_t seed);

}  // namespace Vorn::Test

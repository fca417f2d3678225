#pragma once
// Bin files of detail blocks for the detail readers' tests: indexed on their own (DetailsBin),
// or opened by a parser of the test's own as the import opens them (OpenedDetailsBin).

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/ParseStatusManager.h"
#include "modules/source/SourceFileParser.h"
#include "tests/support/OperatorBinBuilder.h"
#include "tests/support/TempDir.h"

namespace Vorn::Test {

using DetailBlocks = std::vector<std::pair<uint8_t, std::string>>;

inline OperatorBinBuilder DetailsBinBytes(const DetailBlocks& blocks)
{
    OperatorBinBuilder bin;
    for (const auto& [type, text] : blocks) {
        bin.AddJson(type, text);
    }
    return bin;
}

struct DetailsBin {
    explicit DetailsBin(const DetailBlocks& blocks, const std::string& name = "details.bin")
    {
        const OperatorBinBuilder bin = DetailsBinBytes(blocks);
        path = bin.Write(dir.Path() / name);
        std::ifstream stream(path, std::ios::binary);
        Module::Source::SourceFileParser().BuildBlockIndex(stream, static_cast<int64_t>(bin.Bytes().size()), index);
    }
    TempDir dir{"pendrask-details"};
    std::string path;
    Module::Source::BlockIndex index;
};

// The file parsed by `parser` as the opened file (its timeline tasks done).
inline bool OpenDetailsBin(Module::Source::SourceFileParser& parser, const std::string& path,
                           const std::string& databasePath)
{
    Module::ParseStatusManager::Instance().SetImportResponded();
    parser.SetFilePath(path);
    parser.Reset();
    const bool parsed = parser.Parse({}, path, path, databasePath);
    parser.WaitForTasks();
    return parsed;
}

}  // namespace Vorn::Test

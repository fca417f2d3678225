/*
 * Runs the memory CSV generator script for one folder and seed, and counts the rows of a CSV file.
 */
#include "tests/support/MemoryCsvFixture.h"

#include "framework/PythonUtil.h"
#include "tests/support/TestFiles.h"

namespace Vorn::Test {

bool GenerateMemoryCsv(const std::filesystem::path& folder, int seed, const std::vector<std::string>& options)
{
    std::vector<std::string> args = {"--out", folder.string(), "--seed", std::to_string(seed)};
    args.insert(args.end(), options.begin(), options.end());
    return PythonUtil::ExecuteScript(std::string(PENDRASK_SOURCE_DIR) + "/scripts/gen_memory_csv.py", args) == 0;
}

size_t CsvDataLines(const std::filesystem::path& file)
{
    const auto lines = ReadLines(file);
    // An empty file has no header to subtract; without the check, 0 - 1 would wrap to a huge
    // count.
    return lines.empty() ? 0 : lines.size() - 1;
}

}  // namespace Vorn::Test

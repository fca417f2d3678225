#pragma once
// Memory CSV files of a rank for tests: the headers the profiler writes (the shape the seeded
// generator calls "basic"), and the generator itself, scripts/gen_memory_csv.py.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace Vorn::Test {

// MB totals, no "Release Time(us)".
inline constexpr const char* OPERATOR_MEMORY_HEADER =
    "Name,Size(KB),Allocation Time(us),Duration(us),Allocation Total Allocated(MB),Allocation Total Reserved(MB),"
    "Release Total Allocated(MB),Release Total Reserved(MB),Device Type";
// First cell "Component": MB totals and "Device Type".
inline constexpr const char* MEMORY_RECORD_HEADER =
    "Component,Timestamp(us),Total Allocated(MB),Total Reserved(MB),Total Active(MB),Stream Ptr,Device Type";
inline constexpr const char* STATIC_OP_MEM_HEADER =
    "Device_id,Op Name,Model Name,Graph ID,Node Index Start,Node Index End,Size(KB)";
// The KB column only.
inline constexpr const char* NPU_MODULE_MEM_HEADER = "Component,Timestamp(us),Total Reserved(KB),Device";

// Writes the four memory CSV files of one rank into `folder` with the seeded generator
// (`options` are passed on, e.g. {"--rows", "1000"}); false when the generator fails.
bool GenerateMemoryCsv(const std::filesystem::path& folder, int seed, const std::vector<std::string>& options = {});

// The lines of a CSV file after its header.
size_t CsvDataLines(const std::filesystem::path& file);

}  // namespace Vorn::Test

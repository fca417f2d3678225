#pragma once
// Finding a rank's memory CSV files. Each kind is written whole, timestamped or cut into
// numbered slices; a name must match its kind's pattern as a whole:
//   memory_record.csv, memory_record_20240101.csv, memory_record_slice_0_20240101.csv   match
//   memory_record_slice_0.csv, memory_record.CSV                                         do not
// Next to a memory_record file, the files of each other kind are taken in name order: every
// slice up to the first whole or timestamped file, which is taken and ends the scan.

#include <regex>
#include <string>
#include <vector>

namespace Vorn::Module::Memory {

const std::regex& MemoryRecordPattern();
const std::regex& OperatorMemoryPattern();
const std::regex& StaticOpMemPattern();
const std::regex& NpuModuleMemPattern();

// The files of `pattern` in the folder of `path`, as the header comment says; empty (with a
// warning) when the folder cannot be listed.
std::vector<std::string> FindSiblingFiles(const std::string& path, const std::regex& pattern);
std::vector<std::string> FindOperatorMemoryFiles(const std::string& path);
std::vector<std::string> FindStaticOpMemFiles(const std::string& path);
std::vector<std::string> FindNpuModuleMemFiles(const std::string& path);

// The memory_record files below each folder of `paths`, and beside each path naming a
// memory_record or operator_memory file; in path order, duplicates kept.
std::vector<std::string> FindMemoryRecordFiles(const std::vector<std::string>& paths);

}  // namespace Vorn::Module::Memory

#pragma once
// The header checks and row conversions of the four memory CSV kinds.
//
// A header line becomes a map from column name to index (a repeated name keeps its later
// index); its number of entries is the number of cells a data row must have. Cells are
// taken by name, so columns may come in any order and extra columns are ignored:
//   header "Component,Timestamp(us),Total Reserved(KB),Device"
//   row    "APP,12.5,2048,NPU:3"  ->  {component "APP", timestamp 12500 ns, 2.0 MB, device "3"}
// A column the header lacks leaves its field at 0 or empty; no lookup ever throws.
//
// Cell conversions:
//   number     "12.5 MB" -> 12.5, " 7" -> 7, "N/A", "-", "" -> 0 (digits-only reading)
//   timestamp  microseconds as a number, then nanoseconds: "12.5" -> 12500
//   integer    leading decimal integer: "12abc" -> 12, "12.9" -> 12, "abc" -> 0
//   device     "NPU:3" -> "3"; "npu:3" and "3" stay as they are

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modules/memory/MemoryRows.h"

namespace Vorn::Module::Memory {

// Looked up by name without building a text per lookup.
using HeaderColumns = std::map<std::string, size_t, std::less<>>;
using CsvCells = std::vector<std::string>;

// Required header names of each kind.
extern const std::vector<std::string> OPERATOR_MEMORY_COLUMNS;
extern const std::vector<std::string> MEMORY_RECORD_MB_COLUMNS;  // first header name "Component"
extern const std::vector<std::string> MEMORY_RECORD_KB_COLUMNS;  // any other first header name
extern const std::vector<std::string> STATIC_OP_MEM_COLUMNS;
extern const std::vector<std::string> NPU_MODULE_MEM_MB_COLUMNS;
extern const std::vector<std::string> NPU_MODULE_MEM_KB_COLUMNS;

// Each name of `required` in order; the first one `columns` lacks is logged, goes to
// `missing` when given, and ends the check with false.
bool CheckRequiredColumns(const std::vector<std::string>& required, const HeaderColumns& columns,
                          std::string* missing = nullptr);

// Header steps: fill `columns` from the header cells and check the kind's required names; the
// first name missing goes to `missing` when given. False for no cells. memory_record picks its
// list by the first cell; npu_module_mem passes with either of its two lists (the first list's
// name is the one given).
bool CheckOperatorMemoryHeader(HeaderColumns& columns, const CsvCells& cells, std::string* missing = nullptr);
bool CheckMemoryRecordHeader(HeaderColumns& columns, const CsvCells& cells, std::string* missing = nullptr);
bool CheckStaticOpMemHeader(HeaderColumns& columns, const CsvCells& cells, std::string* missing = nullptr);
bool CheckNpuModuleMemHeader(HeaderColumns& columns, const CsvCells& cells, std::string* missing = nullptr);

std::string StripNpuPrefix(const std::string& cell);

OperatorMemoryRow ParseOperatorMemoryRow(const HeaderColumns& columns, const CsvCells& cells);
MemoryRecordRow ParseMemoryRecordRow(const HeaderColumns& columns, const CsvCells& cells);
StaticOpMemRow ParseStaticOpMemRow(const HeaderColumns& columns, const CsvCells& cells);
// KB totals are divided by `kbPerMb`.
NpuModuleMemRow ParseNpuModuleMemRow(const HeaderColumns& columns, const CsvCells& cells, double kbPerMb);

// The rank's earliest time joins the minimum-timestamp registry; 0 (a table without times)
// is not a time and is left out.
void RegisterEarliestTime(const std::string& fileId, uint64_t time);

// "[Memory]" + file id: the key of a rank's memory parse state.
std::string MemoryParseKey(const std::string& fileId);
// The rank's memory parse state is anything but running (an unknown key included).
bool IsMemoryParseInterrupted(const std::string& fileId);

}  // namespace Vorn::Module::Memory

#pragma once
// The in-memory records of an operator's source lines and instructions. Every per-core list
// holds one value per core, in the order of the file's core list; a lookup for one core
// reduces each list to the one value of that core.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vorn::Module::Source {

// Type codes of the columns a typed-column block declares.
enum class ApiColumnType : int32_t {
    INTEGER = 1,
    FLOAT = 2,
    TEXT = 3,
    FLOAT_ALT = 4,  // stored exactly like FLOAT
    JSON = 5,       // the value as compact JSON text; instruction columns only
    STALL_DETAIL = 100,
};

struct AddressRange {
    std::string start;
    std::string end;
    bool operator==(const AddressRange&) const = default;
};

// A line of the fixed-key layout.
struct ApiLine {
    int32_t line = 0;
    std::vector<float> cycles;
    std::vector<int32_t> instructionsExecuted;
    std::vector<AddressRange> addressRange;
};

// {"Percent": 12.5, "Details": {"a": 2}} of a stall column.
struct StallDetail {
    float percent = 0;
    std::vector<std::pair<std::string, int32_t>> details;
    bool operator==(const StallDetail&) const = default;
};

// Typed columns by name, each a per-core list.
struct DynamicColumns {
    std::unordered_map<std::string, std::vector<std::string>> textColumns;
    std::unordered_map<std::string, std::vector<int32_t>> intColumns;
    std::unordered_map<std::string, std::vector<float>> floatColumns;
    std::unordered_map<std::string, std::vector<std::string>> jsonColumns;  // one element: the JSON text
};

// A line of the typed-column layout.
struct DynamicApiLine : DynamicColumns {
    std::vector<AddressRange> addressRange;
    std::unordered_map<std::string, StallDetail> columnDetails;
};

// An instruction of the fixed-key layout.
struct ApiInstruction {
    std::string address;
    std::string zorbelCInnerCode;
    std::vector<int32_t> cycles;
    std::vector<int32_t> instructionsExecuted;
    std::string pipe;
    std::string source;
    std::vector<int32_t> theoreticalStallCycles;
    std::vector<int32_t> realStallCycles;
};

// An instruction of the typed-column layout.
struct DynamicApiInstruction : DynamicColumns {
    std::unordered_map<std::string, StallDetail> columnDetails;
};

// Column name -> type code, in name order.
using ColumnTypes = std::map<std::string, int32_t>;

}  // namespace Vorn::Module::Source

/*
 * Turns the cells of the memory CSV tables into typed rows, in two stages. A header check maps the
 * column names to their indexes and tests them against the names its kind requires; each data row
 * is then converted with that same map, so the check has to run before the first row. The row
 * parsers go through small readers that share one lookup, FindCell. Times leave here as integer
 * nanoseconds and the allocated, reserved and active totals as megabytes, whichever unit the
 * header used, while single sizes stay in KB. The last functions tie a file id to the shared time
 * and parse-state registries.
 */
#include "modules/memory/MemoryCsvRows.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/NumberUtil.h"
#include "common/ParseStatusManager.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::Memory {

// Names are compared exactly, unit included, so "Size(MB)" does not satisfy "Size(KB)". These
// vectors are built during start-up, so static initialisers in other source files must not read
// them.
const std::vector<std::string> OPERATOR_MEMORY_COLUMNS = {"Name", "Allocation Time(us)", "Size(KB)", "Duration(us)"};
const std::vector<std::string> MEMORY_RECORD_MB_COLUMNS = {"Component", "Timestamp(us)", "Device Type",
                                                           "Total Allocated(MB)", "Total Reserved(MB)"};
const std::vector<std::string> MEMORY_RECORD_KB_COLUMNS = {"Component", "Timestamp(us)", "Device",
                                                           "Total Allocated(KB)", "Total Reserved(KB)"};
const std::vector<std::string> STATIC_OP_MEM_COLUMNS = {"Device_id",        "Op Name",        "Model Name", "Graph ID",
                                                        "Node Index Start", "Node Index End", "Size(KB)"};
const std::vector<std::string> NPU_MODULE_MEM_MB_COLUMNS = {"Component", "Timestamp(us)", "Total Reserved(MB)",
                                                            "Device"};
const std::vector<std::string> NPU_MODULE_MEM_KB_COLUMNS = {"Component", "Timestamp(us)", "Total Reserved(KB)",
                                                            "Device"};

namespace {

constexpr double KB_PER_MB = 1024.0;
constexpr const char* NPU_PREFIX = "NPU:";

// Indexes count from 0 in header order: "Name,Size(KB)" gives Name 0 and Size(KB) 1. Names are
// stored as they come, so one with a space around it is a different column.
HeaderColumns MapHeader(const CsvCells& cells)
{
    HeaderColumns columns;
    for (size_t index = 0; index < cells.size(); ++index) {
        columns[cells[index]] = index;
    }
    return columns;
}

// Tells which layout the header has, not whether a row's cell holds a value; the parsers use it to
// choose between unit and device variants.
bool Has(const HeaderColumns& columns, std::string_view name)
{
    return columns.find(name) != columns.end();
}

// The row's cell of the named column; null when the header lacks the column, or when a
// repeated header name points past the cells a row has.
const std::string* FindCell(const HeaderColumns& columns, const CsvCells& cells, std::string_view name)
{
    const auto found = columns.find(name);
    if (found == columns.end() || found->second >= cells.size()) {
        return nullptr;
    }
    // The pointer goes into `cells`, so it is valid while the row's vector is unchanged; the
    // readers below copy or convert the text at once.
    return &cells[found->second];
}

std::string TextOf(const HeaderColumns& columns, const CsvCells& cells, const char* name)
{
    const std::string* cell = FindCell(columns, cells, name);
    return cell == nullptr ? std::string() : *cell;
}

// An absent column and a cell without a number both read as 0; a caller that must know whether the
// column exists asks Has.
double NumberOf(const HeaderColumns& columns, const CsvCells& cells, const char* name)
{
    const std::string* cell = FindCell(columns, cells, name);
    return cell == nullptr ? 0.0 : StringUtil::StringToFloat<double>(*cell, true);
}

// Stays in microseconds so that a duration can be added before the conversion to nanoseconds. Near
// 1712195495519695 a double moves in steps of 0.25 us, which would lose single nanoseconds; long
// double keeps them where it is the wider type.
long double MicrosecondsOf(const HeaderColumns& columns, const CsvCells& cells, const char* name)
{
    const std::string* cell = FindCell(columns, cells, name);
    return cell == nullptr ? 0.0L : StringUtil::StringToFloat<long double>(*cell, true);
}

// The nanoseconds of a microsecond text that is a plain decimal with at most three fraction
// digits ("-12.5", "1712195495519695.75"), from its digits; nothing for other texts and for
// values beyond 2^53 microseconds. Below that bound this is exactly what the long-double route
// gives, without printing and re-reading the number, which is most of a row's cost.
std::optional<int64_t> ShortDecimalToThousandths(std::string_view text)
{
    // With `integer` below 2^53, integer * 1000 + 999 stays near 9.007e18, under the int64_t limit
    // of about 9.223e18, so the sum at the end cannot overflow.
    constexpr int64_t LARGEST_EXACT = int64_t{1} << 53;
    // The sign is taken off first: reading "-0" as an integer gives 0 and would lose it, while
    // here "-0.5" becomes 500 and then -500.
    const bool negative = !text.empty() && text.front() == '-';
    text.remove_prefix(!text.empty() && (text.front() == '-' || text.front() == '+') ? 1 : 0);
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // An empty part passes, so "12" and "12." both give 12000, while ".5" is turned down by the
    // whole.empty() test. The check also keeps "1e3" out, where from_chars would stop at the "e"
    // and report no error.
    const auto digitsOnly = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || fraction.size() > 3 || !digitsOnly(whole) || !digitsOnly(fraction)) {
        return std::nullopt;
    }
    int64_t integer = 0;
    int64_t thousandths = 0;
    const auto wholeRead = std::from_chars(whole.data(), whole.data() + whole.size(), integer);
    // A number too long for int64_t comes back as an error code and leaves `integer` at 0, which
    // would pass the bound, so both tests are needed.
    if (wholeRead.ec != std::errc() || integer >= LARGEST_EXACT) {
        return std::nullopt;
    }
    if (!fraction.empty()) {
        std::from_chars(fraction.data(), fraction.data() + fraction.size(), thousandths);
        // Scales the fraction to three digits: "5" goes from 5 to 50 to 500, and "05" from 5 to
        // 50.
        for (size_t digits = fraction.size(); digits < 3; ++digits) {
            thousandths *= 10;
        }
    }
    const int64_t value = integer * 1000 + thousandths;
    return negative ? -value : value;
}

// Tries the digit route first and falls back to long double for texts it turns down, such as
// "12.3456" with its four fraction digits. Both routes start from the text ExtractNumber returns,
// so they work on the same part of the cell.
int64_t TimestampOf(const HeaderColumns& columns, const CsvCells& cells, const char* name)
{
    const std::string* cell = FindCell(columns, cells, name);
    if (cell == nullptr) {
        return 0;
    }
    const std::string number = StringUtil::ExtractNumber(*cell);
    if (const auto exact = ShortDecimalToThousandths(number)) {
        return *exact;
    }
    return StringUtil::ValueToThousandths(StringUtil::StringToFloat<long double>(number));
}

int64_t IntegerOf(const HeaderColumns& columns, const CsvCells& cells, const char* name)
{
    const std::string* cell = FindCell(columns, cells, name);
    return cell == nullptr ? 0 : StringUtil::StringToInt<int64_t>(*cell);
}

std::string DeviceOf(const HeaderColumns& columns, const CsvCells& cells, const char* name)
{
    return StripNpuPrefix(TextOf(columns, cells, name));
}

bool FillAndCheck(HeaderColumns& columns, const CsvCells& cells, const std::vector<std::string>& required,
                  std::string* missing)
{
    // Without cells, `columns` and `missing` stay as the caller passed them. Otherwise the map is
    // replaced as a whole, even when the check then fails, and CheckNpuModuleMemHeader relies on
    // that.
    if (cells.empty()) {
        return false;
    }
    columns = MapHeader(cells);
    return CheckRequiredColumns(required, columns, missing);
}

}  // namespace

// `missing` is written on failure alone, so a check that passes leaves any older text in it.
bool CheckRequiredColumns(const std::vector<std::string>& required, const HeaderColumns& columns,
                          std::string* missing)
{
    for (const auto& name : required) {
        if (columns.count(name) == 0) {
            Server::ServerLog::Error("The file lacks a parameter column : ", name);
            if (missing != nullptr) {
                *missing = name;
            }
            return false;
        }
    }
    return true;
}

bool CheckOperatorMemoryHeader(HeaderColumns& columns, const CsvCells& cells, std::string* missing)
{
    return FillAndCheck(columns, cells, OPERATOR_MEMORY_COLUMNS, missing);
}

bool CheckMemoryRecordHeader(HeaderColumns& columns, const CsvCells& cells, std::string* missing)
{
    // front() needs at least one cell; without any, the flag is false and FillAndCheck turns the
    // header down.
    const bool megabytes = !cells.empty() && cells.front() == "Component";
    return FillAndCheck(columns, cells, megabytes ? MEMORY_RECORD_MB_COLUMNS : MEMORY_RECORD_KB_COLUMNS, missing);
}

bool CheckStaticOpMemHeader(HeaderColumns& columns, const CsvCells& cells, std::string* missing)
{
    return FillAndCheck(columns, cells, STATIC_OP_MEM_COLUMNS, missing);
}

// The first call has already filled the map when its list fails, so the second needs to check
// names alone. For "Component,Timestamp(us),Total Reserved(KB),Device" the first puts "Total
// Reserved(MB)" in `missing`, the second passes and the result is true; `missing` therefore has a
// meaning only together with false.
bool CheckNpuModuleMemHeader(HeaderColumns& columns, const CsvCells& cells, std::string* missing)
{
    // Each failing list logs its own first missing name.
    return FillAndCheck(columns, cells, NPU_MODULE_MEM_MB_COLUMNS, missing) ||
           CheckRequiredColumns(NPU_MODULE_MEM_KB_COLUMNS, columns);
}

// Removes the prefix once: "NPU:NPU:3" becomes "NPU:3". compare uses what there is of a cell
// shorter than the prefix, so "NP" or an empty cell comes back unchanged.
std::string StripNpuPrefix(const std::string& cell)
{
    const std::string prefix(NPU_PREFIX);
    return cell.compare(0, prefix.size(), prefix) == 0 ? cell.substr(prefix.size()) : cell;
}

OperatorMemoryRow ParseOperatorMemoryRow(const HeaderColumns& columns, const CsvCells& cells)
{
    OperatorMemoryRow row;
    row.name = TextOf(columns, cells, "Name");
    row.size = NumberOf(columns, cells, "Size(KB)");
    row.allocationTime = TimestampOf(columns, cells, "Allocation Time(us)");
    row.duration = NumberOf(columns, cells, "Duration(us)");
    // The test is on the header, so a row with an empty release cell does not fall back to the
    // computed time.
    if (Has(columns, "Release Time(us)")) {
        row.releaseTime = TimestampOf(columns, cells, "Release Time(us)");
    } else {
        // Both parts are in microseconds and are added before scaling: allocation 12.5 plus
        // duration 3.25 is 15.75, stored as 15750 ns.
        row.releaseTime = StringUtil::ValueToThousandths(MicrosecondsOf(columns, cells, "Allocation Time(us)") +
                                                         static_cast<long double>(row.duration));
    }
    // This one column stands for the whole group of active fields; without it they keep the values
    // a new row starts with.
    if (Has(columns, "Allocation Total Active(MB)")) {
        row.activeReleaseTime = TimestampOf(columns, cells, "Active Release Time(us)");
        row.activeDuration = NumberOf(columns, cells, "Active Duration(us)");
        row.allocationTotalActive = NumberOf(columns, cells, "Allocation Total Active(MB)");
        row.releaseTotalActive = NumberOf(columns, cells, "Release Total Active(MB)");
        row.streamPtr = TextOf(columns, cells, "Stream Ptr");
    }
    // The KB spelling of one total selects the unit of all four, and 2048 KB becomes 2.0 MB. These
    // columns are not among the required ones, so a header with neither spelling passes its check
    // and gives 0 here.
    if (Has(columns, "Allocation Total Allocated(KB)")) {
        row.allocationTotalAllocated = NumberOf(columns, cells, "Allocation Total Allocated(KB)") / KB_PER_MB;
        row.allocationTotalReserved = NumberOf(columns, cells, "Allocation Total Reserved(KB)") / KB_PER_MB;
        row.releaseTotalAllocated = NumberOf(columns, cells, "Release Total Allocated(KB)") / KB_PER_MB;
        row.releaseTotalReserved = NumberOf(columns, cells, "Release Total Reserved(KB)") / KB_PER_MB;
    } else {
        row.allocationTotalAllocated = NumberOf(columns, cells, "Allocation Total Allocated(MB)");
        row.allocationTotalReserved = NumberOf(columns, cells, "Allocation Total Reserved(MB)");
        row.releaseTotalAllocated = NumberOf(columns, cells, "Release Total Allocated(MB)");
        row.releaseTotalReserved = NumberOf(columns, cells, "Release Total Reserved(MB)");
    }
    // Device_id marks the layout that names the device under "Device"; its own value is not read.
    row.deviceId = DeviceOf(columns, cells, Has(columns, "Device_id") ? "Device" : "Device Type");
    return row;
}

MemoryRecordRow ParseMemoryRecordRow(const HeaderColumns& columns, const CsvCells& cells)
{
    MemoryRecordRow row;
    row.component = TextOf(columns, cells, "Component");
    row.timestamp = TimestampOf(columns, cells, "Timestamp(us)");
    // Device_id switches the unit and the device column together, so a change to one branch
    // usually needs its counterpart in the other.
    if (Has(columns, "Device_id")) {
        row.total_allocated = NumberOf(columns, cells, "Total Allocated(KB)") / KB_PER_MB;
        row.total_reserve = NumberOf(columns, cells, "Total Reserved(KB)") / KB_PER_MB;
        row.total_active = NumberOf(columns, cells, "Total Active(KB)") / KB_PER_MB;
        row.deviceId = DeviceOf(columns, cells, "Device");
    } else {
        row.total_allocated = NumberOf(columns, cells, "Total Allocated(MB)");
        row.total_reserve = NumberOf(columns, cells, "Total Reserved(MB)");
        row.total_active = NumberOf(columns, cells, "Total Active(MB)");
        row.deviceId = DeviceOf(columns, cells, "Device Type");
    }
    // The stream and the active total are optional: the header check does not ask for them, and
    // they read as empty and 0 when absent.
    row.stream = TextOf(columns, cells, "Stream Ptr");
    return row;
}

StaticOpMemRow ParseStaticOpMemRow(const HeaderColumns& columns, const CsvCells& cells)
{
    StaticOpMemRow row;
    // Here Device_id holds the device itself, unlike in the two parsers above, where its presence
    // just picks the layout.
    row.deviceId = DeviceOf(columns, cells, "Device_id");
    row.opName = TextOf(columns, cells, "Op Name");
    row.modelName = TextOf(columns, cells, "Model Name");
    row.graphId = TextOf(columns, cells, "Graph ID");
    row.nodeIndexStart = IntegerOf(columns, cells, "Node Index Start");
    row.nodeIndexEnd = IntegerOf(columns, cells, "Node Index End");
    row.size = NumberOf(columns, cells, "Size(KB)");
    return row;
}

// `kbPerMb` must not be 0, since it divides the KB total: 2048 with a factor of 1024 gives 2.0. A
// header with both units is read by its MB column and the factor is not used.
NpuModuleMemRow ParseNpuModuleMemRow(const HeaderColumns& columns, const CsvCells& cells, double kbPerMb)
{
    NpuModuleMemRow row;
    row.component = TextOf(columns, cells, "Component");
    row.timestamp = TimestampOf(columns, cells, "Timestamp(us)");
    if (Has(columns, "Total Reserved(MB)")) {
        row.total_reserved = NumberOf(columns, cells, "Total Reserved(MB)");
    } else {
        row.total_reserved = NumberOf(columns, cells, "Total Reserved(KB)") / kbPerMb;
    }
    row.deviceId = DeviceOf(columns, cells, "Device");
    return row;
}

void RegisterEarliestTime(const std::string& fileId, uint64_t time)
{
    if (time != 0) {
        TraceTimeManager::Instance().UpdateFileMin(fileId, time);
    }
}

// A memory parse state has to be set and read through this same key, or the reader asks about an
// entry that was not set.
std::string MemoryParseKey(const std::string& fileId)
{
    return std::string(MEMORY_PARSE_PREFIX) + fileId;
}

// Reads the shared state anew on each call, so it can be asked repeatedly during a parse. The
// state must be RUNNING before the first question, or the parse looks interrupted from the start.
bool IsMemoryParseInterrupted(const std::string& fileId)
{
    return ParseStatusManager::Instance().GetStatus(MemoryParseKey(fileId)) != ParseState::RUNNING;
}

}  // namespace Vorn::Module::Memory

// Small read-only questions about text-profiling inputs: trace-file limits, the simulation
// and graph-debug heads, the kinds of files a project holds and the device id of a rank.

#include <algorithm>
#include <cctype>
#include <exception>
#include <regex>

#include "common/CsvUtil.h"
#include "common/SafeFile.h"
#include "common/StringUtil.h"
#include "database/sqlite/FileFormat.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/import/ProjectParserJson.h"
#include "modules/import/project/ProjectFileHelpers.h"
#include "modules/memory/MemoryFileDiscovery.h"

namespace Vorn::Module {

namespace {

// A malformed head is never read beyond this many bytes.
constexpr size_t MAX_HEAD_BYTES = 50ULL * 1024 * 1024;
// The quotes and the colon belong to the key, so blanks are accepted only after the colon, not
// before it.
const char* const GRAPH_DEBUG_PID_KEY = "\"pid\":";
const char* const GRAPH_DEBUG_PID_SUFFIX = "brqGraph";
const char* const NPU_PREFIX = "NPU:";

const std::regex& KernelCsvPattern()
{
    // The digits after op_summary are required: "op_summary_12.csv" and
    // "op_summary_slice_0_12.csv" match, a bare "op_summary.csv" does not.
    static const std::regex pattern(R"((kernel_details|op_summary(_slice_[0-9]{1,2})?_[0-9]{1,14})\.csv$)",
                                    std::regex::ECMAScript);
    return pattern;
}

const std::regex& MemoryCsvPattern()
{
    return Memory::MemoryRecordPattern();
}

const std::regex& OperatorMemoryCsvPattern()
{
    // Unlike the kernel pattern, both groups are optional here, so "operator_memory.csv" matches
    // as well as "operator_memory_slice_1_12.csv".
    static const std::regex pattern(R"(operator_memory(_slice_[0-9]{1,2})?(_[0-9]{1,14})?\.csv)",
                                    std::regex::ECMAScript);
    return pattern;
}

bool IsJsonSpace(char c)
{
    // A negative char passed to std::isspace is undefined behaviour, hence the cast; bytes above
    // 127 do occur in UTF-8 text.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// `"pid":\s*"[^"]*brqGraph"` searched in `text`, without a regex engine.
bool ContainsGraphDebugMarker(const std::string& text)
{
    const std::string key = GRAPH_DEBUG_PID_KEY;
    const std::string suffix = GRAPH_DEBUG_PID_SUFFIX;
    // A candidate that fails does not end the search: it resumes one character after the last key
    // found.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t pos = at + key.size();
        while (pos < text.size() && IsJsonSpace(text[pos])) {
            ++pos;
        }
        // The value is not a string, as in `"pid": 7`; a later pid may still qualify.
        if (pos >= text.size() || text[pos] != '"') {
            continue;
        }
        const size_t close = text.find('"', pos + 1);
        if (close == std::string::npos) {
            continue;
        }
        const size_t length = close - (pos + 1);
        // For `"pid": "12brqGraph"` the length is 10 and the suffix 8, so the last eight
        // characters are compared. The length test comes first because with a shorter value the
        // comparison would start before the opening quote.
        if (length >= suffix.size() && text.compare(close - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

// Consumes the first character that is not a blank, whether it matches or not, so successive calls
// walk through the opening tokens of a file. End of input counts as a mismatch.
bool SkipSpaceAndExpect(std::istream& input, char expected)
{
    char c = 0;
    while (input.get(c)) {
        if (!IsJsonSpace(c)) {
            return c == expected;
        }
    }
    return false;
}

// Takes the smallest path in plain string order, which makes the choice independent of the order
// in which the folder was listed. "x_10.csv" therefore comes before "x_2.csv".
std::string FirstSortedFile(std::vector<std::string> files)
{
    if (files.empty()) {
        return {};
    }
    return *std::min_element(files.begin(), files.end());
}

}  // namespace

bool ProjectParserJson::CheckTraceFileLimits(const Global::ParseFileInfo& record,
                                             const std::vector<std::string>& files) const
{
    // No trace file is a refusal too, but a silent one. BuildRankMap relies on it when it takes
    // files.front() after this check.
    if (files.empty()) {
        return false;
    }
    const std::string warning = TraceFileLimitWarning(record, files);
    if (!warning.empty()) {
        Server::ServerLog::Warn(warning);
    }
    return warning.empty();
}

// An empty result means the files are within the limits; CheckTraceFileLimits tests just that.
std::string ProjectParserJson::TraceFileLimitWarning(const Global::ParseFileInfo& record,
                                                     const std::vector<std::string>& files) const
{
    const std::string shownPath = StringUtil::ReplaceNonPrintable(record.parseFilePath);
    if (files.size() > MAX_TRACE_FILES) {
        return "The number of json fragments in the " + shownPath + " exceeds " + std::to_string(MAX_TRACE_FILES);
    }
    int64_t sum = 0;
    for (const auto& file : files) {
        const int64_t size = fileReader ? fileReader->GetFileSize(file) : FileUtil::GetFileSize(file);
        // The sum is checked by subtraction so that it cannot overflow, and the first test keeps
        // the difference from going negative. With a limit of 100 and a sum of 70, a size of 30
        // passes (70 > 70 is false) and a size of 40 is refused (70 > 60).
        if (size > MAX_TRACE_BYTES || sum > MAX_TRACE_BYTES - size) {
            return "The file size in the " + shownPath + " exceeds " + std::to_string(MAX_TRACE_BYTES);
        }
        sum += size;
    }
    return {};
}

bool ProjectParserJson::IsSimulationTraceFile(const std::string& path)
{
    auto file = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    std::string head;
    char c = 0;
    // Reading stops right after the first '[', so only text ahead of the first array can identify
    // the file and the events themselves are not loaded.
    while (head.size() < MAX_HEAD_BYTES && file.get(c)) {
        head.push_back(c);
        if (c == '[') {
            break;
        }
    }
    return head.find("profilingType") != std::string::npos && head.find("op") != std::string::npos;
}

bool ProjectParserJson::IsGraphDebugJson(const std::string& path)
{
    // Folders are asked too (detection, the project type); they are simply not this kind.
    if (path.empty() || !FileUtil::IsRegularFile(path)) {
        return false;
    }
    // A database file, which a connection of ours may hold, is no JSON: it is never opened here,
    // where closing the stream would drop that connection's locks.
    if (SqliteFormat::StartsAsDatabaseFile(path)) {
        return false;
    }
    auto file = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    // The order matters, as each call consumes input: the file must begin with an array whose
    // first element is an object.
    if (!file.is_open() || !SkipSpaceAndExpect(file, '[') || !SkipSpaceAndExpect(file, '{')) {
        return false;
    }
    // The opening brace was already consumed above, so both the text and the depth start with it
    // counted.
    std::string object = "{";
    int64_t depth = 1;
    char c = 0;
    while (object.size() < MAX_HEAD_BYTES && file.get(c)) {
        object.push_back(c);
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            // Only the first object decides. In `[{"args":{},"pid":"1brqGraph"}]` the depth goes
            // 1, 2, 1, 0, and the marker is searched once the outer brace closes.
            return ContainsGraphDebugMarker(object);
        }
    }
    // The input or the byte limit ended before the first object was closed.
    return false;
}

bool ProjectParserJson::IsKernelCsvName(const std::string& name)
{
    // regex_match needs the whole text to fit, so callers pass a bare file name, not a path.
    return std::regex_match(name, KernelCsvPattern());
}

bool ProjectParserJson::IsMemoryCsvName(const std::string& name)
{
    return std::regex_match(name, MemoryCsvPattern());
}

bool ProjectParserJson::IsStatisticsCsvName(const std::string& name)
{
    return IsKernelCsvName(name) || IsMemoryCsvName(name);
}

std::vector<std::string> ProjectParserJson::FindCsvFiles(const std::string& path,
                                                         bool (*accepts)(const std::string&))
{
    static const std::regex csvName(R"(.*\.csv)", std::regex::ECMAScript);
    std::vector<std::string> found;
    for (auto& file : FileUtil::FindFilesByRegex(path, csvName)) {
        // The filter sees the name without its folder, while the result keeps the path as found.
        if (accepts(FileUtil::GetFileName(file))) {
            found.push_back(std::move(file));
        }
    }
    return found;
}

ProjectParserJson::ProjectFileKinds ProjectParserJson::ScanProjectFileKinds(
    const std::vector<Global::ProjectExplorerInfo>& projects)
{
    ProjectFileKinds kinds;
    const std::string jsonSuffix = ".json";
    for (const auto& project : projects) {
        for (const auto& record : project.dataFiles) {
            if (record->parseFilePath.empty()) {
                continue;
            }
            const std::string name = FileUtil::GetFileName(record->parseFilePath);
            // The size test guards the unsigned subtraction, which would wrap for names shorter
            // than the suffix. The comparison is case-sensitive.
            if (!kinds.hasJson && name.size() >= jsonSuffix.size() &&
                name.compare(name.size() - jsonSuffix.size(), jsonSuffix.size(), jsonSuffix) == 0) {
                kinds.hasJson = true;
            }
            kinds.hasMemoryCsv = kinds.hasMemoryCsv || IsMemoryCsvName(name);
            kinds.hasKernelCsv = kinds.hasKernelCsv || IsKernelCsvName(name);
            // Flags only ever turn on, so nothing further can change the answer once the three are
            // set.
            if (kinds.hasJson && kinds.hasMemoryCsv && kinds.hasKernelCsv) {
                return kinds;
            }
        }
    }
    return kinds;
}

// Tries the memory files, then the kernel files, then the device folders beside `folder`; an empty
// id passes the question on, and `fallback` is the last resort. With `deviceFolders` given,
// sibling ranks share the lookup of their parent folder.
std::string ProjectParserJson::GetRankDeviceId(const std::string& folder, const std::string& fallback,
                                               DeviceFolderIdsByFolder* deviceFolders)
{
    for (auto* finder : {&DeviceIdFromMemoryFiles, &DeviceIdFromKernelFiles}) {
        if (auto id = finder(folder); !id.empty()) {
            return id;
        }
    }
    if (deviceFolders == nullptr) {
        const auto id = DeviceIdFromDeviceFolders(folder);
        return id.empty() ? fallback : id;
    }
    const auto& ids = deviceFolders->Of(FileUtil::GetParentPath(folder));
    return ids.empty() ? fallback : ids.front();
}

std::string ProjectParserJson::DeviceIdFromMemoryFiles(const std::string& folder)
{
    // Only the first file in string order is read. If it yields no id, the caller moves on to its
    // next source rather than to another file.
    const auto file = FirstSortedFile(FileUtil::FindFilesByRegex(folder, OperatorMemoryCsvPattern()));
    return file.empty() ? std::string() : ReadCsvDeviceId(file);
}

std::string ProjectParserJson::DeviceIdFromKernelFiles(const std::string& folder)
{
    const auto file = FirstSortedFile(FileUtil::FindFilesByRegex(folder, KernelCsvPattern()));
    return file.empty() ? std::string() : ReadCsvDeviceId(file);
}

std::string ProjectParserJson::DeviceIdFromDeviceFolders(const std::string& folder)
{
    const auto ids = FindDeviceFolderIds(FileUtil::GetParentPath(folder));
    return ids.empty() ? std::string() : ids.front();
}

std::string ProjectParserJson::ReadCsvDeviceId(const std::string& csvPath)
{
    auto file = OpenCsvFileSafely(csvPath);
    if (!file.is_open()) {
        return {};
    }
    std::string headerLine;
    std::string rowLine;
    std::getline(file, headerLine);
    std::getline(file, rowLine);
    const auto header = StringUtil::SplitCsvLine(headerLine);
    const auto row = StringUtil::SplitCsvLine(rowLine);
    if (row.size() < header.size()) {
        Server::ServerLog::Warn("Some columns in the first row of this CSV file are missing.File path: ", csvPath);
    }
    std::map<std::string, std::string> columns;
    // Stops at the shorter line, so a column without a value is absent from the map. For header
    // "Name,Device_id" and row "add", Device_id counts as not found. A repeated header keeps its
    // last value.
    for (size_t i = 0; i < std::min(header.size(), row.size()); ++i) {
        columns[header[i]] = row[i];
    }
    std::string value;
    // Device_id wins whenever the column is present, even with an empty value; Device Type is
    // consulted only when it is absent.
    if (const auto found = columns.find("Device_id"); found != columns.end()) {
        value = found->second;
    } else if (const auto type = columns.find("Device Type"); type != columns.end()) {
        value = type->second;
    }
    const std::string prefix = NPU_PREFIX;
    // "NPU:3" becomes "3"; a value without the prefix is returned unchanged.
    if (value.size() >= prefix.size() && value.compare(0, prefix.size(), prefix) == 0) {
        return value.substr(prefix.size());
    }
    return value;
}

}  // namespace Vorn::Module

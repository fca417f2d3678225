// Kernel CSV lines to rows of "kernel_detail": the line split, the header analysis (base
// columns, converters, block column, counter headers) and the conversion of one data line.

#include <algorithm>
#include <regex>
#include <utility>

#include "common/NumberUtil.h"
#include "framework/ServerLog.h"
#include "modules/operator/KernelParse.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "modules/operator/TextSummarySql.h"

namespace Vorn::Module::Summary {

using Server::ServerLog;

namespace {

using ConverterTable = std::map<std::vector<std::string>, KernelRowConverter>;

// Marks where the counter columns begin: NormalizePmuHeader collects names, and ConvertCounters
// values, from this column to the end.
const char* const AICORE_TIME = "aicore_time(us)";

// The field under `name`; empty when the header lacks it or the line is short.
const std::string& Field(const KernelFileState& state, const std::vector<std::string>& fields, const std::string& name)
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::string empty;
    const auto found = state.headerIndex.find(name);
    if (found == state.headerIndex.end() || found->second >= fields.size()) {
        return empty;
    }
    return fields[found->second];
}

double ToDuration(const std::string& text)
{
    return StringUtil::StringToFloat<double>(text, true);
}

// The column holds microseconds, so its thousandths are nanoseconds: 12.5 gives 12500.
int64_t ToNanoseconds(const std::string& text)
{
    std::string copy = text;
    return StringUtil::TextToThousandths(copy);
}

void FillDeviceAndBlock(const KernelFileState& state, const std::vector<std::string>& fields,
                        const std::string& defaultDevice, KernelDetailRow& row)
{
    // The header decides, not the line: where the column exists but the line leaves it empty, the
    // device id stays empty and the default is not used.
    row.deviceId = state.headerIndex.count("Device_id") > 0 ? Field(state, fields, "Device_id") : defaultDevice;
    // A header with both block columns is read by "Block Num", as AnalyseHeaders sets useBlockNum
    // whenever that name is present.
    row.blockNum = StringUtil::StringToInt<int64_t>(Field(state, fields, state.useBlockNum ? "Block Num" : "Block Dim"));
}

void ConvertShapes(const KernelFileState& state, const std::vector<std::string>& fields, const std::string&,
                   KernelDetailRow& row)
{
    row.inputDataTypes = Field(state, fields, "Input Data Types");
    row.inputShapes = Field(state, fields, "Input Shapes");
    row.inputFormats = Field(state, fields, "Input Formats");
    row.outputDataTypes = Field(state, fields, "Output Data Types");
    row.outputShapes = Field(state, fields, "Output Shapes");
    row.outputFormats = Field(state, fields, "Output Formats");
}

void ConvertKernelDetails(const KernelFileState& state, const std::vector<std::string>& fields,
                          const std::string& defaultDevice, KernelDetailRow& row)
{
    FillDeviceAndBlock(state, fields, defaultDevice, row);
    row.name = Field(state, fields, "Name");
    row.opType = Field(state, fields, "Type");
    row.acceleratorCore = Field(state, fields, "Accelerator Core");
    row.duration = ToDuration(Field(state, fields, "Duration(us)"));
    row.waitTime = ToDuration(Field(state, fields, "Wait Time(us)"));
}

// Fills the same row members as ConvertKernelDetails from the other set of column names. Should a
// header satisfy both, this one runs later in key order and its values stay.
void ConvertOpSummary(const KernelFileState& state, const std::vector<std::string>& fields,
                      const std::string& defaultDevice, KernelDetailRow& row)
{
    FillDeviceAndBlock(state, fields, defaultDevice, row);
    row.name = Field(state, fields, "Op Name");
    row.opType = Field(state, fields, "OP Type");
    row.acceleratorCore = Field(state, fields, "Task Type");
    row.duration = ToDuration(Field(state, fields, "Task Duration(us)"));
    row.waitTime = ToDuration(Field(state, fields, "Task Wait Time(us)"));
}

void ConvertOpState(const KernelFileState& state, const std::vector<std::string>& fields, const std::string&,
                    KernelDetailRow& row)
{
    row.opState = Field(state, fields, "OP State");
}

void ConvertStartTime(const KernelFileState& state, const std::vector<std::string>& fields, const std::string&,
                      KernelDetailRow& row)
{
    row.startTime = ToNanoseconds(Field(state, fields, "Start Time(us)"));
}

void ConvertStepId(const KernelFileState& state, const std::vector<std::string>& fields, const std::string&,
                   KernelDetailRow& row)
{
    row.stepId = Field(state, fields, "Step Id");
}

void ConvertTaskId(const KernelFileState& state, const std::vector<std::string>& fields, const std::string&,
                   KernelDetailRow& row)
{
    row.taskId = Field(state, fields, "Task ID");
}

void ConvertTaskStartTime(const KernelFileState& state, const std::vector<std::string>& fields, const std::string&,
                          KernelDetailRow& row)
{
    // Writes the same member as ConvertStartTime. With both columns in the header this value wins,
    // because "Task Start Time(us)" sorts after "Start Time(us)" and the converters run in key
    // order.
    row.startTime = ToNanoseconds(Field(state, fields, "Task Start Time(us)"));
}

void ConvertCounters(const KernelFileState& state, const std::vector<std::string>& fields, const std::string&,
                     KernelDetailRow& row)
{
    const auto found = state.headerIndex.find(AICORE_TIME);
    if (found != state.headerIndex.end() && found->second < fields.size()) {
        // Everything from the marker column to the end of the line is taken as counters, by
        // position and as text, so a base column placed after the marker would be copied here as
        // well. A line that ends before the marker leaves the values empty.
        row.counterValues.assign(fields.begin() + static_cast<std::ptrdiff_t>(found->second), fields.end());
    }
}

// Built once; only read afterwards. Iterated in key order.
const ConverterTable& Converters()
{
    static const ConverterTable table = [] {
        ConverterTable entries;
        const auto add = [&entries](std::vector<std::string> key, KernelRowConverter converter) {
            entries.emplace(std::move(key), converter);
        };
        // A converter is chosen only when the header has every name of its key: with five of these
        // six shape columns, none of the six is read.
        add({"Input Data Types", "Input Shapes", "Input Formats", "Output Data Types", "Output Shapes",
             "Output Formats"},
            &ConvertShapes);
        // Both block spellings need their own entry since a key must match in full. A header with
        // both columns selects the converter twice, and the second run writes the same values
        // again.
        add({"Name", "Type", "Accelerator Core", "Duration(us)", "Wait Time(us)", "Block Dim"}, &ConvertKernelDetails);
        add({"Name", "Type", "Accelerator Core", "Duration(us)", "Wait Time(us)", "Block Num"}, &ConvertKernelDetails);
        add({"OP State"}, &ConvertOpState);
        add({"Op Name", "OP Type", "Task Type", "Task Duration(us)", "Task Wait Time(us)", "Block Dim"},
            &ConvertOpSummary);
        add({"Op Name", "OP Type", "Task Type", "Task Duration(us)", "Task Wait Time(us)", "Block Num"},
            &ConvertOpSummary);
        add({"Start Time(us)"}, &ConvertStartTime);
        add({"Step Id"}, &ConvertStepId);
        add({"Task ID"}, &ConvertTaskId);
        add({"Task Start Time(us)"}, &ConvertTaskStartTime);
        add({AICORE_TIME}, &ConvertCounters);
        return entries;
    }();
    return table;
}

// A header must contain one of these sets completely; further columns are allowed. The names
// within a set need no particular order, as ContainsAll looks each one up in the sorted header.
const std::vector<std::vector<std::string>>& BaseHeaderSets()
{
    static const std::vector<std::vector<std::string>> sets = {
        {"Accelerator Core", "Block Dim", "Duration(us)", "Name", "Start Time(us)", "Type", "Wait Time(us)"},
        {"Accelerator Core", "Block Num", "Duration(us)", "Name", "Start Time(us)", "Type", "Wait Time(us)"},
        {"Accelerator Core", "Block Dim", "Duration(us)", "Name", "Task Start Time(us)", "Type", "Wait Time(us)"},
        {"Accelerator Core", "Block Num", "Duration(us)", "Name", "Task Start Time(us)", "Type", "Wait Time(us)"},
        {"Block Dim", "OP Type", "Op Name", "Task Duration(us)", "Task Start Time(us)", "Task Type",
         "Task Wait Time(us)"},
        {"Block Num", "OP Type", "Op Name", "Task Duration(us)", "Task Start Time(us)", "Task Type",
         "Task Wait Time(us)"},
    };
    return sets;
}

// The fields must be sorted ascending, or the binary search misses names that are there; the names
// may come in any order.
bool ContainsAll(const std::vector<std::string>& sortedFields, const std::vector<std::string>& names)
{
    return std::all_of(names.begin(), names.end(), [&sortedFields](const std::string& name) {
        return std::binary_search(sortedFields.begin(), sortedFields.end(), name);
    });
}

// Only the first occurrence changes. A header with "(us)" twice keeps the second pair of
// parentheses and then fails the pattern in NormalizePmuHeader.
void ReplaceFirst(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// Builds the table ahead of the first header. Leaving the call out changes only when that happens,
// since SelectRowConverters builds it on demand.
void KernelParse::RegisterRowConverters()
{
    Converters();
}

// Splits at commas outside quotes, telling inside from outside by whether the quotes seen so far
// in the field are odd in number. The line a,"b,c", gives two fields, a and "b,c" with its quotes,
// and sets trailingComma.
std::vector<std::string> KernelParse::SplitCsvLine(const std::string& line, bool* trailingComma)
{
    std::vector<std::string> fields;
    std::string field;
    size_t quotes = 0;
    bool endsInComma = false;
    for (const char c : line) {
        if (c == '\r' || c == '\n') {
            // Leaves before endsInComma is reset, so a line such as a,b, followed by a carriage
            // return still reports its trailing comma. A line break inside quotes ends the line
            // too.
            break;
        }
        endsInComma = false;
        if (c == ',') {
            if (quotes % 2 == 1) {
                field += ',';
                continue;
            }
            if (quotes > 0) {
                // The quote characters were dropped while reading; one pair is put back around a
                // field that had some.
                field = "\"" + field + "\"";
            }
            fields.push_back(std::move(field));
            field.clear();
            quotes = 0;
            endsInComma = true;
        } else if (c == '"') {
            ++quotes;
        } else {
            field += c;
        }
    }
    // An empty rest adds no field: "a,b," gives two fields just as "a,b" does, and only
    // trailingComma tells them apart.
    if (!field.empty()) {
        fields.push_back(std::move(field));
        endsInComma = false;
    }
    if (trailingComma != nullptr) {
        *trailingComma = endsInComma;
    }
    return fields;
}

// Takes the fields by value because it sorts them, while the caller still needs the header's own
// order for its index. Converters are appended to the list, so it must come in empty.
bool KernelParse::SelectRowConverters(std::vector<std::string> fields, std::vector<KernelRowConverter>& converters)
{
    std::sort(fields.begin(), fields.end());
    const auto& sets = BaseHeaderSets();
    if (std::none_of(sets.begin(), sets.end(), [&fields](const auto& set) { return ContainsAll(fields, set); })) {
        ServerLog::Error("Failed to check base head field.");
        return false;
    }
    // The order of the table becomes the order in which ConvertRow runs the converters, and so
    // settles which one wins where two write the same member.
    for (const auto& [key, converter] : Converters()) {
        if (ContainsAll(fields, key)) {
            converters.push_back(converter);
        }
    }
    if (converters.empty()) {
        ServerLog::Error("There is no valid parsing function.");
        return false;
    }
    return true;
}

// Turns the counter headers into the names PrepareHeaders uses as table columns: "aicore_time(us)"
// becomes "aicore_time_us_". Names are appended in file order, so the list must come in empty.
bool KernelParse::NormalizePmuHeader(const std::vector<std::string>& fields, std::vector<std::string>& counterHeaders)
{
    if (fields.size() > MAX_HEADER_FIELDS) {
        return false;
    }
    const auto first = std::find(fields.begin(), fields.end(), AICORE_TIME);
    // Counters are optional: a header without the marker passes and leaves the list empty.
    if (first == fields.end() || first == fields.begin()) {
        return true;
    }
    // Letters, digits, white space, hyphens and underscores pass, but not two hyphens in a row.
    // Units have to be rewritten first, as their parentheses, percent signs and slashes would
    // fail.
    static const std::regex pattern(R"(^(?!.*--)[a-zA-Z0-9\s\-_]+$)", std::regex::ECMAScript);
    static const std::pair<const char*, const char*> replacements[] = {
        {"\r", ""}, {"(%)", "_PCT_"}, {"(GB/s)", "_GB_s_"}, {"(KB)", "_KB_"}, {"(us)", "_us_"}};
    for (auto field = first; field != fields.end(); ++field) {
        std::string header = *field;
        for (const auto& [from, to] : replacements) {
            ReplaceFirst(header, from, to);
        }
        bool valid = false;
        try {
            valid = std::regex_match(header, pattern);
        } catch (const std::regex_error&) {
            valid = false;
        }
        if (!valid) {
            ServerLog::Error("Invalid pmu header %", header);
            // Drops the names accepted before the bad one, so a refused header leaves no partial
            // list.
            counterHeaders.clear();
            return false;
        }
        counterHeaders.push_back(std::move(header));
    }
    return true;
}

// Works out all that the data lines need from the header alone, without touching the database. On
// failure the state may be half filled and only the error text is meaningful.
bool KernelParse::AnalyseHeaders(const std::vector<std::string>& fields, KernelFileState& state, std::string& error)
{
    // A state used for an earlier file starts afresh; both converters and counter headers are
    // appended to, so leftovers would mix with the new ones.
    state = KernelFileState{};
    if (!SelectRowConverters(fields, state.converters)) {
        error = "the header lacks the base columns";
        return false;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        // Indexed by the name as written in the file, since the converters look up the raw names
        // and not the rewritten counter names.
        state.headerIndex[fields[i]] = i;
    }
    if (state.headerIndex.size() != fields.size()) {
        // A repeated name leaves fewer names than fields: no data line could ever match.
        error = "the header names a column twice";
        return false;
    }
    state.useBlockNum = state.headerIndex.count("Block Num") > 0;
    // NormalizePmuHeader refuses this as well, but checking first gives the caller the precise
    // reason.
    if (fields.size() > MAX_HEADER_FIELDS) {
        error = "the header has more than " + std::to_string(MAX_HEADER_FIELDS) + " columns";
        return false;
    }
    if (!NormalizePmuHeader(fields, state.counterHeaders)) {
        error = "the header holds an invalid counter column";
        return false;
    }
    // Different headers can become equal once rewritten: "x(us)" and "x_us_" both end as "x_us_",
    // which the repeated-name check above cannot see.
    const std::set<std::string> distinct(state.counterHeaders.begin(), state.counterHeaders.end());
    if (distinct.size() != state.counterHeaders.size()) {
        error = "two counter columns have the same name";
        return false;
    }
    return true;
}

// The order matters: the header is checked before the table is changed, and the counter columns
// must exist before an insert statement naming them is prepared.
bool KernelParse::PrepareHeaders(TextSummaryDataBase& database, const std::vector<std::string>& fields,
                                 KernelFileState& state, std::string& error)
{
    if (!AnalyseHeaders(fields, state, error)) {
        return false;
    }
    std::vector<std::string> missing;
    for (const auto& column : state.counterHeaders) {
        // Files may differ in their counters, so only columns the table does not have yet are
        // added.
        if (!database.CheckColumnExist(TextSummarySql::KERNEL_TABLE, column)) {
            missing.push_back(column);
        }
    }
    if (!missing.empty() && !database.ExtendTableColumns(TextSummarySql::KERNEL_TABLE, missing)) {
        error = "the counter columns cannot be added";
        return false;
    }
    if (!database.PrepareInsertStatement(state.counterHeaders)) {
        error = "the insert statement cannot be prepared";
        return false;
    }
    return true;
}

// Needs a state that AnalyseHeaders accepted. The line's length is not checked here: a column the
// line does not reach is read as empty text, and members no converter writes keep their defaults.
KernelDetailRow KernelParse::ConvertRow(const KernelFileState& state, const std::vector<std::string>& fields,
                                        const std::string& defaultDevice)
{
    KernelDetailRow row;
    for (const auto converter : state.converters) {
        converter(state, fields, defaultDevice, row);
    }
    return row;
}

}  // namespace Vorn::Module::Summary

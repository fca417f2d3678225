/*
 * Reduces the scheduling and interrupt slices of an imported ftrace to totals per task and CPU.
 * The first three units fetch slices by process and name from the shared render engine, build a
 * key from the track labels and JSON args, gather totals in an ordered map and write them out.
 * They share no memory, only tables: the switch and aggregation units build on rows that the time
 * and interrupt units wrote, so the order of the units matters. Slices whose task cannot be
 * identified are skipped, while an unknown CPU is kept as -1.
 */
#include "modules/import/fulldb/FtraceParseUnits.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/render/RenderEngine.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;
using Timeline::CompeteSlice;
using Timeline::RenderEngine;
using Timeline::ThreadInfoMap;
using Timeline::ThreadInfoQuery;

namespace {

// These objects exist for their constructors, which run at static initialization. Each is given
// the same name constant that its unit's GetUnitName returns.
const ParseUnitRegistrar<FtraceTimeStatisticsParseUnit> timeRegistrar(FTRACE_TIME_STATISTICS_UNIT);
const ParseUnitRegistrar<FtraceIrqStatisticsParseUnit> irqRegistrar(FTRACE_IRQ_STATISTICS_UNIT);
const ParseUnitRegistrar<FtraceSchedStatisticsParseUnit> schedRegistrar(FTRACE_SCHED_STATISTICS_UNIT);
const ParseUnitRegistrar<FtraceIrqAggregationParseUnit> aggregationRegistrar(FTRACE_IRQ_AGGREGATION_UNIT);

// State slices are looked up under the first name and lie on task tracks; irq, softirq and
// sched_switch slices are looked up under the second and lie on CPU tracks.
const char* const PROCESS_SCHEDULING = "Process Scheduling";
const char* const CPU_SCHEDULING = "CPU Scheduling";

using TaskKey = std::tuple<std::string, uint64_t, int32_t>;                            // comm, pid, cpu
using IrqKey = std::tuple<std::string, uint64_t, int32_t, std::string, std::string>;  // + type, name

// Needed beside from_chars, which stops quietly at the first other character ("12x" would give 12)
// and takes a minus sign for signed types.
bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Kernel helper threads are not counted as tasks by the interrupt and switch statistics.
bool IsKernelHelper(const std::string& comm)
{
    // The words match anywhere in the name, so "kworker/0:1" and "migration/3" are caught, and so
    // is a task that merely contains one of them.
    return comm.find("migration") != std::string::npos || comm.find("swapper") != std::string::npos ||
           comm.find("kworker") != std::string::npos;
}

// A missing member and an empty one both give empty text, and the callers treat the two alike.
std::string MemberOf(const std::map<std::string, std::string>& args, const std::string& name)
{
    const auto found = args.find(name);
    return found == args.end() ? std::string() : found->second;
}

// Track id -> thread identifier (the track label).
std::unordered_map<uint64_t, std::string> TrackLabels(const std::string& dbId)
{
    ThreadInfoQuery query;
    query.fileId = dbId;
    query.metaType = Protocol::MetaTypeValue(Protocol::MetaType::Text);
    ThreadInfoMap threads = Timeline::GetSharedRenderEngine()->GetAllThreadInfo(query);
    std::unordered_map<uint64_t, std::string> labels;
    labels.reserve(threads.size());
    for (auto& [trackId, info] : threads) {
        // The map is local to this function, so its labels can be moved out rather than copied.
        labels.emplace(trackId, std::move(info.second));
    }
    return labels;
}

std::vector<CompeteSlice> QuerySlices(const std::string& dbId, const char* process, std::vector<std::string> names)
{
    return Timeline::GetSharedRenderEngine()->QuerySliceDetailByNameList(dbId, RenderEngine::TEXT_QUERY_KIND, process,
                                                                         names);
}

// An unknown track and a track whose label is not "CPU N" both give -1.
int32_t CpuOfTrack(const std::unordered_map<uint64_t, std::string>& labels, uint64_t trackId)
{
    const auto label = labels.find(trackId);
    return label == labels.end() ? -1 : CpuOfLabel(label->second);
}

// Pids keep their value here, because SplitTaskLabel turns away those above the int64_t maximum.
int64_t ToStored(uint64_t value)
{
    return static_cast<int64_t>(value);
}

}  // namespace

std::optional<std::pair<std::string, uint64_t>> SplitTaskLabel(std::string_view label)
{
    // The last colon is the separator because a comm may hold colons itself: "kworker/0:1:57"
    // splits at index 11 into "kworker/0:1" and 57.
    const size_t colon = label.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == label.size()) {
        return std::nullopt;
    }
    const std::string_view digits = label.substr(colon + 1);
    uint64_t pid = 0;
    // The checks run in this order: from_chars fails on a number past 64 bits, and only then is
    // pid set for the last comparison, which rejects 9223372036854775808 although it fits in
    // uint64_t.
    if (!IsDigits(digits) ||
        std::from_chars(digits.data(), digits.data() + digits.size(), pid).ec != std::errc() ||
        pid > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::nullopt;
    }
    return std::make_pair(std::string(label.substr(0, colon)), pid);
}

int32_t CpuOfLabel(std::string_view label)
{
    constexpr std::string_view prefix = "CPU ";
    if (label.size() < prefix.size() || label.substr(0, prefix.size()) != prefix) {
        return -1;
    }
    const std::string_view digits = label.substr(prefix.size());
    int32_t cpu = -1;
    // The digit check keeps "CPU -1" out, and from_chars reports "CPU 2147483648" as out of range.
    if (!IsDigits(digits) || std::from_chars(digits.data(), digits.data() + digits.size(), cpu).ec != std::errc()) {
        return -1;
    }
    return cpu;
}

int32_t ParseCpuText(std::string_view text)
{
    size_t start = 0;
    // from_chars skips neither white space nor a plus sign, so both are stepped over by hand. The
    // range from tab to carriage return covers the line breaks too.
    while (start < text.size() && (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r'))) {
        ++start;
    }
    if (start < text.size() && text[start] == '+') {
        ++start;
    }
    int32_t cpu = -1;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), cpu);
    // Where the number ends is ignored on purpose, so that text after it does no harm.
    static_cast<void>(end);
    return error == std::errc() ? cpu : -1;
}

std::map<std::string, std::string> ParseJsonArgs(const std::string& args)
{
    std::map<std::string, std::string> members;
    if (args.empty()) {
        return members;
    }
    std::string error;
    // The flag makes the parser hand over numbers as strings, so the IsString test below accepts 3
    // and "3" alike. The error text is dropped, since bad args count as no args.
    const auto document = JsonUtil::TryParse<rapidjson::kParseNumbersAsStringsFlag>(args, error);
    if (!document || !document->IsObject()) {
        return members;
    }
    for (const auto& member : document->GetObject()) {
        if (member.value.IsString()) {
            // The first member of a name wins, as a lookup by name would find it.
            members.emplace(std::string(member.name.GetString(), member.name.GetStringLength()),
                            std::string(member.value.GetString(), member.value.GetStringLength()));
        }
    }
    return members;
}

// ---- Time statistics ----

bool FtraceTimeStatisticsParseUnit::Prepare(const std::string&, const std::shared_ptr<TextTraceDatabase>& database,
                                            std::string&)
{
    return database->CreateTraceTaskSummaryTable();
}

bool FtraceTimeStatisticsParseUnit::Process(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                                            std::string&)
{
    const auto slices = QuerySlices(dbId, PROCESS_SCHEDULING, {"Sleeping", "Runnable", "Running"});
    if (slices.empty()) {
        database->FlushAll();
        return true;
    }
    const auto labels = TrackLabels(dbId);
    std::map<TaskKey, Timeline::TraceTaskSummaryRecord> tasks;
    uint64_t missingCpu = 0;
    for (const CompeteSlice& slice : slices) {
        const std::string cpuText = MemberOf(ParseJsonArgs(slice.args), "cpu");
        // Counted before the track label is looked at, so the warning's number includes slices
        // that are skipped further down. A cpu text that is present but unreadable also becomes
        // -1, without being counted.
        if (cpuText.empty()) {
            ++missingCpu;
        }
        const int32_t cpu = cpuText.empty() ? -1 : ParseCpuText(cpuText);
        const auto label = labels.find(slice.trackId);
        if (label == labels.end()) {
            continue;
        }
        const auto task = SplitTaskLabel(label->second);
        if (!task) {
            continue;
        }
        // One record per task and CPU, created at its first slice. For bash:1234 with cpu 3,
        // Running slices of 300 and 200 ns and a Sleeping slice of 1000 ns give one row with
        // running 500 and sleeping 1000; a slice with cpu 2 starts another row.
        auto& record = tasks[{task->first, task->second, cpu}];
        record.comm = task->first;
        record.pid = ToStored(task->second);
        record.cpu_id = cpu;
        const auto duration = ToStored(slice.duration);
        if (slice.name == "Running") {
            record.running_ns += duration;
        } else if (slice.name == "Sleeping") {
            record.sleeping_ns += duration;
        } else if (slice.name == "Runnable") {
            record.runnable_ns += duration;
        }
    }
    if (missingCpu >= 1) {
        ServerLog::Warn("slice.args.cpu missing for", missingCpu, " slices during ftrace time statistics, cpu_id set to -1");
    }
    for (const auto& [key, record] : tasks) {
        database->AddTraceTaskSummary(record);
    }
    // The switch and aggregation units build on these rows, so they are flushed before this unit
    // ends.
    database->FlushAll();
    return true;
}

// ---- Interrupt statistics ----

bool FtraceIrqStatisticsParseUnit::Prepare(const std::string&, const std::shared_ptr<TextTraceDatabase>& database,
                                           std::string&)
{
    return database->CreateTraceIrqDetailTable();
}

bool FtraceIrqStatisticsParseUnit::Process(const std::string& dbId, const std::shared_ptr<TextTraceDatabase>& database,
                                           std::string&)
{
    const auto slices = QuerySlices(dbId, CPU_SCHEDULING, {"irq", "softirq"});
    if (slices.empty()) {
        return true;
    }
    const auto labels = TrackLabels(dbId);
    std::map<IrqKey, Timeline::TraceIrqDetailRecord> interrupts;
    for (const CompeteSlice& slice : slices) {
        const auto args = ParseJsonArgs(slice.args);
        // The slice lies on a CPU track, so the interrupted task is known only from its args. Time
        // taken from an idle CPU is charged to no task.
        const std::string taskLabel = MemberOf(args, "task");
        if (taskLabel.empty() || taskLabel == "<idle>") {
            continue;
        }
        const auto task = SplitTaskLabel(taskLabel);
        if (!task || IsKernelHelper(task->first)) {
            continue;
        }
        // The two kinds keep their name under different members: irq slices under "name", softirq
        // slices under "action".
        const std::string irqName = MemberOf(args, slice.name == "irq" ? "name" : "action");
        if (irqName.empty()) {
            continue;
        }
        const int32_t cpu = CpuOfTrack(labels, slice.trackId);
        // Type and name are part of the key, so a task has a row for each interrupt on each CPU.
        // Two softirq slices of 4000 and 6000 ns with the same action, task and CPU give count 2
        // and time 10000.
        auto& record = interrupts[{task->first, task->second, cpu, slice.name, irqName}];
        record.comm = task->first;
        record.pid = ToStored(task->second);
        record.cpu_id = cpu;
        record.irq_type = slice.name;
        record.irq_name = irqName;
        record.count += 1;
        record.time_ns += ToStored(slice.duration);
    }
    for (const auto& [key, record] : interrupts) {
        database->AddTraceIrqDetail(record);
    }
    database->FlushAll();
    return true;
}

// ---- Context-switch statistics ----

bool FtraceSchedStatisticsParseUnit::Prepare(const std::string&, const std::shared_ptr<TextTraceDatabase>& database,
                                             std::string&)
{
    // The time statistics unit asks for the same table, so this call has to cope with one that
    // already holds its rows.
    return database->CreateTraceTaskSummaryTable();
}

bool FtraceSchedStatisticsParseUnit::Process(const std::string& dbId,
                                             const std::shared_ptr<TextTraceDatabase>& database, std::string&)
{
    const auto slices = QuerySlices(dbId, CPU_SCHEDULING, {"sched_switch"});
    if (slices.empty()) {
        return true;
    }
    const auto labels = TrackLabels(dbId);
    std::unordered_map<std::string, uint64_t> tracksByLabel;
    for (const auto& [trackId, label] : labels) {
        // Only the presence of a label is asked for later, so it does not matter which track
        // remains when two share one.
        tracksByLabel[label] = trackId;
    }
    // (switches, involuntary switches)
    std::map<TaskKey, std::pair<int64_t, int64_t>> counts;
    for (const CompeteSlice& slice : slices) {
        const auto args = ParseJsonArgs(slice.args);
        const std::string comm = MemberOf(args, "prev_comm");
        const std::string pidText = MemberOf(args, "prev_pid");
        if (comm.empty() || IsKernelHelper(comm)) {
            continue;
        }
        // Joining and splitting again applies the label rules to the pid. The comparison with comm
        // catches a colon in the pid text: "a" with "b:5" would split into "a:b" and 5. A task
        // without a track of its own is skipped as well.
        const auto task = SplitTaskLabel(comm + ":" + pidText);
        if (!task || task->first != comm || tracksByLabel.count(comm + ":" + pidText) == 0) {
            continue;
        }
        // The CPU the switched-out task ran on: the sched_switch slice's own CPU track.
        auto& entry = counts[{comm, task->second, CpuOfTrack(labels, slice.trackId)}];
        entry.first += 1;
        // A task that leaves the CPU while still runnable was pushed off it. Only the exact text
        // "R" counts so: switches with states S, R and R give 3 switches, 2 of them involuntary.
        if (MemberOf(args, "prev_state") == "R") {
            entry.second += 1;
        }
    }
    for (const auto& [key, entry] : counts) {
        // The CPU in this key comes from the track label, while the time statistics take theirs
        // from the slice args. The counts belong to the same row only where both give the same
        // number.
        database->UpdateTraceTaskSummaryCsCount(std::get<0>(key), ToStored(std::get<1>(key)), std::get<2>(key),
                                                entry.first, entry.second);
    }
    return true;
}

// ---- Interrupt aggregation ----

bool FtraceIrqAggregationParseUnit::Prepare(const std::string&, const std::shared_ptr<TextTraceDatabase>& database,
                                            std::string& error)
{
    if (!database->CreateTraceTaskSummaryTable()) {
        error = "Failed to ensure trace_task_summary table with IRQ columns.";
        return false;
    }
    return true;
}

bool FtraceIrqAggregationParseUnit::Process(const std::string&, const std::shared_ptr<TextTraceDatabase>& database,
                                            std::string&)
{
    // No slices are read here: the work is done inside the database on the interrupt rows, which
    // must be written by then. Its result is the unit's result.
    return database->AggregateIrqToTaskSummary();
}

}  // namespace Vorn::Module::FullDb

// The step-statistics CSV of a text cluster ("cluster_step_trace_time.csv"): one row per rank
// (or stage) and step, columns found by name.
//
//   Step,Type,Index,Computing,...,Preparing,DP Index,PP Index,TP Index
//   1,rank,0,10,...,0.5,0,0,0      -> rank "0", step "1", compute 10, preparing 0.5, dp 0

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/CsvUtil.h"
#include "common/NumberUtil.h"
#include "common/SafeFile.h"
#include "framework/ServerLog.h"
#include "modules/communication/ClusterFileParser.h"
#include "modules/communication/TextClusterDatabase.h"

namespace Vorn::Module::Timeline {

using Vorn::Server::ServerLog;

namespace {

// Columns without which the whole file is refused. Preparing, DP Index, PP Index and TP Index are
// left out because BuildStepStatistic copes when they are absent; a name added here makes files
// lacking that column unreadable.
const std::vector<std::string>& RequiredColumns()
{
    static const std::vector<std::string> columns = {"Step",
                                                     "Type",
                                                     "Index",
                                                     "Computing",
                                                     "Communication(Not Overlapped)",
                                                     "Overlapped",
                                                     "Communication",
                                                     "Free",
                                                     "Stage",
                                                     "Bubble",
                                                     "Communication(Not Overlapped and Exclude Receive)"};
    return columns;
}

double NumberOf(const std::string& text)
{
    return StringUtil::StringToFloat<double>(text);
}

// One cell of "inf" or "nan" must not take the cluster's views down: such a time is read as 0.
void ZeroNonFiniteTimes(ClusterFileParser::StepStatistic& statistic, const std::string& file, uint64_t line)
{
    for (const auto& [column, value] : NamedStepTimes(statistic)) {
        if (!std::isfinite(*value)) {
            ServerLog::Warn("The value of \"%\" in line % of % is not a finite number; it is read as 0.", column,
                            std::to_string(line), file);
            *value = 0;
        }
    }
}

}  // namespace

// Header and data rows both go through here, so their field counts can be compared directly.
std::vector<std::string> ClusterFileParser::SplitStepLine(const std::string& line)
{
    std::vector<std::string> fields = StringUtil::SplitCsvLine(line);
    // The shared splitter drops an empty last field; here a line ending in a separating comma
    // keeps it, so a row whose last optional value is empty still counts every column.
    const std::string content = line.substr(0, line.find_first_of("\r\n"));
    // The probe letter shows whether a field was dropped: "1,rank," splits into two fields but
    // "1,rank,x" into three, so an empty one is added. For "1,rank" the letter merely lengthens
    // the last field and the counts agree. Line-end characters are cut first so that the letter
    // directly follows the last comma, and a blank line is left without an extra field.
    if (!content.empty() && StringUtil::SplitCsvLine(content + "x").size() > fields.size()) {
        fields.emplace_back();
    }
    return fields;
}

std::string ClusterFileParser::GetColumnValue(const HeaderMap& header, const std::vector<std::string>& row,
                                              const std::string& name)
{
    const auto found = header.find(name);
    // An absent column, a row too short for it and an empty cell all give the same empty text;
    // callers that must tell them apart have to look in the header themselves.
    if (found == header.end() || found->second >= row.size()) {
        return {};
    }
    return row[found->second];
}

// Turns one row into a record using column names alone, so the order of columns in the file
// doesn't matter. A row fills the rank id or the stage id, never both; any other type fills
// neither.
ClusterFileParser::StepStatistic ClusterFileParser::BuildStepStatistic(const HeaderMap& header,
                                                                      const std::vector<std::string>& row) const
{
    const auto value = [&header, &row](const char* name) { return GetColumnValue(header, row, name); };
    StepStatistic statistic;
    const std::string type = value("Type");
    const std::string index = value("Index");
    if (type == "rank") {
        statistic.rankId = index;
    }
    statistic.stepId = value("Step");
    if (statistic.stepId.empty()) {
        statistic.stepId = "0";
    }
    // Strips the surrounding quotes: "0,1" with its quotes is 5 characters, and the 3 from
    // position 1 give 0,1. The length test keeps a bare pair of quotes from becoming an empty
    // stage id.
    if (type == "stage" && index.find('"') != std::string::npos && index.size() > quoteTrimLength) {
        statistic.stageId = index.substr(1, index.size() - 2);
    }
    statistic.computeTime = NumberOf(value("Computing"));
    statistic.pureCommunicationTime = NumberOf(value("Communication(Not Overlapped)"));
    statistic.overlapCommunicationTime = NumberOf(value("Overlapped"));
    statistic.communicationTime = NumberOf(value("Communication"));
    statistic.freeTime = NumberOf(value("Free"));
    statistic.stageTime = NumberOf(value("Stage"));
    statistic.bubbleTime = NumberOf(value("Bubble"));
    statistic.pureCommunicationExcludeReceiveTime = NumberOf(value("Communication(Not Overlapped and Exclude Receive)"));
    const std::string preparing = value("Preparing");
    // -1 marks a preparing time that was not given, which keeps it distinct from a measured 0.
    statistic.preparing = preparing.empty() ? -1 : NumberOf(preparing);
    // The three indexes are taken together or not at all; if one column is missing, all keep the
    // record's defaults.
    if (header.count("DP Index") != 0 && header.count("PP Index") != 0 && header.count("TP Index") != 0) {
        statistic.dpIndex = StringUtil::StringToInt<int64_t>(value("DP Index"));
        statistic.ppIndex = StringUtil::StringToInt<int64_t>(value("PP Index"));
        statistic.tpIndex = StringUtil::StringToInt<int64_t>(value("TP Index"));
    }
    return statistic;
}

// Only the first file is read, so the caller's ordering decides which copy counts. Every early
// return comes before the first insert and so adds no rows.
void ClusterFileParser::ParseStepStatistics(const std::vector<std::string>& files) const
{
    if (files.empty()) {
        return;
    }
    const std::string& file = files.front();
    const auto start = std::chrono::steady_clock::now();
    if (!CheckCsvFile(file)) {
        return;
    }
    std::ifstream stream = OpenCsvFileSafely(file);
    const std::shared_ptr<TextClusterDatabase> text = TextDatabase();
    if (!text) {
        ServerLog::Error("Can't get cluster database when parse step statistics file.");
        return;
    }
    HeaderMap header;
    bool headerRead = false;
    std::string line;
    uint64_t lineNumber = 0;
    while (std::getline(stream, line)) {
        // Counts blank lines and the header too, so a warning names the line as an editor shows
        // it.
        ++lineNumber;
        const std::vector<std::string> fields = SplitStepLine(line);
        if (!headerRead) {
            if (fields.empty()) {
                continue;
            }
            std::string missing;
            // Gathers every missing name before giving up, so one log entry such as "Stage,Bubble"
            // lists them all. Names must match exactly, including case and spaces.
            for (const std::string& name : RequiredColumns()) {
                if (std::find(fields.begin(), fields.end(), name) == fields.end()) {
                    missing += (missing.empty() ? "" : ",") + name;
                }
            }
            if (!missing.empty()) {
                ServerLog::Error("The header of step statistics file is invalid, missing header data as follows: %, "
                                 "filePath: %",
                                 missing, file);
                return;
            }
            for (size_t index = 0; index < fields.size(); ++index) {
                header[fields[index]] = index;
            }
            headerRead = true;
            continue;
        }
        // A row of a different width could put values under the wrong names, so it is dropped and
        // reading goes on with the next one.
        if (fields.size() != header.size()) {
            ServerLog::Warn("Row size is not equal to header number.");
            continue;
        }
        StepStatistic statistic = BuildStepStatistic(header, fields);
        ZeroNonFiniteTimes(statistic, file, lineNumber);
        text->InsertStepStatistic(statistic);
    }
    // The logged cost is in nanoseconds, though the message gives no unit.
    const auto cost =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    ServerLog::Info("End parse step statistics file data into db, cost time:", std::to_string(cost));
}

}  // namespace Vorn::Module::Timeline

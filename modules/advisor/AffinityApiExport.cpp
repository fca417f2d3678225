#include "modules/advisor/AffinityApiExport.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/NumberUtil.h"
#include "common/ParamCheck.h"
#include "common/SafeFile.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectExplorerManager.h"

namespace Vorn::Module::Advisor {

using Server::ServerLog;

namespace {

// The export's own record: every row, one page as large as the 32-bit field allows.
constexpr uint64_t ALL_ROWS_PAGE_SIZE = 4294967295U;

bool NeedsQuotes(const std::string& text)
{
    return text.find_first_of(",\"\r\n") != std::string::npos;
}

// `cell` in quotes, its quotes doubled.
void AppendQuoted(std::string& text, std::string_view cell)
{
    text += '"';
    for (size_t from = 0;;) {
        const size_t quote = cell.find('"', from);
        if (quote == std::string_view::npos) {
            text.append(cell.substr(from));
            break;
        }
        text.append(cell.substr(from, quote + 1 - from));
        text += '"';
        from = quote + 1;
    }
    text += '"';
}

std::string Quoted(const std::string& text)
{
    std::string quoted;
    AppendQuoted(quoted, text);
    return quoted;
}

// A first character a spreadsheet would run ("=x\n" is as live as "=x").
bool StartsLive(const std::string& text)
{
    return !text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '-' || text.front() == '@');
}

// The titles go in as they are: no title needs the guard or quotes.
void AppendTitleLine(std::string& text, const std::vector<std::string>& titles)
{
    for (size_t i = 0; i < titles.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += titles[i];
    }
    text += '\n';
}

// Appends `cell` as EscapeCsvCell writes it, without copies of its own (at 10^5-10^6 rows
// they cost more than the writing); only a cell the guard may mark takes the copying road.
void AppendCell(std::string& text, const std::string& cell)
{
    if (StartsLive(cell)) {
        text += AffinityApiExporter::EscapeCsvCell(cell);
    } else if (NeedsQuotes(cell)) {
        AppendQuoted(text, cell);
    } else {
        text += cell;
    }
}

// Digits alone: nothing for the guard or the quotes.
void AppendNumber(std::string& text, uint64_t value)
{
    std::array<char, 20> digits{};
    const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    text.append(digits.data(), static_cast<size_t>(end - digits.data()));
}

// Text gathered before it goes to the file: the CSV of 10^6 rows is tens of MB, and one string
// of it costs its growth's copies and fresh pages.
constexpr size_t WRITE_CHUNK_BYTES = size_t{1} << 20U;

// Every text of the table and each rule's cells as the CSV writes them, made once: the rows
// share a few names, threads and rules, so a line is only copies of cells made already.
struct AdviceCells {
    std::vector<std::string> texts;  // by text id
    std::vector<std::string> ruleApis;  // "<origin>,<replacement>," by rule
    std::vector<std::string> notes;  // by rule
};

std::string CsvCell(const std::string& value)
{
    std::string cell;
    AppendCell(cell, value);
    return cell;
}

AdviceCells MakeAdviceCells(const Timeline::AffinityCallTable& table)
{
    AdviceCells cells;
    cells.texts.reserve(table.texts.size());
    for (const std::string& text : table.texts) {
        cells.texts.push_back(CsvCell(text));
    }
    for (const AffinityApiRule& rule : AffinityApiRules()) {
        cells.ruleApis.push_back(CsvCell(rule.OriginApiText()) + ',' + CsvCell(rule.ReplaceApi()) + ',');
        cells.notes.push_back(CsvCell(rule.Note()));
    }
    return cells;
}

// The line of `row`, whose call ends after it starts.
void AppendAdviceLine(std::string& text, const AffinityMatches& matches, const AffinityAdviceRow& row,
                      const AdviceCells& cells)
{
    const Timeline::AffinityCall& call = matches.table.calls[row.call];
    text += cells.texts[call.name];
    text += ',';
    text += cells.ruleApis[row.rule];
    AppendNumber(text, call.start);
    text += ',';
    AppendNumber(text, call.end - call.start);
    text += ',';
    text += cells.texts[call.pid];
    text += ',';
    text += cells.texts[call.tid];
    text += ',';
    text += cells.notes[row.rule];
    text += '\n';
}

std::string CsvHead()
{
    std::string text = "\xEF\xBB\xBF";
    AppendTitleLine(text, AffinityApiExportTitles());
    return text;
}

// The kept rows of the export's query; null (after the log line of a missing database) with
// `errorCode` as SharedAffinityApiAdvice gives it.
std::shared_ptr<const AffinityAdvice> KeptExportRows(const AffinityApiQuery& query, int32_t& errorCode)
{
    auto kept = SharedAffinityApiAdvice(query, errorCode);
    // No trace database gets the export's own line; a failed trace query has logged.
    if (!kept && errorCode == ADVISOR_ERROR_CONNECT_DATABASE) {
        ServerLog::Error("Failed to get connection for Affinity API export. fileId:", query.rankId);
    }
    return kept;
}

AffinityApiQuery ExportQuery(const Protocol::ExportAffinityAPIRequest& request)
{
    AffinityApiQuery query;
    query.rankId = request.rankId;
    query.orderBy = request.orderBy;
    query.order = request.order;
    query.current = 1;
    query.pageSize = ALL_ROWS_PAGE_SIZE;
    query.startTime = request.startTime;
    query.endTime = request.endTime;
    return query;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// How many names one second of exports may take before the export gives up.
constexpr int MAX_NAME_ATTEMPTS = 1000;

// Creates the file only when no file (or link) of that name exists, so that two exports of the
// same second never write into one file and nothing the folder holds is overwritten.
bool CreateNewFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// Anything at the path, a dangling link included.
bool NameTaken(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

AffinityApiExporter::AffinityApiExporter(uint64_t limit) : fileSizeLimit(limit) {}

AffinityApiExporter::~AffinityApiExporter()
{
    CloseCsvFile();
}

std::string AffinityApiExporter::EscapeCsvCell(const std::string& text)
{
    // Numbers such as -5 stay; the number test runs only for the four leading characters.
    const std::string cell = StartsLive(text) && !StringUtil::IsNumber(text) ? "\\" + text : text;
    return NeedsQuotes(cell) ? Quoted(cell) : cell;
}

std::string AffinityApiExporter::CsvFileName(const std::string& rankId, int64_t seconds, int attempt)
{
    const std::string tail = "_" + std::to_string(seconds) + (attempt == 0 ? "" : "_" + std::to_string(attempt));
    return ExportFileName("advisor_affinity_api_", rankId, tail + ".csv");
}

bool AffinityApiExporter::CreateCsvFile(const std::string& rankId, const std::string& projectName,
                                        std::string& filePath, std::string& failure)
{
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto projects = Global::ProjectExplorerManager::Instance().QueryProjectExplorerInfo(projectName, {});
    if (projects.empty()) {
        ServerLog::Error("[Advisor] Project information is missing when exporting affinity API.");
        failure = ExportProjectMissing(projectName);
        return false;
    }
    const std::string folder = projects.front().fileName;
    const std::string firstPath = folder + "/" + CsvFileName(rankId, seconds, 0);
    if (std::string refusal = ExportFolderRefusal(folder, firstPath); !refusal.empty()) {
        ServerLog::Error("[Advisor] File path is invalid in export affinity API.");
        failure = std::move(refusal);
        return false;
    }
    // The second's name, then "_1", "_2" ... for further exports within the same second.
    std::string path;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS && path.empty(); ++attempt) {
        const std::string candidate = folder + "/" + CsvFileName(rankId, seconds, attempt);
        if (CreateNewFile(candidate)) {
            path = candidate;
        } else if (!NameTaken(candidate)) {
            break;  // not a taken name: the folder refuses the file
        }
    }
    if (path.empty()) {
        ServerLog::Error("[Advisor] Failed to open file for export affinity API: ", firstPath);
        failure = "Cannot create the export file " + firstPath + ".";
        return false;
    }
    csvFile.clear();
    csvFile.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!csvFile.is_open()) {
        csvFile.clear();
        ServerLog::Error("[Advisor] Failed to open file for export affinity API: ", path);
        failure = "Cannot open the export file " + path + ".";
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    writtenSize = 0;
    filePath = path;
    return true;
}

bool AffinityApiExporter::AppendToFile(const std::string& text)
{
    if (!csvFile.is_open()) {
        return true;
    }
    csvFile.write(text.data(), static_cast<std::streamsize>(text.size()));
    writtenSize += text.size();
    return csvFile.good();
}

bool AffinityApiExporter::WithinSizeLimit() const
{
    if (writtenSize > fileSizeLimit) {
        ServerLog::Warn("[Advisor] The file exceeds 1GB in export affinity API");
        return false;
    }
    return true;
}

bool AffinityApiExporter::WriteCsvText(const std::string& text, bool& failed)
{
    failed = !AppendToFile(text);
    if (csvFile.is_open()) {
        csvFile.flush();
        failed = failed || !csvFile.good();
    }
    return WithinSizeLimit();
}

bool AffinityApiExporter::WriteAdviceRows(const AffinityAdvice& advice)
{
    const AdviceCells cells = MakeAdviceCells(advice.base->table);
    std::string text = CsvHead();
    text.reserve(WRITE_CHUNK_BYTES * 2);
    for (const uint32_t index : advice.order) {
        AppendAdviceLine(text, *advice.base, advice.base->rows[index], cells);
        if (text.size() >= WRITE_CHUNK_BYTES) {
            if (!AppendToFile(text)) {
                return false;
            }
            text.clear();
        }
    }
    return AppendToFile(text);
}

bool AffinityApiExporter::CloseCsvFile()
{
    if (!csvFile.is_open()) {
        return true;
    }
    csvFile.close();
    const bool closed = !csvFile.fail();
    csvFile.clear();
    return closed;
}

bool AffinityApiExporter::CheckRequest(const Protocol::ExportAffinityAPIRequest& request, std::string& logText)
{
    std::string reason;
    if (!CheckPathParamText(request.rankId, reason)) {
        logText = "[Advisor] Failed to check rankId." + reason;
    } else if (!CheckParamText(request.orderBy, reason)) {
        logText = "[Advisor] Failed to check orderBy." + reason;
    } else if (!CheckParamText(request.order, reason)) {
        logText = "[Advisor] Failed to check OrderType." + reason;
    } else if (request.endTime < request.startTime) {
        logText = "[Advisor] start time is bigger than end time";
    } else {
        return true;
    }
    return false;
}

bool AffinityApiExporter::Export(const Protocol::ExportAffinityAPIRequest& request,
                                 Protocol::ExportAffinityAPIResponse& response, int32_t& errorCode,
                                 std::string& failure)
{
    errorCode = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto kept = KeptExportRows(ExportQuery(request), errorCode);
    if (kept && !EveryRowEndsAfterItStarts(*kept)) {
        errorCode = ADVISOR_ERROR_END_BEFORE_START;
    }
    if (!kept || errorCode != 0) {
        ServerLog::Error("Failed to Export Affinity API for rank ", request.rankId);
        return false;
    }
    response.count = kept->order.size();
    std::string path;
    if (!CreateCsvFile(request.rankId, request.projectName, path, failure)) {
        ServerLog::Error("[Advisor] Failed to create CSV file for affinity API export.");
        return false;
    }
    response.filePath = path;
    errno = 0;
    const bool written = WriteAdviceRows(*kept);
    const bool closed = CloseCsvFile();
    if (!written || !closed) {
        const int cause = errno;  // the failed write's, e.g. a full disk's
        // A partial file would pass for the whole advice.
        ServerLog::Error("[Advisor] Failed to write file for export affinity API: ", path);
        failure = "Failed to write the export file " + path +
                  (cause != 0 ? " (" + std::generic_category().message(cause) + ")" : std::string()) +
                  "; nothing was kept.";
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        response.filePath.clear();
        return false;
    }
    response.exceedingFileLimit = !WithinSizeLimit();
    ServerLog::Info("Affinity API export written: ", response.count, " rows, ", writtenSize, " bytes in ",
                    MillisecondsSince(start), " ms");
    return true;
}

}  // namespace Vorn::Module::Advisor

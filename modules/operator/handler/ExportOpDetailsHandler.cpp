/*
 * Checks an export request, picks a path by group kind and by plain or compared rows, and writes
 * the rows as CSV. Plain exports read the rank's database; comparisons hand a rewritten request to
 * the handlers that serve the comparison pages. The paths share one output stream, a failure text,
 * a failure flag and a byte count, all held in the handler. OpenExportFile starts them,
 * WriteExportText adds to them and CloseExportFile ends the file. FinishFileFailure then turns
 * what went wrong with the file into the answer, so it has to run after the close.
 */
#include "modules/operator/handler/ExportOpDetailsHandler.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "common/SafeFile.h"
#include "database/DataBaseManager.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/operator/OperatorTables.h"
#include "modules/operator/handler/OperatorRequestFrame.h"
#include "modules/operator/handler/QueryOpDetailInfoHandler.h"
#include "modules/operator/handler/QueryOpStatisticInfoHandler.h"
#include "protocol/SharedNames.h"

namespace Vorn::Module::Operator {

using Server::ServerLog;

namespace {

constexpr int64_t PAGE_ROWS = 1000;

// This set and that of IsDetailKind do not overlap and cover 0 to 4. A kind in neither is refused
// with 1101 in HandleRequest, before a file is opened.
bool IsStatisticKind(int kind)
{
    return kind == 0 || kind == 2 || kind == 3;
}

bool IsDetailKind(int kind)
{
    return kind == 1 || kind == 4;
}

// Page 0 is a start value and no real page: ExportPages raises the number before each query, so
// the first page it asks for is 1.
Protocol::OperatorStatisticReqParams PageParams(const Protocol::OperatorExportParams& exported)
{
    Protocol::OperatorStatisticReqParams params;
    params.isCompare = exported.isCompare;
    params.rankId = exported.rankId;
    params.deviceId = exported.deviceId;
    params.group = exported.group;
    params.topK = exported.topK;
    params.current = 0;
    params.pageSize = PAGE_ROWS;
    return params;
}

// The whole comparison in one page.
template <typename CompareRequest>
CompareRequest CompareRequestOf(const Protocol::Request& base, const Protocol::OperatorExportParams& exported)
{
    CompareRequest request;
    // Copies the shared base part of the export request, its command included, which is why the
    // command is taken again from a fresh request on the next line.
    static_cast<Protocol::Request&>(request) = base;
    request.command = CompareRequest().command;
    request.params = PageParams(exported);
    request.params.current = 1;
    // A page this large leaves no row for a second one. The product of page number and size still
    // fits in 64 bits because the page is 1; page 2 would overflow it.
    request.params.pageSize = std::numeric_limits<int64_t>::max();
    return request;
}

// The counter headers of the "Operator" export: those of the rows written (statistic rows
// have none).
std::set<std::string> CounterHeaders(const std::string& /*group*/, const Protocol::OperatorStatisticInfoResponse&)
{
    return {};
}

// Groups other than "Operator" get an empty set even if their rows bring counter headers, so no
// counter names reach their header line.
std::set<std::string> DetailCounterHeaders(const std::string& group, const std::set<std::string>& pmuHeaders)
{
    return group == "Operator" ? pmuHeaders : std::set<std::string>();
}

// Picked by the page type: ExportPages and ExportComparison call CounterHeaders with the page they
// filled, and the overload decides whether counters can appear at all.
std::set<std::string> CounterHeaders(const std::string& group, const Protocol::OperatorDetailInfoResponse& page)
{
    return DetailCounterHeaders(group, page.pmuHeaders);
}

// The folder of the project's import path: the path itself, or, for a project imported from
// one database file, that file's folder. A folder that has become some other file is no folder
// to write into.
std::string ExportFolder(const std::string& importPath)
{
    // With the error_code overload a path that cannot be examined counts as no regular file
    // instead of throwing. It is then returned unchanged, and OpenExportFile has it judged by
    // ExportFolderRefusal.
    std::error_code error;
    if (std::filesystem::is_regular_file(importPath, error) &&
        Timeline::DataBaseManager::Instance().IsRegisteredDbPath(importPath)) {
        // A registered import path "/p/run/a.db" gives "/p/run". The same path unregistered is
        // returned whole.
        return std::filesystem::path(importPath).parent_path().string();
    }
    return importPath;
}

}  // namespace

ExportOpDetailsHandler::ExportOpDetailsHandler()
{
    command = CMD_OPERATOR_EXPORT_DETAILS;
}

ExportOpDetailsHandler::~ExportOpDetailsHandler()
{
    // Does nothing after a normal export, which has closed its file; it matters when an exception
    // left the file open.
    CloseExportFile();
}

// Prefix and suffix are passed apart from the file id, so that group and time survive when a long
// name is cut. Group "Operator", file id "a/b" and 1700000000 seconds give
// "operator_detail_group_by_Operator_a_b_1700000000.csv".
std::string ExportOpDetailsHandler::ExportFileName(const std::string& group, const std::string& fileId,
                                                   int64_t seconds)
{
    return Module::ExportFileName("operator_detail_group_by_" + group + "_", fileId,
                                  "_" + std::to_string(seconds) + ".csv");
}

bool ExportOpDetailsHandler::HandleRequest(std::unique_ptr<Protocol::Request>& request)
{
    // A reference cast throws std::bad_cast for a request of another type, so the handler must be
    // given only requests of its own command.
    auto& exported = dynamic_cast<Request&>(*request);
    auto response = std::make_unique<Response>();
    std::string message;
    if (!Protocol::CheckOperatorExportParams(exported.params, message)) {
        ServerLog::Error(message);
        return FinishRequest(exported, std::move(response), false, 1101);
    }
    const int kind = Protocol::GetOperatorGroupKind(exported.params.group);
    if (!IsStatisticKind(kind) && !IsDetailKind(kind)) {
        ServerLog::Error("[Operator]Wrong group type in export op detail.");
        return FinishRequest(exported, std::move(response), false, 1101);
    }
    // The device of the rank id ("[DRAVIK]<file>__<device>" names its own), as every other
    // operator command looks it up.
    const std::string deviceId = LookupRank(exported.params.rankId).deviceId;
    if (deviceId.empty()) {
        ServerLog::Error("[Operator]Failed to get CsvHandle in export op detail because empty device id.");
        return FinishRequest(exported, std::move(response), false, 2001);
    }
    // The export paths take the device from the parameters, so the resolved one must replace the
    // client's before PageParams copies it.
    exported.params.deviceId = deviceId;
    // Both fields outlive a request. Without this reset, FinishFileFailure would report an earlier
    // export's failure for one that never touched a file.
    failure.clear();
    writeFailed = false;
    const bool ok = exported.params.isCompare ? ExportCompareByGroup(exported, *response)
                                              : ExportByGroup(exported, *response);
    // Runs once the export has closed its file, since the close itself can still record a failure,
    // and before the answer is sent, since it may clear the path and the limit flag.
    if (const std::string said = FinishFileFailure(*response); !said.empty()) {
        // The file's failure is what the user must read, over a code a page query recorded
        // after the write stopped it.
        ModuleRequestHandler::SetBaseResponse(exported, *response);
        ModuleRequestHandler::SetRequestContextError(Protocol::ErrorMessage{9999, said});
        SendResponse(std::move(response), false, said, 9999);
        return true;
    }
    FinishRequest(exported, std::move(response), ok);
    return true;
}

// Without a write failure this returns the text left by OpenExportFile: a refusal, or an empty
// string when the file could be made.
std::string ExportOpDetailsHandler::FinishFileFailure(Response& response)
{
    if (!writeFailed) {
        return failure;
    }
    ServerLog::Error("[Operator]Failed to write the export file in export op detail: ", response.filePath, ": ",
                     failure);
    std::error_code ignored;
    // An error of the removal is dropped; the write failure is what the answer reports.
    std::filesystem::remove(response.filePath, ignored);
    const std::string said = "Failed to write the export file " + response.filePath + " (" + failure +
                             "); nothing was kept.";
    response.filePath.clear();
    // WriteExportText returns false for a failed write just as for the limit, so an export path
    // may have set this flag for a file that was not cut by its size. It is taken back here.
    response.exceedingFileLimit = false;
    return said;
}

bool ExportOpDetailsHandler::ExportByGroup(Request& request, Response& response)
{
    const int kind = Protocol::GetOperatorGroupKind(request.params.group);
    if (IsStatisticKind(kind)) {
        return ExportStatistic(request, response);
    }
    return IsDetailKind(kind) && ExportDetail(request, response);
}

bool ExportOpDetailsHandler::ExportCompareByGroup(Request& request, Response& response)
{
    const int kind = Protocol::GetOperatorGroupKind(request.params.group);
    if (IsStatisticKind(kind)) {
        return ExportStatisticCompare(request, response);
    }
    return IsDetailKind(kind) && ExportDetailCompare(request, response);
}

// On true the file is open and the answer has its path. On false no file is open, the path in the
// answer is untouched and `failure` says why, which HandleRequest sends instead of a plain failure
// code.
bool ExportOpDetailsHandler::OpenExportFile(const Request& request, Response& response)
{
    const std::string fileId = GetFileIdFromRankId(request.params.rankId);
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto projects = Global::ProjectExplorerManager::Instance().QueryProjectExplorerInfo(request.projectName, {});
    if (projects.empty()) {
        ServerLog::Error("[Operator]Project information is missing when exporting operator details.",
                         "The project may have been deleted.");
        failure = ExportProjectMissing(request.projectName);
        return false;
    }
    const std::string folder = ExportFolder(projects.front().fileName);
    const std::string path = folder + "/" + ExportFileName(request.params.group, fileId, seconds);
    if (std::string refusal = ExportFolderRefusal(folder, path); !refusal.empty()) {
        ServerLog::Error("[Operator]File path is invalid in export op detail.");
        failure = std::move(refusal);
        return false;
    }
    // errno is zeroed so that a value found after the open belongs to it, and clear() drops state
    // flags a former file left on the shared stream.
    errno = 0;
    file.clear();
    // Binary mode keeps the line ends as the layouts wrote them, so the byte count agrees with the
    // file on platforms that would translate them in text mode.
    file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file.is_open()) {
        // Saved at once, because the logging that follows may change errno.
        const int cause = errno;
        ServerLog::Error("[Operator]Failed to open the export file in export op detail.");
        failure = "Cannot open the export file " + path +
                  (cause != 0 ? " (" + std::generic_category().message(cause) + ")." : std::string("."));
        file.clear();
        return false;
    }
    response.filePath = path;
    bytesWritten = 0;
    return true;
}

bool ExportOpDetailsHandler::WriteExportText(std::string_view text)
{
    if (writeFailed) {
        return false;
    }
    if (file.is_open()) {
        errno = 0;
        // The stream buffers, so a full disk may go unseen here and show up in a later write or in
        // CloseExportFile.
        file << text;
        bytesWritten += text.size();
        if (!file.good()) {
            NoteWriteFailure();
            return false;
        }
    }
    // The limit is tested after the write, so lines are never split. With a limit of 10 and texts
    // of 6, 4 and 3 bytes, the second reaches 10 and goes on; the third is written, brings the
    // count to 13 and returns false.
    if (bytesWritten > byteLimit) {
        ServerLog::Warn("[Operator]The file exceeds 1GB in export op detail");
        return false;
    }
    return true;
}

void ExportOpDetailsHandler::NoteWriteFailure()
{
    const int cause = errno;
    // Only the first failure is kept: later ones on the same stream tend to follow from it and
    // would hide the cause.
    if (!writeFailed) {
        writeFailed = true;
        // Standard streams do not promise to set errno, so a failure without a cause still needs a
        // text.
        failure =
            cause != 0 ? std::generic_category().message(cause) : std::string("the file system refused the write");
    }
}

// The result tells whether a file was open, not whether it closed well; a failed close shows in
// `writeFailed`.
bool ExportOpDetailsHandler::CloseExportFile()
{
    if (!file.is_open()) {
        return false;
    }
    errno = 0;
    file.close();
    if (file.fail()) {
        NoteWriteFailure();  // the last bytes reach the disk only here
    }
    // The outcome is already held in `writeFailed`, so the flags can go and leave the stream ready
    // for the next file.
    file.clear();
    return true;
}

// The page reading both plain exports share: `query(params, page)` fills one page; the header
// goes first, with the counter headers of the first page for "Operator".
template <typename Page, typename Layout, typename Query>
bool ExportOpDetailsHandler::ExportPages(Request& request, Response& response, const Layout& layouts, Query query,
                                         const char* failureText, int failureCode)
{
    const RankLookup rank = LookupRank(request.params.rankId);
    // A rank without a database counts as an export of nothing: the request succeeds and no file
    // is made.
    if (rank.database == nullptr) {
        ServerLog::Warn("[Operator]Not exist operator database. Fail to get statistic info.");
        return true;
    }
    auto params = PageParams(request.params);
    // Looked up before the file is opened, so a group without a layout leaves no empty file
    // behind.
    const auto layout = layouts.find(params.group);
    if (layout == layouts.end()) {
        ServerLog::Error("[Operator]Failed to get CsvHandle in export op detail.");
        SetRequestError(2102);
        return false;
    }
    if (!OpenExportFile(request, response)) {
        return false;
    }
    Page page;
    do {
        // With 2500 rows in total, pages 1 and 2 reach 1000 and 2000 and the loop goes on; page 3
        // reaches 3000 and ends it. A total of 0 ends it after page 1, with the header alone in
        // the file.
        ++params.current;
        if (!query(*rank.database, params, page)) {
            ServerLog::Error(failureText);
            SetRequestError(failureCode);
            CloseExportFile();
            return false;
        }
        if (params.current == 1) {
            // The result can be ignored: a failed write or a passed limit stays recorded, so the
            // first row's write returns false again.
            WriteExportText(BuildCsvHeader(layout->second.columns, CounterHeaders(params.group, page)));
        }
        // Plain rows are read from the `compare` part of each entry, while ExportComparison writes
        // the `diff` part.
        for (const auto& row : page.data) {
            if (!WriteExportText(layout->second.writer(row.compare))) {
                response.exceedingFileLimit = true;
                CloseExportFile();
                return true;
            }
        }
    } while (params.current * params.pageSize < page.total);
    CloseExportFile();
    return true;
}

// The comparison both exports share: every row of the comparison path in one page, each
// written from its diff part.
template <typename CompareRequest, typename Page, typename Layout, typename Compare>
bool ExportOpDetailsHandler::ExportComparison(Request& request, Response& response, const Layout& layouts,
                                              Compare compare)
{
    auto compared = CompareRequestOf<CompareRequest>(request, request.params);
    Page rows;
    // The comparison runs before the layout lookup and the open, so a failed one leaves no file.
    if (!compare(compared, rows)) {
        ServerLog::Error("[Operator]Failed to query current Statistic Info in export op detail.");
        return false;
    }
    const auto layout = layouts.find(request.params.group);
    if (layout == layouts.end()) {
        ServerLog::Error("[Operator]Failed to get CsvHandle in export op detail.");
        SetRequestError(2102);
        return false;
    }
    if (!OpenExportFile(request, response)) {
        return false;
    }
    WriteExportText(BuildCsvHeader(layout->second.columns, CounterHeaders(request.params.group, rows)));
    // The rows are all in memory by now; stopping at the limit saves only the writing.
    for (const auto& row : rows.data) {
        if (!WriteExportText(layout->second.writer(row.diff))) {
            response.exceedingFileLimit = true;
            // Leaves the loop rather than the method, so that the close below still runs and can
            // record a last failure.
            break;
        }
    }
    CloseExportFile();
    return true;
}

bool ExportOpDetailsHandler::ExportStatistic(Request& request, Response& response)
{
    return ExportPages<Protocol::OperatorStatisticInfoResponse>(
        request, response, StatisticCsvHandles(),
        [](Summary::VirtualSummaryDataBase& database, auto& params, auto& page) {
            return database.QueryStatistic(params, page);
        },
        "[Operator]Failed to query Statistic Info in export op detail.", 3102);
}

// One walk over the sorted rows, each line written as its row is read.
bool ExportOpDetailsHandler::ExportDetail(Request& request, Response& response)
{
    const RankLookup rank = LookupRank(request.params.rankId);
    if (rank.database == nullptr) {
        ServerLog::Warn("[Operator]Not exist operator database. Fail to get statistic info.");
        return true;
    }
    auto params = PageParams(request.params);
    const auto layout = DetailCsvHandles().find(params.group);
    if (layout == DetailCsvHandles().end()) {
        ServerLog::Error("[Operator]Failed to get CsvHandle in export op detail.");
        SetRequestError(2102);
        return false;
    }
    if (!OpenExportFile(request, response)) {
        return false;
    }
    // The callbacks hold references to locals of this method, so the walk must be done with them
    // when it returns.
    Summary::VirtualSummaryDataBase::DetailRowSink sink;
    // Lines land in the file in the order of the calls, so the headers have to arrive before the
    // first row.
    sink.headers = [&](const std::set<std::string>& headers) {
        WriteExportText(BuildCsvHeader(layout->second.columns, DetailCounterHeaders(params.group, headers)));
    };
    // Serves both ways a row can arrive: as a struct that the layout formats first, or as a
    // finished line. False tells the walk that no more rows are wanted.
    const auto write = [&](std::string_view line) {
        if (!WriteExportText(line)) {
            response.exceedingFileLimit = true;
            return false;
        }
        return true;
    };
    sink.row = [&](const Protocol::OperatorDetailInfoRes& row) { return write(layout->second.writer(row)); };
    sink.line = write;
    const bool walked = rank.database->WalkDetailRows(params, sink);
    if (!walked) {
        ServerLog::Error("[Operator]Failed to query detail Info in export op detail");
        SetRequestError(3103);
    }
    // Closes after a failed walk too, so that a write failure is known before FinishFileFailure
    // looks for one.
    CloseExportFile();
    return walked;
}

bool ExportOpDetailsHandler::ExportStatisticCompare(Request& request, Response& response)
{
    return ExportComparison<Protocol::OperatorStatisticInfoRequest, Protocol::OperatorStatisticInfoResponse>(
        request, response, StatisticCsvHandles(), [](auto& compared, auto& rows) {
            // The comparison page's own handler computes the rows, so the file and the page take
            // their differences from the same code.
            return QueryOpStatisticInfoHandler().HandleStatisticCmpDataRequest(compared, rows);
        });
}

bool ExportOpDetailsHandler::ExportDetailCompare(Request& request, Response& response)
{
    return ExportComparison<Protocol::OperatorDetailInfoRequest, Protocol::OperatorDetailInfoResponse>(
        request, response, DetailCsvHandles(), [](auto& compared, auto& rows) {
            return QueryOpDetailInfoHandler().HandleDetailCmpDataRequest(compared, rows);
        });
}

}  // namespace Vorn::Module::Operator

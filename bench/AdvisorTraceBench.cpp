// The advice over an imported trace as a user meets it, over the WebSocket: a generated rank of
// framework calls and kernels with its kernel file (bench/AdvisorTraceRank.h) imported, the
// backend's peak RSS once the import has ended, then the affinity-API pages a user asks (the
// first right after the import's last event), pages with time windows (each a window not asked
// before), and the operator-fusion pages; each timed from the request to the answer's last
// byte, beside bare reads of the rows each advice reads on the imported file in the same run.
//
//   bench_AdvisorTraceBench [--events=1000000] [--windows=3] [--backend=PATH] [--importOnly=0]
//                           [--firstAt=end|success] [--kernelFile=1] [--eventArgs=1]
//                           [--keepDb=FILE] [--db=FILE]
//
// "--db" times the steps in this process on an imported database kept before ("--keepDb"):
// the affinity calls read in parts against the ordered statement, the matching and a sort, and
// the fusion matches read in one narrow pass against the fusion statement, each twice.
//
// "--firstAt=success" sends a host lane over the whole trace, the first affinity-API page, then
// the first fusion page, as soon as the rank's "parse/success" comes (its kernel file may still
// be read), each timed to its answer, before the import's last event; the pages after them as
// above.
//
// "--kernelFile=0" writes the trace alone, "--eventArgs=0" its events with empty args.
// "--backend" starts another build's backend (an old build, to run old and new in turn with the
// same client). "--importOnly=1" stops after the import's peak RSS; "--keepDb" copies the
// imported database there. Everything else is written into a temporary folder, removed at the
// end.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <sqlite3.h>

#include "bench/AdvisorTraceRank.h"
#include "bench/ProfilerBenchSupport.h"
#include "bench/ViewsOverWire.h"
#include "modules/advisor/AffinityApiAdvice.h"
#include "modules/advisor/OperatorFusionAdvice.h"
#include "modules/timeline/textdb/TextAffinityScan.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

// The params of a page of 10 rows by duration over the window [start, end] (ns from the
// trace's first timestamp).
std::string WindowPage(const std::string& card, uint64_t start, uint64_t end)
{
    return R"({"rankId":")" + card + R"(","current":1,"pageSize":10,"orderBy":"duration","order":"descend",)" +
           R"("startTime":)" + std::to_string(start) + R"(,"endTime":)" + std::to_string(end) + "}";
}

// Imports the job folder up to the rank's "parse/success" and its kernel table's
// "parse/operatorCompleted" (when it has a kernel file); the card in `card`, the database path
// in `dbPath`.
void ImportRank(Bench::WireBackend& backend, const std::filesystem::path& job, bool kernelFile, std::string& card,
                std::string& dbPath)
{
    for (const auto& message : backend.Import(job, kernelFile ? "parse/operatorCompleted" : "")) {
        if (message.name == "parse/success" && card.empty()) {
            card = message.json["body"]["unit"]["metadata"]["cardId"].GetString();
            dbPath = message.json["body"]["dbPath"].GetString();
        }
    }
    if (card.empty()) {
        throw std::runtime_error("the import sent no parse/success");
    }
}

// The import sent, and the first pages of both advice lists asked as soon as the rank's
// "parse/success" comes; then every message up to the import's end.
void ImportAskingAtParseSuccess(Bench::WireBackend& backend, const std::filesystem::path& job, bool kernelFile,
                                std::string& card, std::string& dbPath)
{
    using Vorn::Test::ReceiveMessagesUntil;
    auto& session = backend.Session();
    constexpr size_t MESSAGES = 100000;
    constexpr auto WAIT = std::chrono::minutes(10);
    const auto start = std::chrono::steady_clock::now();
    session.Send(Vorn::Test::RequestJson(session.NextRequestId(), "timeline", "import/action",
                                         Vorn::Test::ImportParams("job", job.string(), "1")));
    std::vector<std::string> seen;
    for (const auto& message : ReceiveMessagesUntil(session.Client(), "parse/success", 1, WAIT, MESSAGES)) {
        seen.push_back(message.name);
        if (message.name == "parse/success") {
            card = message.json["body"]["unit"]["metadata"]["cardId"].GetString();
            dbPath = message.json["body"]["dbPath"].GetString();
        }
    }
    if (card.empty()) {
        throw std::runtime_error("the import sent no parse/success");
    }
    std::printf("  parse/success after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A host lane over the whole trace first, as the timeline asks it: the advice read ahead
    // must not hold it up.
    const std::string lane = R"({"cardId":")" + card + R"(","processId":"1","threadId":"100","metaType":"TEXT",)" +
                             R"("startTime":0,"endTime":200000000,"timePerPx":100000})";
    const std::vector<std::pair<std::string, std::string>> asks{
        {"timeline", "unit/threadTraces"}, {"advisor", "advisor/affinity_api"}, {"advisor", "advisor/operator_fusion"}};
    for (const auto& [module, command] : asks) {
        const auto asked = std::chrono::steady_clock::now();
        session.Send(Vorn::Test::RequestJson(session.NextRequestId(), module, command,
                                             module == "timeline" ? lane
                                                                  : Bench::AdvicePage(card, "duration", "descend", 1)));
        for (const auto& message : ReceiveMessagesUntil(session.Client(), command, 1, WAIT, MESSAGES)) {
            seen.push_back(message.name);
        }
        std::printf("  %s%s, asked at parse/success: %.1f ms\n", command.c_str(),
                    module == "timeline" ? " of a host thread, the whole trace" : " page 1 by duration",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    }
    for (const char* last : {"parse/operatorCompleted", "allPagesSuccess"}) {
        if ((kernelFile || std::string(last) == "allPagesSuccess") &&
            std::find(seen.begin(), seen.end(), last) == seen.end()) {
            for (const auto& message : ReceiveMessagesUntil(session.Client(), last, 1, WAIT, MESSAGES)) {
                seen.push_back(message.name);
            }
        }
    }
    std::printf("  import of job: %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The steps of both advice lists in this process on the imported database at `path`.
void StepsInProcess(const std::string& path)
{
    namespace Timeline = Vorn::Module::Timeline;
    namespace Advisor = Vorn::Module::Advisor;
    Timeline::TextTraceDatabase database(std::make_shared<std::recursive_mutex>());
    if (!database.OpenDb(path, false)) {
        throw std::runtime_error("cannot open " + path);
    }
    uint64_t minimum = 0;
    uint64_t maximum = 0;
    database.QueryExtremumTimestamp(minimum, maximum);
    const auto names = Advisor::CollectFirstApiNames(Advisor::AffinityApiRules());
    const auto isListed = [&names](const std::string& name) { return names.count(name) != 0; };
    for (int round = 0; round < 2; ++round) {
        for (const uint64_t tenth : {uint64_t{0}, uint64_t{2}}) {
            const uint64_t start = tenth == 0 ? 0 : (maximum - minimum) / 10 * tenth;
            const uint64_t end = tenth == 0 ? 0 : start + (maximum - minimum) / 10;
            Advisor::AdvisorQueryParams params;
            params.startTime = start;
            params.endTime = end;
            std::map<uint64_t, std::vector<Vorn::Protocol::FlowDetailItem>> calls;
            std::map<uint64_t, std::vector<uint32_t>> hits;
            const double statement =
                Bench::Time([&] { database.QueryAffinityApi(params, names, minimum, calls, hits); });
            Advisor::AffinityMatches matches;
            Timeline::AffinityScanOutcome outcome = Timeline::AffinityScanOutcome::RunStatement;
            const double scan = Bench::Time([&] {
                outcome = Timeline::ScanTextAffinityCallTable(database, {start, end, minimum}, isListed,
                                                              matches.table);
            });
            const double match = Bench::Time([&] { matches.rows = Advisor::MatchAffinityApiRules(matches.table); });
            const double sort =
                Bench::Time([&] { Advisor::SortAffinityAdviceRows(matches, "duration", "DESC"); });
            std::printf("  affinity calls %s: ordered statement with its items %.3f s; read in parts %.3f s (%s, "
                        "%zu outermost calls), matching %.3f s (%zu rows), sort %.3f s\n",
                        tenth == 0 ? "of the whole trace" : "of a tenth", statement, scan,
                        outcome == Timeline::AffinityScanOutcome::Answered ? "answered" : "STATEMENT",
                        matches.table.calls.size(), match, matches.rows.size(), sort);
        }
        Advisor::AdvisorQueryParams params;
        params.orderBy = "duration";
        params.order = "DESC";
        params.currentPage = 1;
        params.pageSize = INT64_MAX;
        params.deviceId = "0";
        Vorn::Protocol::FusibleOperatorResult rows;
        const double statement = Bench::Time(
            [&] { database.QueryFusibleOperators(params, Advisor::FusionRules(), rows, minimum); });
        std::vector<Timeline::FusionMatch> matches;
        const double pass =
            Bench::Time([&] { database.QueryFusionMatches(params, Advisor::FusionRules(), minimum, matches); });
        const double order = Bench::Time([&] { Timeline::OrderFusionMatches(matches, "name", "ASC"); });
        std::printf("  fusion: statement %.3f s (%zu rows); one pass %.3f s (%zu matches), an order %.3f s\n",
                    statement, rows.data.size(), pass, matches.size(), order);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string db = Bench::ArgText(argc, argv, "db", "");
        if (!db.empty()) {
            std::printf("in process, load %s:\n", Bench::LoadAverage().c_str());
            StepsInProcess(db);
            return 0;
        }
        const uint64_t events = Bench::ArgValue(argc, argv, "events", 1000000);
        const uint64_t windows = Bench::ArgValue(argc, argv, "windows", 3);
        const bool importOnly = Bench::ArgValue(argc, argv, "importOnly", 0) != 0;
        Vorn::Test::TempDir work("pendrask-advisor-trace-bench");
        const bool kernelFile = Bench::ArgValue(argc, argv, "kernelFile", 1) != 0;
        const Bench::AdvisorTraceShape shape =
            Bench::WriteAdvisorTraceRank(work.Path() / "job" / "run0", events, kernelFile,
                                         Bench::ArgValue(argc, argv, "eventArgs", 1) != 0);
        std::printf("trace of %.0f MB%s\n",
                    static_cast<double>(std::filesystem::file_size(work.Path() / "job" / "run0" /
                                                                   "ZORBEL_PROFILER_OUTPUT" / "trace_view.json")) /
                        1e6,
                    kernelFile ? ", with its kernel file" : ", no kernel file");
        std::printf("rank of %llu events: %llu framework calls (%llu advice rows), %llu kernels (%llu fusion runs); "
                    "load %s\n",
                    static_cast<unsigned long long>(shape.events), static_cast<unsigned long long>(shape.calls),
                    static_cast<unsigned long long>(shape.adviceRows), static_cast<unsigned long long>(shape.kernels),
                    static_cast<unsigned long long>(shape.fusionRuns), Bench::LoadAverage().c_str());
        Bench::WireBackend backend(argc, argv);
        std::string card;
        std::string dbPath;
        if (Bench::ArgText(argc, argv, "firstAt", "end") == "success") {
            ImportAskingAtParseSuccess(backend, work.Path() / "job", kernelFile, card, dbPath);
        } else {
            ImportRank(backend, work.Path() / "job", kernelFile, card, dbPath);
        }
        std::printf("  backend peak RSS after the import %.0f MiB; load %s\n", backend.PeakRssMiB(),
                    Bench::LoadAverage().c_str());
        const std::string keepDb = Bench::ArgText(argc, argv, "keepDb", "");
        if (!keepDb.empty()) {
            // With what its write-ahead log still holds.
            std::filesystem::remove(keepDb);
            sqlite3* connection = nullptr;
            sqlite3_open_v2(dbPath.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_exec(connection, ("VACUUM INTO '" + keepDb + "'").c_str(), nullptr, nullptr, nullptr);
            sqlite3_close(connection);
        }
        if (importOnly) {
            return 0;
        }
        Bench::AdvicePagesAsAUserAsks(backend, card, "advisor/affinity_api");
        const uint64_t span = shape.lastNs - shape.firstNs;
        for (uint64_t window = 0; window < windows; ++window) {
            // A tenth of the trace, each window further on.
            const uint64_t start = span / 10 * (window + 2);
            backend.Step("affinity_api window " + std::to_string(window + 1) + " (a tenth of the trace)", "advisor",
                         "advisor/affinity_api", WindowPage(card, start, start + span / 10));
        }
        backend.Step("affinity_api window 1 again", "advisor", "advisor/affinity_api",
                     WindowPage(card, span / 10 * 2, span / 10 * 3));
        Bench::AdvicePagesAsAUserAsks(backend, card, "advisor/operator_fusion");
        std::printf("  baseline, same run: a bare read of the framework calls %.1f ms; of the kernels' joined rows "
                    "%.1f ms\n",
                    Bench::TimedFileRead(dbPath, "SELECT s.track_id, s.id, s.name, s.timestamp, s.end_time, t.pid, "
                                                 "t.tid FROM slice s JOIN thread t ON s.track_id = t.track_id WHERE "
                                                 "s.cat = 'cpu_op'"),
                    Bench::TimedFileRead(dbPath, "SELECT kd.op_type, s.track_id, s.timestamp FROM kernel_detail kd "
                                                 "JOIN slice s ON kd.name = s.name AND kd.start_time = s.timestamp"));
        std::printf("  backend peak RSS %.0f MiB; load %s\n", backend.PeakRssMiB(), Bench::LoadAverage().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

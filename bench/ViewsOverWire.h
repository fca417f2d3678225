#pragma once
// Views timed over the WebSocket as a user meets them: the backend started (the release one,
// or the program "--backend=PATH" names, so that an old build and a new one can be run in
// turn by the same benchmark), a real "import/action", then one request after another, each
// timed from sending to its answer.
//
//   Bench::WireBackend backend(argc, argv);
//   const auto messages = backend.Import("job", folder);
//   const double ms = backend.TimedView("advisor", "advisor/affinity_api", params);  // throws if it failed
//   backend.PeakRssMiB();

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <sqlite3.h>

#include "bench/BenchBasics.h"
#include "bench/ProcessMemory.h"
#include "tests/support/BackendSession.h"

namespace Bench {

class WireBackend {
public:
    WireBackend(int argc, char** argv)
        : program(ArgText(argc, argv, "backend", PENDRASK_SERVER)), session({}, program)
    {
        if (!session.IsReady()) {
            throw std::runtime_error("the backend " + program + " did not start: " + session.Server().ReadLog());
        }
        std::printf("backend %s\n", program.c_str());
    }

    // Every message of the import up to "allPagesSuccess" and, when `last` is set, up to that
    // event too; throws when it does not end.
    std::vector<Vorn::Test::NamedMessage> Import(const std::filesystem::path& folder, const std::string& last = "")
    {
        const auto start = std::chrono::steady_clock::now();
        auto messages = session.Import("job", folder);
        if (messages.empty()) {
            throw std::runtime_error("the import of " + folder.string() + " did not end");
        }
        if (!last.empty() && !HasMessage(messages, last)) {
            auto more = Vorn::Test::ReceiveMessagesUntil(session.Client(), last, 1, std::chrono::minutes(10));
            if (more.empty()) {
                throw std::runtime_error("the import sent no " + last);
            }
            messages.insert(messages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        std::printf("  import of %s: %.1f s\n", folder.filename().c_str(), Seconds(start));
        return messages;
    }

    // Milliseconds from sending the request to its answer, which lands in `answer`; throws when
    // it failed or did not come.
    double TimedView(const std::string& module, const std::string& command, const std::string& params,
                     rapidjson::Document* answer = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        rapidjson::Document got = session.AskModule(module, command, params);
        const double ms = Seconds(start) * 1000.0;
        if (!got.IsObject() || !got.HasMember("result") || !got["result"].GetBool()) {
            throw std::runtime_error(command + " failed: " + (got.IsObject() ? Vorn::Test::BackendSession::Text(got)
                                                                             : std::string("no answer")));
        }
        if (answer != nullptr) {
            *answer = std::move(got);
        }
        return ms;
    }

    // Times the view and prints the step; its milliseconds.
    double Step(const std::string& name, const std::string& module, const std::string& command,
                const std::string& params, rapidjson::Document* answer = nullptr)
    {
        const double ms = TimedView(module, command, params, answer);
        std::printf("  %s: %.1f ms\n", name.c_str(), ms);
        return ms;
    }

    double PeakRssMiB() { return Vorn::Bench::ReadProcessMemory(session.Server().Pid()).peakMiB; }
    double ResidentMiB() { return Vorn::Bench::ReadProcessMemory(session.Server().Pid()).residentMiB; }

    // The backend's resident MiB once it has settled (Vorn::Bench::SettledResidentMiB).
    double SettledRssMiB() { return Vorn::Bench::SettledResidentMiB(session.Server().Pid()); }
    Vorn::Test::BackendSession& Session() { return session; }

private:
    static double Seconds(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    static bool HasMessage(const std::vector<Vorn::Test::NamedMessage>& messages, const std::string& name)
    {
        for (const auto& message : messages) {
            if (message.name == name) {
                return true;
            }
        }
        return false;
    }

    std::string program;
    Vorn::Test::BackendSession session;
};

// Copies the profiler database `generated` into a project folder below `work` and imports it
// (up to its "parse/operatorCompleted"); the copy's path, and the card of its rank in `card`.
inline std::string ImportProfilerCopy(WireBackend& backend, const std::filesystem::path& work,
                                      const std::string& generated, std::string& card)
{
    std::filesystem::create_directories(work / "job" / "node");
    const std::string imported = (work / "job" / "node" / "dravik_1.db").string();
    std::filesystem::copy_file(generated, imported);
    for (const auto& message : backend.Import(work / "job", "parse/operatorCompleted")) {
        if (message.name == "parse/success" && card.empty()) {
            card = message.json["body"]["unit"]["metadata"]["cardId"].GetString();
        }
    }
    return imported;
}

// The "params" of an advice page of 10 rows over the whole trace.
inline std::string AdvicePage(const std::string& card, const char* orderBy, const char* order, uint64_t current)
{
    return R"({"rankId":")" + card + R"(","current":)" + std::to_string(current) + R"(,"pageSize":10,"orderBy":")" +
           orderBy + R"(","order":")" + order + R"(","startTime":0,"endTime":0})";
}

// The pages of one advice command a user asks after the import, each timed and printed: the first
// page by duration, later pages, the last page, a repeat, then new orders (start time, pid,
// name, tid), a last page of one of them and a repeat of another; the count of all rows.
inline uint64_t AdvicePagesAsAUserAsks(WireBackend& backend, const std::string& card, const std::string& command)
{
    const std::string name = command.substr(command.find('/') + 1) + " ";
    const auto step = [&](const std::string& what, const char* orderBy, const char* order, uint64_t current,
                          rapidjson::Document* answer = nullptr) {
        backend.Step(name + what, "advisor", command, AdvicePage(card, orderBy, order, current), answer);
    };
    rapidjson::Document first;
    step("page 1 by duration (first)", "duration", "descend", 1, &first);
    const uint64_t rows = first["body"]["count"].GetUint64();
    const uint64_t lastPage = rows == 0 ? 1 : (rows + 9) / 10;
    std::printf("  (%llu rows)\n", static_cast<unsigned long long>(rows));
    step("page 2", "duration", "descend", 2);
    step("page 2000", "duration", "descend", 2000);
    step("last page", "duration", "descend", lastPage);
    step("page 1 again", "duration", "descend", 1);
    step("page 1 by start time (a new order)", "startTime", "ascend", 1);
    step("page 2 by start time", "startTime", "ascend", 2);
    step("page 1 by pid (a third order)", "pid", "ascend", 1);
    step("page 1 by name (a fourth order)", "name", "descend", 1);
    step("page 1 by tid (a fifth order)", "tid", "descend", 1);
    step("last page by name", "name", "descend", lastPage);
    step("page 1 by start time again", "startTime", "ascend", 1);
    return rows;
}

// Milliseconds of every row of `sql` stepped on a read-only connection of its own, each value
// read as the backend reads it (a text as its bytes, anything else as a number), or every value
// as a text with `asText`.
inline double TimedFileRead(const std::string& path, const std::string& sql, bool asText = false)
{
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    int64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            if (asText || sqlite3_column_type(statement, column) == SQLITE_TEXT) {
                sum += sqlite3_column_text(statement, column) == nullptr ? 0 : sqlite3_column_bytes(statement, column);
            } else {
                sum += sqlite3_column_int64(statement, column);
            }
        }
    }
    sqlite3_finalize(statement);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sqlite3_close(connection);
    return sum == -1 ? 0.0 : ms;
}

// The machine's load now, for the figures' record.
inline std::string LoadAverage()
{
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    char text[64] = {0};
    if (file != nullptr) {
        if (std::fgets(text, sizeof(text), file) == nullptr) {
            text[0] = 0;
        }
        std::fclose(file);
    }
    std::string load(text);
    return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

}  // namespace Bench

// An import folder of many subfolders, each holding one small JSON trace, as a user meets it:
// the release backend, one WebSocket client sending "import/action" of the folder, then
// "parse/cards" for the held-back cards (more than 16 ranks wait for them). The clock stops at
// the reply and at the last rank's "parse/success"; the backend's CPU time (user+sys of every
// thread) is read at the reply and at the end. The reply's time should grow linearly with the
// number of subfolders.
//
//   bench_TraceFolderImportBench [--folders=1000,2000] [--server=PROGRAM] [--rounds=1] [--keep-log=FILE]
//                                [--reply-only]   (the figures end at the reply)
//   bench_TraceFolderImportBench --mixed [--server=PROGRAM]
//
// --mixed imports the small folder of tests/support/TextFolderFixture.h instead and prints what
// the user was told (reply, cards, project files), to compare two builds' answers.
// Each count is imported by a fresh backend in a fresh temporary folder.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchBasics.h"
#include "bench/ProcessMemory.h"
#include "framework/ServerLog.h"
#include "tests/support/BackendSession.h"
#include "tests/support/LargeJob.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFolderFixture.h"
#include "tests/support/WireMessages.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t MESSAGE_LIMIT = 10000000;
constexpr size_t FAILURES_SHOWN = 3;

struct Options {
    std::vector<size_t> folders;
    std::string server = PENDRASK_SERVER;
    size_t rounds = 1;
    bool mixed = false;
    bool replyOnly = false;  // no "parse/cards": the figures end at the reply
    std::string keepLog;  // the backend's log as it stood at the reply, kept in this file
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    Bench::RefuseUnknownArgs(argc, argv, {"folders", "server", "rounds", "keep-log"}, {"mixed", "reply-only"});
    std::stringstream items(Bench::ArgText(argc, argv, "folders", "1000,2000"));
    for (std::string item; std::getline(items, item, ',');) {
        options.folders.push_back(std::stoul(item));
    }
    options.server = Bench::ArgText(argc, argv, "server", options.server);
    options.rounds = Bench::ArgNumber(argc, argv, "rounds", options.rounds);
    options.mixed = Bench::ArgFlag(argc, argv, "mixed");
    options.replyOnly = Bench::ArgFlag(argc, argv, "reply-only");
    options.keepLog = Bench::ArgText(argc, argv, "keep-log", "");
    return options;
}

struct Figures {
    double replySeconds = 0;
    double replyCpuSeconds = 0;
    double lastSuccessSeconds = 0;
    double cpuSeconds = 0;
    size_t cards = 0;
    size_t parsed = 0;
    size_t failed = 0;
};

Figures ImportFolder(size_t folders, const Options& options)
{
    Vorn::Test::TempDir work("bench-trace-folder");
    const fs::path job = work.Path() / "job";
    Vorn::Test::WriteTraceFolders(job, folders);
    // The input on disk before the clock starts: its write-back would otherwise compete with the
    // ranks' databases, and more so the sooner the reply lets the parses begin.
    ::sync();
    Vorn::Test::BackendSession backend({}, options.server);
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    const pid_t pid = backend.Server().Pid();
    const double cpuBefore = Vorn::Bench::ReadProcessCpuSeconds(pid);
    Figures figures;
    const auto started = Clock::now();
    const std::string params = R"({"projectName":"job","path":[")" + job.string() + R"("],"projectAction":1})";
    if (!backend.Send(Vorn::Test::RequestJson(backend.NextRequestId(), "timeline", "import/action", params))) {
        throw std::runtime_error("import/action not sent");
    }
    const auto replyMessages =
        Vorn::Test::ReceiveMessagesUntil(backend.Client(), "import/action", 1, std::chrono::minutes(30), MESSAGE_LIMIT);
    figures.replySeconds = std::chrono::duration<double>(Clock::now() - started).count();
    figures.replyCpuSeconds = Vorn::Bench::ReadProcessCpuSeconds(pid) - cpuBefore;
    if (replyMessages.empty() || !replyMessages.back().json["result"].GetBool()) {
        throw std::runtime_error("no successful reply");
    }
    if (!options.keepLog.empty()) {
        std::ofstream(options.keepLog) << backend.Server().ReadLog();
    }
    const auto& reply = replyMessages.back().json;
    std::vector<Vorn::Test::JobCard> cards;
    for (const auto& entry : reply["body"]["result"].GetArray()) {
        cards.push_back({entry["rankId"].GetString(), entry["dbPath"].GetString()});
    }
    figures.cards = cards.size();
    if (options.replyOnly) {
        return figures;
    }
    if (reply["body"]["isPending"].GetBool() && !Vorn::Test::AskForCards(backend, cards)) {
        throw std::runtime_error("parse/cards not sent");
    }
    std::set<std::string> succeeded;
    size_t failed = 0;
    const auto deadline = Clock::now() + std::chrono::minutes(30);
    while (succeeded.size() + failed < cards.size() && Clock::now() < deadline) {
        auto message = Vorn::Test::ReceiveNamedMessage(backend.Client(), std::chrono::minutes(2));
        if (!message.has_value()) {
            break;
        }
        if (message->isEvent && message->name == "parse/success") {
            succeeded.insert(message->json["body"]["unit"]["metadata"]["cardId"].GetString());
        } else if (message->isEvent && message->name == "parse/fail") {
            if (failed++ < FAILURES_SHOWN) {
                std::fprintf(stderr, "parse/fail: %s\n",
                             Vorn::Test::BackendSession::Text(message->json["body"]).substr(0, 300).c_str());
            }
        }
    }
    figures.failed = failed;
    figures.lastSuccessSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    figures.cpuSeconds = Vorn::Bench::ReadProcessCpuSeconds(pid) - cpuBefore;
    figures.parsed = succeeded.size();
    return figures;
}

// What an import of the mixed folder told the user.
std::string MixedSummary(const Options& options)
{
    Vorn::Test::TempDir work("bench-trace-folder-mixed");
    const fs::path job = work.Path() / "job";
    Vorn::Test::WriteMixedTextFolder(job);
    Vorn::Test::BackendSession backend({}, options.server);
    if (!backend.IsReady()) {
        throw std::runtime_error("the backend did not start");
    }
    const auto messages = backend.Import("mixed", job);
    if (messages.empty()) {
        throw std::runtime_error("the import did not end");
    }
    return Vorn::Test::ImportSummary(messages, backend, job);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        const Options options = ParseOptions(argc, argv);
        if (options.mixed) {
            std::printf("%s", MixedSummary(options).c_str());
            return 0;
        }
        bool allParsed = true;
        for (size_t round = 0; round < options.rounds; ++round) {
            for (const size_t folders : options.folders) {
                const Figures figures = ImportFolder(folders, options);
                if (options.replyOnly) {
                    std::printf("%zu folders: reply %.2f s (backend CPU %.2f s), %zu cards\n", folders,
                                figures.replySeconds, figures.replyCpuSeconds, figures.cards);
                    std::fflush(stdout);
                    allParsed = allParsed && figures.cards == folders;
                    continue;
                }
                std::printf("%zu folders: reply %.2f s (backend CPU %.2f s), %zu cards; last parse/success after "
                            "%.2f s (backend CPU %.2f s), %zu parse/success, %zu parse/fail\n",
                            folders, figures.replySeconds, figures.replyCpuSeconds, figures.cards,
                            figures.lastSuccessSeconds, figures.cpuSeconds, figures.parsed, figures.failed);
                std::fflush(stdout);
                allParsed = allParsed && figures.cards == folders && figures.parsed == folders;
            }
        }
        return allParsed ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_TraceFolderImportBench: %s\n", error.what());
        return 1;
    }
}

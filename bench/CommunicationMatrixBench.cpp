// The communication matrix page as the user meets it: "communication/matrix/bandwidthInfo",
// "communication/matrix/group" and "communication/matrix/sortOpNames" over the WebSocket to the
// release backend that imported a text cluster from generated analysis outputs (one all-to-all
// group of --ranks ranks, --steps steps, --ops operators: ranks x (ranks - 1) links per operator
// and step; the page asks step min(3, steps) and the min(6, ops)-th operator).
//
// Each of --rounds rounds sends the matrix request and, once the backend logged its frame on its
// way ("Send response status"), a "heartCheck": the time to the matrix answer's last byte (read,
// not parsed), the time the backend took to write its text (its log line "Large answer
// written"), and when the heartCheck's answer came. The backend's
// peak RSS (VmHWM) is read before the first round and after the last. Baselines in the same run,
// in this process, on the "cluster.db" the import built: a bare read of the same links by the
// view's filter, a bare writer of the same links into one text, and a bare loopback socket
// carrying as many bytes.
//
// With --prepared-client=1 the client makes room for the answer before the first round, so that
// the first round times the backend and the wire, not the client's own page faults.
//
//   bench_CommunicationMatrixBench [--ranks=64] [--steps=10] [--ops=20] [--rounds=3] [--server=PROGRAM]
//                                  [--prepared-client=0]

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/ClusterBackendBench.h"
#include "bench/LargeAnswerLog.h"
#include "bench/ProcessMemory.h"
#include "framework/ServerLog.h"
#include "tests/support/BackendSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/WireMessages.h"

namespace {

using namespace Vorn::Bench::ClusterQueries;
using Clock = std::chrono::steady_clock;

constexpr auto LONG_WAIT = std::chrono::minutes(5);

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Milliseconds(const std::function<void()>& run)
{
    return MedianMilliseconds([&](int) { run(); }, 21);
}

// The cells of one link as the view's query gives them.
struct BareLink {
    int src = 0;
    int dst = 0;
    std::string transport;
    double size = 0;
    double time = 0;
    double bandwidth = 0;
    std::string op;
};

// The links the view shows, read in this process: milliseconds of the read.
double BareRead(const fs::path& path, const std::string& step, const std::string& op, std::vector<BareLink>& links)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    const auto start = Clock::now();
    sqlite3_prepare_v2(db,
                       "SELECT src_rank, dst_rank, transport_type, ROUND(transit_size, 4), ROUND(transit_time, 4), "
                       "ROUND(bandwidth, 4), op_name FROM communication_matrix WHERE group_name = 'g0' AND "
                       "iteration_id = ? AND op_sort = ?",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, step.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, op.c_str(), -1, SQLITE_TRANSIENT);
    links.clear();
    const auto text = [statement](int column) {
        const auto* cell = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return cell == nullptr ? std::string() : std::string(cell);
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
        links.push_back({sqlite3_column_int(statement, 0), sqlite3_column_int(statement, 1), text(2),
                         sqlite3_column_double(statement, 3), sqlite3_column_double(statement, 4),
                         sqlite3_column_double(statement, 5), text(6)});
    }
    const double spent = Since(start);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return spent;
}

// The same links written as the answer's body holds them (no baseline), into one text: the
// machine's floor for writing the answer. Milliseconds; `bytes` gets the text's size.
double BareWrite(const std::vector<BareLink>& links, size_t& bytes)
{
    const auto start = Clock::now();
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    const auto side = [&writer](const char* name, const std::string& transport, double size, double time,
                                double bandwidth, const std::string& op) {
        writer.Key(name);
        writer.StartObject();
        writer.Key("transportType");
        writer.String(transport.c_str(), static_cast<rapidjson::SizeType>(transport.size()));
        writer.Key("transitSize");
        writer.Double(size);
        writer.Key("transitTime");
        writer.Double(time);
        writer.Key("bandwidth");
        writer.Double(bandwidth);
        writer.Key("opName");
        writer.String(op.c_str(), static_cast<rapidjson::SizeType>(op.size()));
        writer.EndObject();
    };
    const std::string none;
    writer.StartObject();
    writer.Key("matrixList");
    writer.StartArray();
    for (const BareLink& link : links) {
        writer.StartObject();
        writer.Key("srcRank");
        writer.Int(link.src);
        writer.Key("dstRank");
        writer.Int(link.dst);
        writer.Key("matrixData");
        writer.StartObject();
        side("compare", link.transport, link.size, link.time, link.bandwidth, link.op);
        side("baseline", none, 0, 0, 0, none);
        side("diff", none, link.size, link.time, link.bandwidth, none);
        writer.EndObject();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    bytes = text.GetSize();
    return Since(start);
}

// `bytes` written at once into a loopback TCP socket and read off it in 64 KiB reads into room
// made beforehand, as the client reads a frame: the machine's floor for the answer's way to the
// client. Milliseconds from the write to the last byte read.
double BareWire(size_t bytes)
{
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ip::tcp::socket reader(io);
    reader.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket writer = acceptor.accept();
    const std::string text(bytes, 'b');
    std::string received;
    received.resize(bytes);
    received.clear();
    std::array<char, 64 * 1024> chunk{};
    const auto start = Clock::now();
    std::thread sending([&] { asio::write(writer, asio::buffer(text)); });
    while (received.size() < bytes) {
        const size_t got = reader.read_some(asio::buffer(chunk));
        received.append(chunk.data(), got);
    }
    const double spent = Since(start);
    sending.join();
    return spent;
}

// Whether the text is the answer to request `id` (the envelope comes first, so only the start of
// a text is looked at).
bool IsAnswerTo(const std::string& text, int id)
{
    const std::string mark = "\"requestId\":" + std::to_string(id) + ",";
    return std::string_view(text).substr(0, 512).find(mark) != std::string_view::npos;
}

// The answers to requests `first` and `second`, in whichever order they come, each with the time
// from `start` at which its last byte was read; events and other answers are skipped.
struct TwoAnswers {
    std::string first;
    std::string second;
    double firstMs = 0;
    double secondMs = 0;
};

TwoAnswers AwaitBoth(Vorn::Test::WsTestClient& client, int first, int second, Clock::time_point start)
{
    TwoAnswers answers;
    bool haveFirst = false;
    bool haveSecond = false;
    while (!haveFirst || !haveSecond) {
        auto text = client.ReceiveText(LONG_WAIT);
        if (!text.has_value()) {
            throw std::runtime_error("an answer did not come");
        }
        // The time its last byte was read off the socket, not the client's copy and check after it.
        const double lastByteMs = std::chrono::duration<double, std::milli>(client.LastMessageRead() - start).count();
        if (!haveFirst && IsAnswerTo(*text, first)) {
            answers.firstMs = lastByteMs;
            answers.first = std::move(*text);
            haveFirst = true;
        } else if (!haveSecond && IsAnswerTo(*text, second)) {
            answers.secondMs = lastByteMs;
            answers.second = std::move(*text);
            haveSecond = true;
        }
    }
    return answers;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const int64_t rounds = TakeIntOption(argc, argv, "--rounds", 3);
        const bool preparedClient = TakeIntOption(argc, argv, "--prepared-client", 0) != 0;
        // Another backend build, to set two roads side by side.
        const std::string server = TakeTextOption(argc, argv, "--server", PENDRASK_SERVER);
        const Options options = ParseGridOptions(argc, argv, {64, 10, 20});
        Vorn::Server::ServerLog::Instance()->SetConsoleOutput(false);
        Vorn::Test::TempDir work("bench-communication-matrix");
        if (options.ranks < 2 || options.steps < 1 || options.ops < 1 || rounds < 1) {
            throw std::invalid_argument("the page needs two ranks, a step, an operator and a round");
        }
        const std::string ranks = std::to_string(options.ranks);
        const fs::path cluster = MakeGeneratedClusterJob(
            work.Path(), {"--ranks", ranks, "--group-size", ranks, "--steps", std::to_string(options.steps), "--ops",
                          std::to_string(options.ops), "--files", "group,communication,matrix"});
        const fs::path database = cluster / "cluster.db";
        Vorn::Test::BackendSession backend({}, server);
        const auto imported = Clock::now();
        ImportJob(backend, work.Path());
        const std::string step = std::to_string(std::min<int64_t>(3, options.steps));
        const std::string where = R"("stage":"s","iterationId":")" + step +
                                  R"(","groupIdHash":"g0","pgName":"tp","clusterPath":")" + cluster.string() + "\"";
        const size_t expected = static_cast<size_t>(options.ranks * (options.ranks - 1));
        const int64_t matrixRows = options.ranks * (options.ranks - 1) * options.steps * options.ops;
        // The cluster's parse goes on after the import's reply: its rows are all there once its
        // groups are written and the matrix holds every link.
        WaitUntilAnswered([&] {
            return CountInDatabase(database, "SELECT COUNT(*) FROM group_id") > 0 &&
                   CountInDatabase(database, "SELECT COUNT(*) FROM communication_matrix") == matrixRows;
        });
        const std::string op =
            TextInDatabase(database, "SELECT DISTINCT op_sort FROM communication_matrix WHERE iteration_id = '" + step +
                                         "' ORDER BY op_sort LIMIT 1 OFFSET " +
                                         std::to_string(std::min<int64_t>(5, options.ops - 1)));
        std::printf("imported cluster: %lld ranks, %lld steps, %lld operators, %lld matrix rows (%.1f s)\n",
                    static_cast<long long>(options.ranks), static_cast<long long>(options.steps),
                    static_cast<long long>(options.ops), static_cast<long long>(matrixRows), Since(imported) / 1000.0);
        const std::string request = "{" + where + R"(,"operatorName":")" + op + "\"}";
        auto& client = backend.Client();
        const pid_t pid = backend.Server().Pid();
        std::printf("backend before the first matrix answer: peak RSS %.0f MiB, RSS %.0f MiB\n",
                    Vorn::Bench::ReadProcessMemory(pid).peakMiB, Vorn::Bench::ReadProcessMemory(pid).residentMiB);
        if (preparedClient) {
            // A link's text is under 400 bytes.
            client.PrepareRoom(expected * 400);
            std::printf("client room made for %zu MB\n", expected * 400 / 1000000);
        }
        for (int64_t round = 0; round < rounds; ++round) {
            const size_t writtenBefore = Vorn::Bench::LargeAnswerWriteTimes(backend.Server().ReadLog()).size();
            const int matrixId = backend.NextRequestId();
            const int heartId = backend.NextRequestId();
            const auto start = Clock::now();
            client.SendText(Vorn::Test::RequestJson(matrixId, "communication", "communication/matrix/bandwidthInfo",
                                                    request));
            // The heartCheck goes once the answer's frame is on its way (the client reads nothing
            // meanwhile); asked earlier, while the view works, it is answered at once.
            const std::string sending = "command: communication/matrix/bandwidthInfo, request id = " +
                                        std::to_string(matrixId) + ",";
            const auto deadline = Clock::now() + LONG_WAIT;
            while (backend.Server().ReadLog().find(sending) == std::string::npos) {
                if (Clock::now() > deadline) {
                    throw std::runtime_error("the matrix answer was never written");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const double heartSent = Since(start);
            client.SendText(Vorn::Test::HeartCheckJson(heartId));
            const TwoAnswers answers = AwaitBoth(client, matrixId, heartId, start);
            rapidjson::Document parsed;
            parsed.Parse(answers.first.data(), answers.first.size());
            if (!parsed.IsObject() || parsed["body"]["matrixList"].Size() != expected) {
                throw std::runtime_error("the matrix answer is short");
            }
            // The longest line of this round: the view's body and the session's message (a kept
            // body is not written again); a small matrix is not a large answer (0 here).
            const std::vector<double> writeTimes = Vorn::Bench::LargeAnswerWriteTimes(backend.Server().ReadLog());
            const double writtenMs =
                writeTimes.size() > writtenBefore
                    ? *std::max_element(writeTimes.begin() + static_cast<std::ptrdiff_t>(writtenBefore), writeTimes.end())
                    : 0.0;
            const double mb = static_cast<double>(answers.first.size()) / 1e6;
            std::printf("round %lld: bandwidthInfo of %zu links, %.1f MB: to last byte %.0f ms; text written in %.0f ms "
                        "(%.0f MB/s); a heartCheck sent at %.0f ms (frame on its way) answered at %.0f ms\n",
                        static_cast<long long>(round + 1), expected, mb, answers.firstMs, writtenMs,
                        writtenMs > 0 ? mb / (writtenMs / 1000.0) : 0.0, heartSent, answers.secondMs);
            std::printf("  backend peak RSS so far %.0f MiB\n", Vorn::Bench::ReadProcessMemory(pid).peakMiB);
        }
        // The server side of the last round, from its log: the request taken, its text written,
        // its frame on its way.
        const std::string log = backend.Server().ReadLog();
        for (const char* mark : {"request to Communication Matrix List", "Large answer written",
                                 "command: communication/matrix/bandwidthInfo, request id"}) {
            const size_t at = log.rfind(mark);
            if (at != std::string::npos) {
                const size_t begin = log.rfind('\n', at) + 1;
                std::printf("  log: %s\n", log.substr(begin, log.find('\n', at) - begin).c_str());
            }
        }
        std::printf("backend after the last matrix answer: peak RSS %.0f MiB, RSS %.0f MiB\n",
                    Vorn::Bench::ReadProcessMemory(pid).peakMiB, Vorn::Bench::ReadProcessMemory(pid).residentMiB);
        std::vector<BareLink> links;
        const double bareRead = BareRead(database, step, op, links);
        size_t bareBytes = 0;
        const double bareWrite = BareWrite(links, bareBytes);
        std::printf("bare read of the same %zu links: %.0f ms; bare writer of them into one text: %.0f ms (%.1f MB, "
                    "%.0f MB/s)\n",
                    links.size(), bareRead, bareWrite, static_cast<double>(bareBytes) / 1e6,
                    static_cast<double>(bareBytes) / 1e6 / (bareWrite / 1000.0));
        std::printf("bare loopback socket carrying the same %.1f MB to a reader with its room made: %.0f ms\n",
                    static_cast<double>(bareBytes) / 1e6, BareWire(bareBytes));
        const double groups = Milliseconds([&] {
            backend.AskModule("communication", "communication/matrix/group",
                              R"({"iterationId":")" + step + R"(","clusterPath":")" + cluster.string() + "\"}");
        });
        const double names = Milliseconds([&] {
            backend.AskModule("communication", "communication/matrix/sortOpNames", "{" + where + "}");
        });
        const double heart = Milliseconds([&] { backend.HeartCheck(); });
        std::printf("medians of 21: group %.2f ms; sortOpNames %.2f ms; heartCheck %.2f ms\n", groups, names, heart);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_CommunicationMatrixBench: " << error.what() << "\n";
        return 1;
    }
}
